// The word, voice and law-title lints that Linter::create registers from the configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/testing/ipadic_replay.hpp"
#include "lint/zarvi_lint/linter.hpp"
#include "lint/zarvi_lint_core/test_tokenizer.hpp"

namespace zarvi_lint {
namespace {

using zarvi_lint_core::Lang;

// A linter of `config` over the shipped IPADIC dictionary; none (and a failed test) when it
// cannot be built.
std::optional<Linter> shipped_linter(const LinterConfig& config) {
  auto ja = mecab_tokenizer::MecabTokenizer::from_path(
      mecab_tokenizer::testing::shipped_dictionary().string());
  EXPECT_TRUE(ja);
  if (!ja) return std::nullopt;
  auto linter =
      Linter::create(std::move(*ja),
                     std::make_unique<zarvi_lint_core::testing::WordTokenizer>("test::En"), config);
  EXPECT_TRUE(linter) << linter.error().message();
  if (!linter) return std::nullopt;
  return std::move(*linter);
}
// The same with the one lint `flag` turns on.
std::optional<Linter> shipped_linter(bool LinterConfig::*flag) {
  LinterConfig config;
  config.*flag = true;
  return shipped_linter(config);
}

TEST(RegisteredLints, ConfiguredLintsReportThroughTheCheckOutput) {
  lint_testing::ReplayTokenizer replay;
  const std::string passive = replay.add(
      "締結\t名詞,サ変接続,*,*,*,*,締結,テイケツ,テイケツ\n"
      "さ\t動詞,自立,*,*,サ変・スル,未然レル接続,する,サ,サ\n"
      "れる\t動詞,接尾,*,*,一段,基本形,れる,レル,レル\n"
      "○○\t記号,一般,*,*,*,*,○○,*,*\n");
  const std::string title = replay.add(
      "特許\t名詞,サ変接続,*,*,*,*,特許,トッキョ,トッキョ\n"
      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"
      "施工\t名詞,サ変接続,*,*,*,*,施工,セコウ,セコー\n"
      "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n");
  LinterConfig config;
  config.ng_word = true;
  config.passive_voice = true;
  config.active_voice = true;
  config.law_name = true;
  auto linter =
      Linter::create(std::make_unique<lint_testing::ReplayTokenizer>(replay),
                     std::make_unique<zarvi_lint_core::testing::WordTokenizer>("test::En"), config);
  ASSERT_TRUE(linter) << linter.error().message();

  const std::vector<std::string> ja = {passive + "\n" + title};
  auto out = linter->check(ja, Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->ng_word);
  ASSERT_EQ(out->ng_word->lints.size(), 1u);
  EXPECT_EQ(out->ng_word->lints[0].word, "○○");
  ASSERT_TRUE(out->passive_voice);
  EXPECT_EQ(out->passive_voice->lints.at(0).word, "締結される");
  EXPECT_FALSE(out->active_voice);
  ASSERT_TRUE(out->law_name);
  EXPECT_EQ(out->law_name->suggestions.at(0).suggestion, "特許法施行規則");

  // An English block reaches the English forbidden-word lint and the keyword lint, and both
  // land in the one ng_word member.
  const std::vector<std::string> en = {"Signed by [NAME] on ___"};
  auto english = linter->check(en, Lang::En);
  ASSERT_TRUE(english) << english.error().message();
  ASSERT_TRUE(english->ng_word);
  std::vector<std::string> names;
  for (const auto& l : english->ng_word->lints)
    names.push_back(std::string(l.name) + ":" + std::string(l.word));
  EXPECT_EQ(names, (std::vector<std::string>{"ng_word:___", "ngword_en:[NAME]"}));
}

// The same lints over the tokens of the shipped IPADIC dictionary.
TEST(RegisteredLints, JapaneseLintsReadTheAnalysersTokens) {
  LinterConfig config;
  config.passive_voice = true;
  config.active_voice = true;
  config.law_name = true;
  auto linter = shipped_linter(config);
  ASSERT_TRUE(linter);
  const std::vector<std::string> texts = {
      "契約は甲により締結される。\n甲は本契約を締結する。\n特許法施工規則に基づき届け出る。"};
  auto out = linter->check(texts, Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->passive_voice);
  ASSERT_EQ(out->passive_voice->lints.size(), 1u);
  EXPECT_EQ(out->passive_voice->lints[0].word, "締結される");
  EXPECT_EQ(out->passive_voice->lints[0].span, (zarvi_lint_core::Span{0, 7, 12}));
  ASSERT_TRUE(out->active_voice);
  ASSERT_EQ(out->active_voice->lints.size(), 1u);
  EXPECT_EQ(out->active_voice->lints[0].word, "締結する");
  ASSERT_TRUE(out->law_name);
  ASSERT_EQ(out->law_name->suggestions.size(), 1u);
  EXPECT_EQ(out->law_name->suggestions[0].original, "特許法施工規則");
  EXPECT_EQ(out->law_name->suggestions[0].suggestion, "特許法施行規則");
  EXPECT_EQ(out->law_name->suggestions[0].span, (zarvi_lint_core::Span{0, 26, 33}));
}

// The label of a sub-item (イ, ロ, … ヲ … followed by a blank at the start of a line) is no
// written form of the particle it looks like: only words written two ways form groups.
TEST(RegisteredLints, ReadingPairsLeaveSubItemLabelsOut) {
  auto linter = shipped_linter(&LinterConfig::unamiously);
  ASSERT_TRUE(linter);
  const std::vector<std::string> texts = {
      "監査役への就任を甲及び乙が承認する。", "ヘ　株主が当該株式を取得する日",
      "ヲ　前各号に掲げるもののほか、甲および乙が定める事項\nト 当該株式を取得する日"};
  auto out = linter->check(texts, Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->unamiously);
  std::vector<std::string> keys;
  for (const auto& group : out->unamiously->inconsisitencies) keys.push_back(group.key);
  EXPECT_EQ(keys, std::vector<std::string>{"オヨビ"});
}

TEST(RegisteredLints, JapaneseReferenceResolverPublishesItsDefinitions) {
  auto linter = shipped_linter(&LinterConfig::reference_resolver_ja);
  ASSERT_TRUE(linter);
  const std::vector<std::string> texts = {
      "株式会社ABC（以下「甲」という。）は、甲の製品を販売する。"};
  auto out = linter->check(texts, Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->reference_resolver);
  ASSERT_EQ(out->reference_resolver->definitions.size(), 1u);
  EXPECT_EQ(out->reference_resolver->definitions[0].referrer_occurrence,
            (std::vector<zarvi_lint_core::Span>{{0, 20, 21}}));
}

// A check of very many texts, whose lints keep no record of each block, finds what a check of
// the same texts but the last, an empty one, finds: the written forms and spellings over the
// whole document, each definition's uses and the undefined terms, in block order.
TEST(RegisteredLints, VeryManyTextsFindWhatTheSameTextsFindInASmallerCheck) {
  LinterConfig config;
  config.ng_word = config.unamiously = config.oversight_ja = config.reference_resolver_ja = true;
  config.passive_voice = config.law_name = true;
  // Each on a linter of its own, the large check first: its blocks are made for it, not found
  // in the memo or the block cache.
  auto large = shipped_linter(config);
  auto smaller = shipped_linter(config);
  ASSERT_TRUE(large && smaller);
  const std::string lines[] = {"甲及び乙は協議する。",
                               "甲および乙は",
                               "乙は丙の製品について",
                               "１条",
                               "一条",
                               "甲は、乙に通知される。",
                               "特許法施工規則",
                               "申込みをする。",
                               "意味が分かる。",
                               "引渡しを行う。",
                               "意味がわかる。"};
  std::vector<std::string> texts = {"株式会社A（以下「甲」という。）と乙は、甲の製品について"};
  while (texts.size() < zarvi_lint_core::kMostKeptTexts) {
    texts.push_back(lines[texts.size() % std::size(lines)]);
  }
  texts.emplace_back();
  auto many = large->check(texts, Lang::Ja);
  ASSERT_TRUE(many) << many.error().message();
  texts.pop_back();
  auto small = smaller->check(texts, Lang::Ja);
  ASSERT_TRUE(small) << small.error().message();
  ASSERT_TRUE(small->oversight && small->unamiously && small->reference_resolver);
  EXPECT_FALSE(small->oversight->inconsisitencies.empty());
  EXPECT_FALSE(small->reference_resolver->definitions.empty());
  EXPECT_FALSE(small->reference_resolver->undefined_referrers.empty());
  EXPECT_EQ(*many, *small);
}

// The term-usage lint sees the lines of Japanese blocks only, and its output is there as soon as
// it has seen a line.
TEST(RegisteredLints, TermUsageLintReportsForJapaneseBlocks) {
  auto linter = shipped_linter(&LinterConfig::youjiyougo);
  ASSERT_TRUE(linter);
  const std::vector<std::string> texts = {"本契約を締結する。\n。甲は乙に通知する。"};
  auto out = linter->check(texts, Lang::Ja);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->youjiyougo);
  const auto& lints = out->youjiyougo->lints;
  auto head_stop = std::find_if(lints.begin(), lints.end(), [](const auto& l) {
    return l.message == "JsYy9104, 文頭に句点「。」があります。";
  });
  ASSERT_NE(head_stop, lints.end());
  EXPECT_EQ(head_stop->name, "句点始端チェック");
  EXPECT_EQ(head_stop->word, "。甲は乙に通知する。");
  EXPECT_EQ(head_stop->span, (zarvi_lint_core::Span{0, 10, 20}));
  EXPECT_EQ(head_stop->level, zarvi_lint_core::Level::Warning);
  const std::vector<std::string> english = {"The parties agree."};
  auto en = linter->check(english, Lang::En);
  ASSERT_TRUE(en) << en.error().message();
  EXPECT_FALSE(en->youjiyougo);
}

}  // namespace
}  // namespace zarvi_lint
