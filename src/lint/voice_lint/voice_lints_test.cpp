/*
 * Checks both voice lints on lines built from fixed token listings, so the results do not depend
 * on running a tokenizer. The token constants are joined into a sentence, run feeds it to a lint
 * with a fresh context, and the tests compare the words, messages and spans that come back. They
 * cover how far a verb group reaches, how a marker is confined to its sentence, and what happens
 * when the output name is already taken by another type.
 */
#include "lint/voice_lint/voice_lints.hpp"

#include <gtest/gtest.h>

#include "lint/testing/ipadic_replay.hpp"
#include "lint/testing/owned_line.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace voice_lint {
namespace {

using zarvi_lint_core::Lint;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::VoiceLintOutput;

// Each entry is a surface, a tab and the comma-separated IPADIC features, ending in a newline so
// that entries can be joined with +. The rules read slot 0 and slot 1 for the word class and slot
// 6 for the base form.
const char* const kKeiyaku = "契約\t名詞,サ変接続,*,*,*,*,契約,ケイヤク,ケイヤク\n";
const char* const kWa = "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n";
const char* const kKou = "甲\t名詞,一般,*,*,*,*,甲,コウ,コー\n";
const char* const kNiyori = "により\t助詞,格助詞,連語,*,*,*,により,ニヨリ,ニヨリ\n";
const char* const kNiyotte = "によって\t助詞,格助詞,連語,*,*,*,によって,ニヨッテ,ニヨッテ\n";
const char* const kTeiketsu = "締結\t名詞,サ変接続,*,*,*,*,締結,テイケツ,テイケツ\n";
// The surface is さ but slot 6 is する, which is what lets the suru test accept it.
const char* const kSa = "さ\t動詞,自立,*,*,サ変・スル,未然レル接続,する,サ,サ\n";
const char* const kSuru = "する\t動詞,自立,*,*,サ変・スル,基本形,する,スル,スル\n";
const char* const kReru = "れる\t動詞,接尾,*,*,一段,基本形,れる,レル,レル\n";
const char* const kMaru = "。\t記号,句点,*,*,*,*,。,。,。\n";
const char* const kShorui = "書類\t名詞,一般,*,*,*,*,書類,ショルイ,ショルイ\n";
const char* const kGa = "が\t助詞,格助詞,一般,*,*,*,が,ガ,ガ\n";
const char* const kKaka = "書か\t動詞,自立,*,*,五段・カ行イ音便,未然形,書く,カカ,カカ\n";
const char* const kWo = "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n";

// Runs one lint over one line and returns its findings. The defaults of block 2 and offset 10 are
// not zero, so a span that ignored either of them would show up in the comparisons.
std::vector<Lint> run(zarvi_lint_core::LintHooks& lint, const std::string& listing,
                      size_t block = 2, size_t offset = 10) {
  zarvi_lint_core::Block owner;
  auto tokens = lint_testing::ipadic_tokens(listing);
  // Joined here because the tokens are moved away in the next statement.
  std::string text = lint_testing::joined_surfaces(tokens);
  const auto& line = lint_testing::add_line(owner, {std::move(text), std::move(tokens), {}});
  LintContext ctx;
  ctx.block_index = block;
  ctx.char_offset = offset;
  EXPECT_TRUE(lint.check_line(ctx, line));
  auto* out = ctx.outputs.get<VoiceLintOutput>(lint.name());
  // The record is created with the first finding, so a null pointer here means that nothing was
  // reported.
  return out ? out->lints : std::vector<Lint>{};
}

std::vector<std::string> words(const std::vector<Lint>& lints) {
  std::vector<std::string> out;
  for (const auto& l : lints) out.push_back(l.word);
  return out;
}

TEST(PassiveVoice, SahenNounWithSuruIsAlwaysReported) {
  PassiveVoiceLint lint(false);
  const auto found =
      run(lint, std::string(kKeiyaku) + kWa + kKou + kNiyori + kTeiketsu + kSa + kReru + kMaru);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "passive_voice");
  EXPECT_EQ(found[0].word, "締結される");
  EXPECT_EQ(found[0].message,
            "受動態「締結される」が使われています。能動態「締結する」への変更を検討してください。");
  // 契約は甲により is 7 characters, so the start is 10 + 7 = 17, and the five characters of 締結される end it
  // at 22.
  EXPECT_EQ(found[0].span, (zarvi_lint_core::Span{2, 17, 22}));
  EXPECT_EQ(found[0].level, zarvi_lint_core::Level::Info);
}

TEST(PassiveVoice, PlainVerbNeedsAnAgentInItsSentenceUnlessAggressive) {
  const std::string bare = std::string(kShorui) + kGa + kKaka + kReru + kMaru;
  const std::string with_agent = std::string(kShorui) + kGa + kKou + kNiyotte + kKaka + kReru;
  // The agent stands before the 。 and the passive verb after it, so the marker belongs to another
  // sentence and must not count.
  const std::string agent_before =
      std::string(kKou) + kNiyori + kMaru + kShorui + kGa + kKaka + kReru + kMaru;
  PassiveVoiceLint gentle(false), aggressive(true);
  EXPECT_TRUE(run(gentle, bare).empty());
  EXPECT_TRUE(run(gentle, agent_before).empty());
  const auto found = run(gentle, with_agent);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].word, "書かれる");
  // The proposal is slot 6 of 書か, its base form, not its surface.
  EXPECT_NE(found[0].message.find("能動態「書く」"), std::string::npos);
  // The aggressive lint skips the marker test, so the same line that gave the gentle one nothing
  // is now reported.
  EXPECT_EQ(words(run(aggressive, bare)), std::vector<std::string>{"書かれる"});
}

TEST(PassiveVoice, GroupTakesInTheFollowingAuxiliaries) {
  PassiveVoiceLint lint(false);
  // れ is matched through its base form れる. From there なけれ and ない continue the group as 助動詞, ば as
  // 接続助詞 and なら as a 非自立 verb, until 。 stops it.
  const auto found = run(lint, std::string(kTeiketsu) + kSa +
                                   "れ\t動詞,接尾,*,*,一段,未然形,れる,レ,レ\n"
                                   "なけれ\t助動詞,*,*,*,特殊・ナイ,仮定形,ない,ナケレ,ナケレ\n"
                                   "ば\t助詞,接続助詞,*,*,*,*,ば,バ,バ\n"
                                   "なら\t動詞,非自立,*,*,五段・ラ行,未然形,なる,ナラ,ナラ\n"
                                   "ない\t助動詞,*,*,*,特殊・ナイ,基本形,ない,ナイ,ナイ\n" +
                                   kMaru);
  EXPECT_EQ(words(found), std::vector<std::string>{"締結されなければならない"});
}

TEST(PassiveVoice, EachGroupOfALineInOrderAndNoneAtTheLineStart) {
  PassiveVoiceLint lint(false);
  EXPECT_EQ(words(run(lint, std::string(kTeiketsu) + kSa + kReru + kMaru + kKeiyaku + kSa + kReru)),
            (std::vector<std::string>{"締結される", "契約される"}));
  // An auxiliary at position 0 has no verb before it, and the scan starts at position 1.
  EXPECT_TRUE(run(lint, std::string(kReru) + kMaru).empty());
}

TEST(ActiveVoice, SahenNounWithAnObjectIsReportedOnce) {
  ActiveVoiceLint lint;
  const auto found = run(lint,
                         std::string(kKou) + kWa + "本\t接頭詞,名詞接続,*,*,*,*,本,ホン,ホン\n" +
                             kKeiyaku + kWo + kTeiketsu + kSuru + kMaru,
                         0, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "active_voice");
  EXPECT_EQ(found[0].word, "締結する");
  EXPECT_EQ(found[0].message,
            "能動態「締結する」が使われています。文脈に応じて受動態「締結される」も検討できます。");
  // 甲は本契約を takes 6 characters and 締結する takes 4, which gives 6 to 10 with an offset of 0.
  EXPECT_EQ(found[0].span, (zarvi_lint_core::Span{0, 6, 10}));
}

TEST(ActiveVoice, NeitherPassiveNorWithoutObject) {
  ActiveVoiceLint lint;
  // Here を is present, but れる follows さ, so the passive test rules the group out. The next line
  // has an active group but only は before it.
  EXPECT_TRUE(run(lint, std::string(kKeiyaku) + kWo + kTeiketsu + kSa + kReru).empty());
  EXPECT_TRUE(run(lint, std::string(kKeiyaku) + kWa + kTeiketsu + kSuru).empty());
  // The を of an earlier sentence does not count.
  EXPECT_TRUE(run(lint, std::string(kKeiyaku) + kWo + kMaru + kTeiketsu + kSuru).empty());
}

// One line of several sentences and findings: what a sentence holds counts only in it, and a
// marker counts for every group after it in its sentence.
TEST(VoiceLints, MarkersCountWithinTheirSentenceOnALineOfMany) {
  PassiveVoiceLint passive(false);
  const auto found = run(passive, std::string(kKou) + kNiyotte + kKaka + kReru + kMaru + kShorui +
                                      kGa + kKaka + kReru + kMaru + kKou + kNiyori + kShorui + kGa +
                                      kKaka + kReru + kKaka + kReru);
  std::vector<zarvi_lint_core::Span> spans;
  for (const auto& l : found) spans.push_back(l.span);
  // The middle sentence has no agent, so its 書かれる at 23 to 27 is absent. In the last sentence one
  // により serves both groups; the second 書か is an independent verb, so it ends the first group at 39
  // and starts its own.
  EXPECT_EQ(spans, (std::vector<zarvi_lint_core::Span>{{2, 15, 19}, {2, 35, 39}, {2, 39, 43}}));
  ActiveVoiceLint active;
  // The first 締結する is cut off from its を by 。, while the を of the last sentence counts for both
  // groups after it.
  EXPECT_EQ(words(run(active, std::string(kKeiyaku) + kWo + kMaru + kTeiketsu + kSuru + kMaru +
                                  kKeiyaku + kWo + kTeiketsu + kSuru + kTeiketsu + kSuru)),
            (std::vector<std::string>{"締結する", "締結する"}));
}

TEST(VoiceLints, AnotherRecordUnderTheNameFailsTheHook) {
  PassiveVoiceLint lint(false);
  zarvi_lint_core::Block owner;
  const auto& line = lint_testing::add_line(
      owner, {"", lint_testing::ipadic_tokens(std::string(kTeiketsu) + kSa + kReru), {}});
  LintContext ctx;
  // An int under the lint's own name makes the cast in report yield null, which must come back as
  // an error and not as a new record.
  ctx.outputs.put("passive_voice", 7);
  auto result = lint.check_line(ctx, line);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Check failed: Failed to downcast VoiceLintOutput");
}

}  // namespace
}  // namespace voice_lint
