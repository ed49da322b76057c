/*
 * Checks the term lint from rule text to finding. A test compiles rule text into a lint, feeds it
 * a line built from a word list or split by the tokenizer, and compares the names, words and spans
 * of the findings that the check puts into the context's outputs. The lints share the process-wide
 * line cache, keyed by the digest of their texts as well as by the line. The suffix helper
 * therefore keeps the tests' entries apart, while the cache test gives two lints one digest so
 * that one reads the other's findings.
 */
#include "lint/youjiyougo/youjiyougo_lint.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/siphash.hpp"
#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"
#include "lint/mecab_tokenizer/test_cache.hpp"
#include "lint/testing/owned_line.hpp"
#include "lint/youjiyougo/line_cache.hpp"
#include "lint/youjiyougo_parser/patterns.hpp"
#include "lint/youjiyougo_parser/test_tokens.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace youjiyougo {
namespace {

using lint_testing::OwnedLine;
using youjiyougo_parser::testing::surfaces;
using zarvi_lint_core::Level;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::Span;
using zarvi_lint_core::YoujiYougoOutput;

// The line's text is the words joined without separators, so a token's place in the text follows
// from the lengths of the words before it. Tests choose the token borders here directly, with no
// tokenizer involved.
OwnedLine line_of(const std::vector<std::string>& words) {
  OwnedLine line;
  for (const auto& w : words) line.text += w;
  line.tokens = surfaces(words);
  return line;
}

OwnedLine ipadic_line(std::string_view text) {
  // Built on the first call and shared by later ones, as loading the dictionary once is enough. If
  // the initializer throws, the static stays uninitialised and the next call tries again.
  static auto tokenizer = [] {
    auto t = mecab_tokenizer::MecabTokenizer::from_path(
        mecab_tokenizer::testing::shipped_dictionary().string());
    if (!t) throw std::runtime_error("dictionary");
    return std::move(*t);
  }();
  OwnedLine line;
  line.text = std::string(text);
  line.tokens = *tokenizer->tokenize(text);
  return line;
}

// Every test gets rule texts of its own: a comment-free suffix keeps the digest, and so the
// process-wide cache entries, apart.
std::string unique(std::string rules) {
  // The first call appends an enum named 未使用1, the second 未使用2. No rule refers to the enum, so the
  // findings stay the same while the text, and with it the digest, differs.
  static int n = 0;
  return rules + "\nset { enum 未使用" + std::to_string(++n) + " [\"x\"]; }";
}

// Runs one check and returns its findings. The output entry must exist even when nothing was
// found, so an empty result means "checked, no finding" and not "nothing written".
std::vector<zarvi_lint_core::Lint> check(YoujiYougoLint& lint, const OwnedLine& line,
                                         size_t block = 0, size_t offset = 0) {
  LintContext ctx;
  ctx.block_index = block;
  ctx.char_offset = offset;
  // Holds the line that add_line hands to the check, so it has to outlive the call.
  zarvi_lint_core::Block owner;
  auto r = lint.check_line(ctx, lint_testing::add_line(owner, line));
  EXPECT_TRUE(r) << r.error().message();
  auto* out = ctx.outputs.get<YoujiYougoOutput>("youjiyougo");
  // EXPECT and not ASSERT, because ASSERT needs a function returning void; the null case is
  // therefore handled again in the return.
  EXPECT_NE(out, nullptr);
  return out ? out->lints.to_vector() : std::vector<zarvi_lint_core::Lint>{};
}

// The phrase asks for two tokens in a row, "一" and then "とつ", so the lines that should match must
// be split at that place.
const char* const kWordRule = R"(set {
phrase 誤用語組合せ: "一" "とつ";
message 誤用語チェック: 誤用語組合せ -> "JsYy1205, 「一とつ」⇒「一つ」 活用のある語から転じていない名詞は送り仮名を付けません。";
})";

TEST(YoujiYougoLint, ReportsEachMatchAtTheLinesPlace) {
  auto lint = YoujiYougoLint::build(unique(kWordRule), std::nullopt);
  EXPECT_EQ(lint->name(), "youjiyougo");
  EXPECT_TRUE(lint->wants_line());
  EXPECT_FALSE(lint->wants_document() || lint->wants_text_block() || lint->wants_token() ||
               lint->wants_line_end());
  // With offset 10, "あと" takes 10 to 12, so the first match is 12 to 15. "で" takes 15, which puts
  // the second match at 16 to 19. Block 2 is carried into both spans.
  auto lints = check(*lint, line_of({"あと", "一", "とつ", "で", "一", "とつ"}), 2, 10);
  ASSERT_EQ(lints.size(), 2u);
  EXPECT_EQ(lints[0].name, "誤用語チェック");
  EXPECT_EQ(
      lints[0].message,
      "JsYy1205, 「一とつ」⇒「一つ」 活用のある語から転じていない名詞は送り仮名を付けません。");
  EXPECT_EQ(lints[0].word, "一とつ");
  EXPECT_EQ(lints[0].span, (Span{2, 12, 15}));
  EXPECT_EQ(lints[0].level, Level::Warning);
  EXPECT_EQ(lints[1].span, (Span{2, 16, 19}));
  // The next line is scanned from its start again, before where the last one's matches ended.
  auto next = check(*lint, line_of({"一", "とつ", "が"}));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].span, (Span{0, 0, 3}));
  // No finding still leaves the output entry.
  EXPECT_TRUE(check(*lint, line_of({"一つ"})).empty());
  // A line without tokens passes the check too and still gets its output entry.
  EXPECT_TRUE(check(*lint, OwnedLine{}).empty());
}

// The line is a a a b a. 二重 takes tokens 0 and 1, may go on at 2, and finds "a" "b" there, so it
// reports once. 単 reports at 0, 1, 2 and 4. The findings come grouped by message in text order:
// B1@4 stands before D1@0.
TEST(YoujiYougoLint, ScanRulesOfOverlapAnchorsAndTemplates) {
  auto lint = YoujiYougoLint::build(unique(R"(set {
phrase 二重: "a" "a";
message 重複: 二重 -> "A1, " "「" matched "」" matched;
}
set {
phrase 単: "a";
message 単一: 単 -> "B1";
}
set {
phrase 行頭開始: ^;
message 行頭: 行頭開始 -> "C1";
}
set {
phrase 行頭a: ^ "a";
message 行頭a: 行頭a -> "D1";
})"),
                                    std::nullopt);
  // All four messages compiled, so the absence of C1 below comes from matching and not from a
  // dropped rule.
  ASSERT_EQ(lint->messages().size(), 4u);
  auto lints = check(*lint, line_of({"a", "a", "a", "b", "a"}));
  std::vector<std::string> got;
  for (const auto& l : lints) got.push_back(l.message + "@" + std::to_string(l.span.start));
  // Matches of one message do not overlap; different messages cover the same tokens; the
  // anchor alone covers no token.
  EXPECT_EQ(got,
            (std::vector<std::string>{"A1, 「aa」aa@0", "B1@0", "B1@1", "B1@2", "B1@4", "D1@0"}));
}

// Messages are filed by what their first token can be. A literal start files under its surface, m3
// under both "y" and "z". A class start, also behind an optional literal as in m5, can't be
// narrowed to surfaces and goes to the list tried at each token. A leading ^ files under the line
// start.
TEST(YoujiYougoLint, CandidateIndexSortsMessagesByFirstTokens) {
  auto lint = YoujiYougoLint::build(unique(R"(set {
class 名詞 {"品詞": "名詞",};
phrase p0: "x" "y";
message m0: p0 -> "0";
phrase p1: 名詞;
message m1: p1 -> "1";
phrase p2: ^ "x";
message m2: p2 -> "2";
phrase p3: ("y" / "z") "x";
message m3: p3 -> "3";
phrase p4: ^;
message m4: p4 -> "4";
phrase p5: "x"? 名詞;
message m5: p5 -> "5";
})"),
                                    std::nullopt);
  const auto& index = lint->index();
  ASSERT_EQ(lint->messages().size(), 6u);
  EXPECT_EQ(index.always(), (std::vector<size_t>{1, 5}));
  EXPECT_EQ(index.at_start(), (std::vector<size_t>{2, 4}));
  EXPECT_EQ(*index.by_surface("x"), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(*index.by_surface("z"), (std::vector<size_t>{3}));
  EXPECT_EQ(index.by_surface("w"), nullptr);
  std::vector<size_t> c;
  index.candidates("x", true, c);
  // The order is the unrestricted messages, then those of the surface, then those of the line
  // start. m2 is filed under "x" and under the start, so it comes twice: users of the list must
  // cope with duplicates.
  EXPECT_EQ(c, (std::vector<size_t>{1, 5, 0, 2, 2, 4}));
  // The same vector is passed again and holds only the new candidates afterwards, so the call
  // replaces the old content.
  index.candidates("q", false, c);
  EXPECT_EQ(c, (std::vector<size_t>{1, 5}));
}

TEST(YoujiYougoLint, FailuresAppendNothingAndCacheNothing) {
  // 未定義 has no definition, so message m keeps a placeholder behind "a". Matching fails with an
  // error once it gets there, while a line without "a" stays clear of it.
  auto lint = YoujiYougoLint::build(unique(R"(set {
phrase p: "a" 未定義;
message m: p -> "M";
phrase q: "b";
message n: q -> "N";
})"),
                                    std::nullopt);
  LintContext ctx;
  // "b" matches message n before "a" leads into the placeholder. The finding for "b" must be
  // dropped with the failed line, which the empty outputs show. The block is a temporary that
  // lives until the end of the full expression, long enough for the call.
  auto r = lint->check_line(ctx, lint_testing::block_of({line_of({"b", "a"})})->lines[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Check failed: Dummy parser should be replaced by a real parser");
  EXPECT_TRUE(ctx.outputs.empty());
  // The same text fails again: nothing was cached.
  EXPECT_FALSE(lint->check_line(ctx, lint_testing::block_of({line_of({"b", "a"})})->lines[0]));
  // Without "a" the placeholder is not reached, so the same lint works normally and this line
  // enters the cache.
  EXPECT_EQ(check(*lint, line_of({"b"})).size(), 1u);

  // Another type under the lint's name: a miss ("b b", never seen) and a hit ("b", cached above).
  LintContext wrong;
  // Puts a string where the lint expects its own output type. Both ways of writing findings, fresh
  // from matching and replayed from the cache, have to notice this.
  wrong.outputs.put("youjiyougo", std::string("not an output"));
  for (const auto& words : {std::vector<std::string>{"b", "b"}, std::vector<std::string>{"b"}}) {
    auto d = lint->check_line(wrong, lint_testing::block_of({line_of(words)})->lines[0]);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "Check failed: Failed to downcast");
  }
  EXPECT_EQ(check(*lint, line_of({"b", "b"})).size(), 2u);
}

// The shipped rules over a line of a thousand unclosed brackets of each kind, "「（。、" again
// and again: the line's bracket counts are reported once each, at the first bracket, beside the
// findings of the punctuation between them.
TEST(YoujiYougoLint, ShippedRulesCheckThousandsOfUnclosedBrackets) {
  // This lint runs the embedded texts unchanged, so its digest is theirs, without the suffix other
  // tests add.
  auto lint = YoujiYougoLint::create();
  std::vector<std::string> words;
  for (int i = 0; i < 1000; ++i) words.insert(words.end(), {"「", "（", "。", "、"});
  std::map<std::string, size_t> counts;
  std::vector<std::pair<std::string, uint64_t>> brackets;
  for (const auto& l : check(*lint, line_of(words))) {
    // The code is the message up to its first comma; without a comma, find returns npos and substr
    // takes the whole message.
    const std::string code = l.message.substr(0, l.message.find(','));
    ++counts[code];
    if (code != "JsYy9108") brackets.emplace_back(l.word, l.span.start);
  }
  // One JsYy9108 for each of the 1000 repetitions, but one finding per bracket kind for the whole
  // line of 4000 tokens.
  EXPECT_EQ(counts,
            (std::map<std::string, size_t>{{"JsYy9108", 1000}, {"JsYy9202", 1}, {"JsYy9203", 1}}));
  EXPECT_EQ(brackets, (std::vector<std::pair<std::string, uint64_t>>{{"「", 0}, {"（", 1}}));
}

// The first message has no phrase and the last set is never closed. Message n stands between the
// two errors and must survive both.
TEST(YoujiYougoLint, BrokenItemsAreLeftOut) {
  auto lint = YoujiYougoLint::build(unique(R"(set {
message 壊れ: -> "x";
phrase q: "b";
message n: q -> "N";
}
set { phrase })"),
                                    std::nullopt);
  ASSERT_EQ(lint->messages().size(), 1u);
  EXPECT_EQ(check(*lint, line_of({"b"})).size(), 1u);
}

TEST(YoujiYougoLint, CacheReplaysByDigestAndForgetsAfterAThousandLines) {
  const std::string text = unique(kWordRule);
  auto a = YoujiYougoLint::build(text, std::nullopt);
  // A lint with the same digest but no rules reads a's cached findings.
  auto b = std::make_unique<YoujiYougoLint>(
      std::vector<MessageEntry>{}, youjiyougo_parser::Arena(0), std::nullopt, a->rules_digest());
  const OwnedLine target = line_of({"一", "とつ"});
  EXPECT_EQ(check(*a, target).size(), 1u);
  // Cached findings hold block 0 and offsets within the line, here 0 to 3. Replaying adds the new
  // place: block 3, and 7 to 10.
  auto replay = check(*b, target, 3, 7);
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay[0].span, (Span{3, 7, 10}));
  // Another digest is another entry.
  EXPECT_EQ(YoujiYougoLint::build(text, "")->rules_digest() == a->rules_digest(), false);
  // Checks kCapacity other lines, l0, l1 and so on, which push the target out. The last check goes
  // through b, since a would simply match the line afresh and hide the loss.
  for (size_t i = 0; i < LineCache::kCapacity; ++i) check(*b, line_of({"l" + std::to_string(i)}));
  EXPECT_TRUE(check(*b, target).empty());
}

TEST(YoujiYougoLint, PreprocessingMergesBeforeTheRulesMatch) {
  // "第", "３" and "条" merge into one token whose features become 名詞 and 条文番号. The convert line then
  // renames that pair to the part of speech 条番号, which the message rule tests.
  const std::string preprocess = R"(set {
class 数 {"品詞1": "数",};
pub phrase 条文番号: "第" 数+ "条" { 親.品詞: "名詞", 親.品詞1: "条文番号",};
}
convert 条番号: 名詞 条文番号;)";
  const std::string rules = unique(R"(set {
class 条番号 {"品詞": "条番号",};
phrase p: 条番号 "の";
message m: p -> "M";
})");
  // The same rules with and without preprocessing show that the match depends on the merge. The
  // two lints have different digests, so neither reads the other's cached result.
  auto with = YoujiYougoLint::build(rules, preprocess);
  auto without = YoujiYougoLint::build(rules, std::nullopt);
  EXPECT_TRUE(with->has_preprocess());
  EXPECT_FALSE(without->has_preprocess());
  const OwnedLine line = ipadic_line("第３条の規定");
  auto lints = check(*with, line);
  ASSERT_EQ(lints.size(), 1u);
  EXPECT_EQ(lints[0].word, "第３条の");
  EXPECT_EQ(lints[0].span, (Span{0, 0, 4}));
  EXPECT_TRUE(check(*without, line).empty());
}

// A merged token's base form, reading and pronunciation run together when a rule tests them.
TEST(YoujiYougoLint, RulesSeeTheJoinedFeaturesTheyTest) {
  const std::string preprocess = R"(set {
class 数 {"品詞1": "数",};
pub phrase 条文番号: "第" 数+ "条";
})";
  const OwnedLine line = ipadic_line("第３条の規定");
  ASSERT_GE(line.tokens.size(), 4u);
  for (const auto& [name, index] :
       std::vector<std::pair<std::string, size_t>>{{"原形", 6}, {"読み", 7}, {"発音", 8}}) {
    std::string joined;
    for (size_t i = 0; i < 3; ++i) joined += (*line.tokens[i].features)[index];
    // The expected value is joined from the tokenizer's own features of "第", "３" and "条", so the
    // test doesn't depend on what the dictionary says. Each round tests a single feature by name.
    auto lint =
        YoujiYougoLint::build(unique("set {\nclass c {\"" + name + "\": \"" + joined +
                                     "\",};\nphrase p: c \"の\";\nmessage m: p -> \"M\";\n}"),
                              preprocess);
    auto lints = check(*lint, line);
    ASSERT_EQ(lints.size(), 1u) << name;
    EXPECT_EQ(lints[0].word, "第３条の");
  }
}

// Whitespace left out of the tokens still counts in the finding's span: its end comes from the
// last token, not from the length of the joined surfaces.
TEST(YoujiYougoLint, SpanEndsAtTheLastTokenAcrossRemovedSpaces) {
  auto lint = YoujiYougoLint::build(unique(R"(set {
phrase p: "第" "1" "条";
message m: p -> "M";
})"),
                                    std::nullopt);
  // The characters are 見 0, よ 1, 第 2, a space 3, 1 at 4, a space 5 and 条 6. The match runs from 2
  // to 7, five characters, although the word has three; the offset of 100 is added on top.
  const OwnedLine line = ipadic_line("見よ第 1 条");
  ASSERT_EQ(line.tokens.size(), 4u);
  auto lints = check(*lint, line, 0, 100);
  ASSERT_EQ(lints.size(), 1u);
  EXPECT_EQ(lints[0].word, "第1条");
  EXPECT_EQ(lints[0].span, (Span{0, 102, 107}));
}

// Preprocessing with the shipped preprocess text over the analyser's tokens keeps every
// character: merged tokens tile the line, and their surfaces run together to the line's text.
TEST(CompilePreprocess, ShippedMergesLoseNoToken) {
  auto pre = compile_preprocess(embedded_preprocess_text());
  // The second string is the expected surface of the first merged token; an empty one leaves that
  // unchecked. The first two cases differ in digit width, and only the full-width one merges up to
  // の２.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"第3条の2", "第3条"},
      {"第３条の２", "第３条の２"},
      {"第3条の2イ", ""},
      {"前条の規定により、第１２条第２項を適用する。", ""},
      {"令和５年４月１日から施行する。", ""},
  };
  for (const auto& [text, first] : cases) {
    const OwnedLine line = ipadic_line(text);
    auto out = youjiyougo_parser::preprocess(pre, line.tokens);
    ASSERT_TRUE(out) << out.error().message();
    std::string joined;
    size_t byte = 0;
    for (const auto& t : *out) {
      EXPECT_EQ(t.byte_start, byte) << text;
      byte = t.byte_end;
      joined += t.surface_text();
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(byte, text.size());
    if (!first.empty()) {
      EXPECT_EQ(out->at(0).surface_text(), first) << text;
    }
  }
}

TEST(YoujiYougoLint, PreprocessErrorFailsTheCheck) {
  // 色 is not a feature name, yet building the lint succeeds. The error arises when the phrase
  // matches "一" during the check, and it fails the line instead of letting the word rule run on
  // unmerged tokens.
  auto lint = YoujiYougoLint::build(unique(kWordRule), R"(set {
pub phrase 壊れ: "一" { 親.色: "x",};
})");
  LintContext ctx;
  auto r = lint->check_line(ctx, lint_testing::block_of({line_of({"一", "とつ"})})->lines[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Check failed: Invalid feature name: 色");
}

// A pattern that throws stands for a fault inside a check.
class Faulty final : public youjiyougo_parser::Parser {
 public:
  std::string debug() const override { return "Faulty"; }
  youjiyougo_parser::ParseResult parse(youjiyougo_parser::Tokens, uint64_t,
                                       youjiyougo_parser::ParseContext&) const override {
    throw std::runtime_error("fault");
  }
  youjiyougo_parser::FirstTokens first_tokens(const youjiyougo_parser::Arena&,
                                              youjiyougo_parser::FirstTokensCache&) const override {
    // Unrestricted first tokens make the index offer this pattern for any token, so parse is sure
    // to be reached.
    return youjiyougo_parser::FirstTokens::unrestricted();
  }
};

TEST(YoujiYougoLint, AFaultReleasesTheCacheLock) {
  youjiyougo_parser::Arena arena(77);
  // The id carries the arena's own id, so the message must be built with this arena, which then
  // moves into the lint.
  const auto id = arena.add(std::make_shared<Faulty>());
  YoujiYougoLint faulty({MessageEntry{"m", {}, id}}, std::move(arena), std::nullopt, 1234);
  LintContext ctx;
  // The exception leaves check_line as it is and is not turned into a check error. The next check,
  // by another lint on the shared cache, gets through only if the lock was released on the way
  // out.
  EXPECT_THROW((void)faulty.check_line(ctx, lint_testing::block_of({line_of({"a"})})->lines[0]),
               std::runtime_error);
  auto lint = YoujiYougoLint::build(unique(kWordRule), std::nullopt);
  EXPECT_EQ(check(*lint, line_of({"一", "とつ"})).size(), 1u);
}

TEST(RulesDigest, CoversBothTextsAndTheirPresence) {
  // The length is given because the text ends in a zero byte, which a plain literal conversion
  // would take as the end. In the next line \x01 stops before "p" as that is no hex digit.
  EXPECT_EQ(rules_digest("r", std::nullopt), base::siphash13(std::string_view("r\xFF\x00", 3)));
  EXPECT_EQ(rules_digest("r", "p"), base::siphash13("r\xFF\x01p\xFF"));
  EXPECT_NE(rules_digest("r", ""), rules_digest("r", std::nullopt));
}

}  // namespace
}  // namespace youjiyougo
