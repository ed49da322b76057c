#include "lint/word_lint/oversight.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "lint/testing/owned_line.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {
namespace {

using lint_testing::OwnedLine;
using zarvi_lint_core::Inconsistency;
using zarvi_lint_core::InconsistencyOutput;
using zarvi_lint_core::Lang;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::Span;

// A line whose tokens are the given surfaces, written one after another.
OwnedLine line_of(const std::vector<std::string>& surfaces) {
  OwnedLine line;
  for (const auto& s : surfaces) {
    tokenizer::Token t;
    t.surface = tokenizer::Text::make(s);
    t.byte_start = line.text.size();
    line.text += s;
    t.byte_end = line.text.size();
    line.tokens.push_back(std::move(t));
  }
  return line;
}

// One check of one block, driven as the store drives it.
std::vector<Inconsistency> check(OversightLint& lint, const std::vector<OwnedLine>& lines) {
  LintContext ctx;
  lint.reset();
  auto block = std::make_shared<zarvi_lint_core::Block>();
  for (const OwnedLine& line : lines) lint_testing::add_line(*block, line);
  EXPECT_TRUE(lint.check_whole_block(ctx, block));
  EXPECT_TRUE(lint.check_document_end(ctx));
  return ctx.outputs.get<InconsistencyOutput>("oversight")->inconsisitencies;
}

// Group key -> its words with their counts, items sorted (their order is not defined).
using Summary = std::vector<std::pair<std::string, std::vector<std::pair<std::string, uint64_t>>>>;
Summary summary(const std::vector<Inconsistency>& groups) {
  Summary out;
  for (const auto& g : groups) {
    auto& items = out.emplace_back(g.key, std::vector<std::pair<std::string, uint64_t>>{}).second;
    for (const auto& item : g.items) {
      EXPECT_EQ(item.count, item.spans.size());
      items.emplace_back(item.text, item.count);
    }
    std::sort(items.begin(), items.end());
  }
  return out;
}

std::unique_ptr<OversightLint> make(Lang lang) {
  auto lint = OversightLint::create(lang);
  EXPECT_TRUE(lint) << lint.error().message();
  return std::move(*lint);
}

TEST(Oversight, JapaneseGroupsNeedTwoWordsInUse) {
  auto lint = make(Lang::Ja);
  const auto groups = check(*lint, {line_of({"$", "1"}), line_of({"＄", "2", "と", "＄", "3"})});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "$/＄");
  EXPECT_EQ(summary(groups), (Summary{{"$/＄", {{"$", 1}, {"＄", 2}}}}));
  const auto& full = std::find_if(groups[0].items.begin(), groups[0].items.end(),
                                  [](const auto& i) { return i.text == "＄"; });
  EXPECT_EQ(full->spans, (std::vector<Span>{{0, 3, 4}, {0, 6, 7}}));
  // The places of the word met first, on a line before the other word was seen.
  const auto& half = std::find_if(groups[0].items.begin(), groups[0].items.end(),
                                  [](const auto& i) { return i.text == "$"; });
  EXPECT_EQ(half->spans, (std::vector<Span>{{0, 0, 1}}));
  // A group that never gets its second word leaves no places beside the reported one.
  const auto mixed = check(*lint, {line_of({"、", "$"}), line_of({"、"}), line_of({"＄", "、"})});
  EXPECT_EQ(summary(mixed), (Summary{{"$/＄", {{"$", 1}, {"＄", 1}}}}));
  for (const auto& [text, spans] : {std::pair{"$", std::vector<Span>{{0, 1, 2}}},
                                    std::pair{"＄", std::vector<Span>{{0, 5, 6}}}}) {
    const auto& item = std::find_if(mixed[0].items.begin(), mixed[0].items.end(),
                                    [&](const auto& i) { return i.text == text; });
    EXPECT_EQ(item->spans, spans) << text;
  }

  EXPECT_TRUE(check(*lint, {line_of({"＄", "1"})}).empty());  // a new check starts afresh
  EXPECT_TRUE(check(*lint, {line_of({"破産手続開始"}), line_of({"破産手続開始"})}).empty());
  EXPECT_TRUE(check(*lint, {}).empty());
}

// A block too large for the block cache is counted, and scanned for its places at the end only
// when it holds a reported word: the same groups and places as when the cache keeps it, in every
// check. Its last line is 1,000 ＆ (a group that is never reported), and its capacity sets its
// size.
TEST(Oversight, ABlockTheCacheDoesNotKeepGivesTheSamePlaces) {
  auto lint = make(Lang::Ja);
  const auto run = [&](const std::vector<std::vector<std::string>>& middle, bool large) {
    LintContext ctx;
    lint->reset();
    std::vector<zarvi_lint_core::BlockRef> blocks;
    for (size_t b = 0; b < 3; ++b) {
      auto block = std::make_shared<zarvi_lint_core::Block>();
      const auto lines = b == 1 ? middle : std::vector<std::vector<std::string>>{{"$", "1"}};
      for (const auto& surfaces : lines) lint_testing::add_line(*block, line_of(surfaces));
      if (b == 1) {
        if (large) block->reserve_text(size_t{17} << 20);
        OwnedLine last;
        tokenizer::Token t;
        t.surface = tokenizer::Text::make("＆");
        for (size_t i = 0; i < 1000; ++i) {
          t.byte_start = static_cast<uint32_t>(last.text.size());
          last.text += "＆";
          t.byte_end = static_cast<uint32_t>(last.text.size());
          last.tokens.push_back(t);
        }
        lint_testing::add_line(*block, std::move(last));
      }
      EXPECT_EQ(zarvi_lint_core::block_cache_keeps(*block), b != 1 || !large);
      ctx.block_index = b;
      EXPECT_TRUE(lint->check_whole_block(ctx, blocks.emplace_back(std::move(block))));
    }
    EXPECT_TRUE(lint->check_document_end(ctx));
    return ctx.outputs.get<InconsistencyOutput>("oversight")->inconsisitencies;
  };
  for (const auto& middle : std::vector<std::vector<std::vector<std::string>>>{
           {{"＄", "2", "と", "＄"}, {"＄"}},  // a reported word
           {{"と", "1"}},                      // none
       }) {
    const auto kept = run(middle, false);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(run(middle, true), kept) << round;
  }
  EXPECT_EQ(summary(run({{"＄", "2", "と", "＄"}, {"＄"}}, true)),
            (Summary{{"$/＄", {{"$", 2}, {"＄", 3}}}}));
}

TEST(Oversight, SeparatorsBetweenDigitsAreNotCounted) {
  auto lint = make(Lang::Ja);
  const OwnedLine comma_word = line_of({"、"});
  const std::vector<std::vector<std::string>> not_counted = {
      {"1", ",", "000", "円"}, {"１", "，", "０００"}, {"1,000", "円"}};
  for (const auto& tokens : not_counted) {
    EXPECT_TRUE(check(*lint, {line_of(tokens), comma_word}).empty()) << tokens[1];
  }
  EXPECT_TRUE(check(*lint, {line_of({"３", "．", "５"}), line_of({"。"})}).empty());
  EXPECT_EQ(summary(check(*lint, {line_of({"１", "，", "甲"}), comma_word})),
            (Summary{{"、/，", {{"、", 1}, {"，", 1}}}}));
  // After a clause label that ends in a digit the scan starts at the separator.
  OwnedLine headed = line_of({"第", "1", "，", "甲"});
  headed.heading_end = 4;
  EXPECT_EQ(summary(check(*lint, {headed, comma_word})),
            (Summary{{"、/，", {{"、", 1}, {"，", 1}}}}));
}

TEST(Oversight, LongerWordsOfTheGroupAndTokenBoundaries) {
  auto lint = make(Lang::Ja);
  EXPECT_EQ(summary(check(*lint, {line_of({"〆切り", "日"}), line_of({"締切"})})),
            (Summary{{"〆切/締切り", {{"〆切り", 1}, {"締切", 1}}}}));
  // でした。 is listed in two groups and counts in both.
  EXPECT_EQ(summary(check(*lint, {line_of({"で", "した", "。"}), line_of({"であっ", "た", "。"}),
                                  line_of({"だっ", "た", "。"})})),
            (Summary{{"であった。/でした。", {{"であった。", 1}, {"でした。", 1}}},
                     {"だった。/でした。", {{"だった。", 1}, {"でした。", 1}}}}));
  // する。 inside とする。 counts in its own group: only longer words of that group cover it.
  EXPECT_EQ(summary(check(*lint, {line_of({"と", "する", "。"}), line_of({"し", "ます", "。"})})),
            (Summary{{"します。/する。", {{"します。", 1}, {"する。", 1}}}}));
  // 当り inside the single token 当り前 is no occurrence.
  EXPECT_TRUE(check(*lint, {line_of({"当り前"}), line_of({"あたり"})}).empty());
}

// `line` with the part of speech `pos` given to each of its tokens, in order.
OwnedLine with_pos(OwnedLine line, const std::vector<std::string>& pos) {
  for (size_t i = 0; i < pos.size() && i < line.tokens.size(); ++i) {
    line.tokens[i].features = tokenizer::FeatureList::make(std::vector<std::string>{pos[i]});
  }
  return line;
}

TEST(Oversight, OkuriganaLeftOffInACompoundNounIsNoOtherSpelling) {
  auto lint = make(Lang::Ja);
  const OwnedLine noun = with_pos(line_of({"支払い", "を", "する"}), {"名詞", "助詞", "動詞"});
  // 支払期日 and 支払停止 write 支払 without い by rule; 支払う is a verb of its own.
  const OwnedLine compounds =
      with_pos(line_of({"支払", "期日", "に", "支払", "停止", "。", "支払う"}),
               {"名詞", "名詞", "助詞", "名詞", "名詞", "記号", "動詞"});
  EXPECT_TRUE(check(*lint, {noun, compounds}).empty());
  // The noun alone in both spellings is reported.
  const OwnedLine alone =
      with_pos(line_of({"支払", "は", "済ん", "だ"}), {"名詞", "助詞", "動詞", "助動詞"});
  EXPECT_EQ(summary(check(*lint, {noun, compounds, alone})),
            (Summary{{"支払/支払い", {{"支払", 1}, {"支払い", 1}}}}));
  // A group whose words are no okurigana variants keeps counting before a noun.
  EXPECT_EQ(summary(check(*lint, {with_pos(line_of({"上記", "条項"}), {"名詞", "名詞"}),
                                  with_pos(line_of({"上述", "の"}), {"名詞", "助詞"})})),
            (Summary{{"上記/上述", {{"上記", 1}, {"上述", 1}}}}));
}

TEST(Oversight, EnglishSpellingsOnTokensAndCompoundsOnLines) {
  auto lint = make(Lang::En);
  EXPECT_EQ(summary(check(*lint, {line_of({"Colour", " ", "it"}), line_of({"color"})})),
            (Summary{{"colour", {{"color", 1}, {"colour", 1}}}}));
  EXPECT_EQ(summary(check(*lint, {line_of({"aluminiums"}), line_of({"aluminum"})})),
            (Summary{{"aluminium", {{"aluminium", 1}, {"aluminum", 1}}}}));
  EXPECT_TRUE(check(*lint, {line_of({"advertisement"}), line_of({"advertize"})}).empty());
  EXPECT_TRUE(check(*lint, {line_of({"nonaluminium"}), line_of({"aluminum"})}).empty());
  EXPECT_EQ(summary(check(*lint, {line_of({"axis"}), line_of({"axe"})})),
            (Summary{{"axe", {{"ax", 1}, {"axe", 1}}}}));
  EXPECT_EQ(summary(check(*lint, {line_of({"By", "-", "product"}), line_of({"byproduct"})})),
            (Summary{{"by-product", {{"by-product", 1}, {"byproduct", 1}}}}));
  // Spelling groups come before compound groups.
  EXPECT_EQ(summary(check(*lint, {line_of({"coauthor", " ", "grey"}),
                                  line_of({"co", "-", "author", " ", "gray"})}))[0]
                .first,
            "grey");
}

TEST(Oversight, ListReading) {
  const std::string two_forms =
      R"([{"key": "a/b", "words": ["a", "b"], "x": 1}, ["c", ["c", "d"]]])";
  auto lint = OversightLint::create(Lang::Ja, two_forms, "");
  ASSERT_TRUE(lint) << lint.error().message();
  EXPECT_EQ(summary(check(**lint, {line_of({"a", " ", "d", " ", "c"}), line_of({"b"})})),
            (Summary{{"a/b", {{"a", 1}, {"b", 1}}}, {"c", {{"c", 1}, {"d", 1}}}}));
  // One word of each of two neighbouring groups is no group in use twice.
  EXPECT_TRUE(check(**lint, {line_of({"b", " ", "c"})}).empty());
  EXPECT_EQ(summary(check(**lint, {line_of({"b", " ", "c"}), line_of({"d"})})),
            (Summary{{"c", {{"c", 1}, {"d", 1}}}}));
  const std::vector<std::string> broken = {
      R"([{"words": ["a"]}])",
      R"([{"key": "a", "key": "b", "words": []}])",
      R"([{"key": 1, "words": []}])",
      R"([["a"]])",
      R"([{"key": "a", "words": []}] x)",
      R"({})",
  };
  for (const auto& text : broken) {
    auto bad = OversightLint::create(Lang::Ja, text, "");
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().kind(), zarvi_lint_core::LintError::Kind::Json) << text;
  }
  auto empty_word = OversightLint::create(Lang::Ja, R"([{"key": "k", "words": ["a", ""]}])", "");
  ASSERT_FALSE(empty_word);
  EXPECT_EQ(empty_word.error().message(), "Check failed: pattern 1 is empty");
}

}  // namespace
}  // namespace word_lint
