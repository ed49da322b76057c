/*
 * Tests the lint on hand-built lines whose token boundaries each case chooses, so no tokenizer
 * runs. `line_of` lays out the tokens, `make` builds the lint, and `check` drives it through
 * reset, the lines in order and the document end, then returns what was put in the outputs.
 * `found` cuts those matches down to text and span for the tables.
 */
#include "lint/notation_unify/notation_unify.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "lint/testing/owned_line.hpp"

namespace notation_unify {
namespace {

using aho_corasick::MatchKind;
using lint_testing::OwnedLine;
using zarvi_lint_core::Line;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::NotationUnifyMatch;
using zarvi_lint_core::NotationUnifyOutput;
using zarvi_lint_core::Span;

// A line whose tokens are the given surfaces, written one after another.
OwnedLine line_of(const std::vector<std::string>& surfaces) {
  OwnedLine line;
  for (const auto& s : surfaces) {
    tokenizer::Token t;
    t.surface = tokenizer::Text::make(s);
    // Offsets are bytes and leave no gaps: the surfaces 乙 and は give the tokens 0 to 3 and 3 to 6.
    t.byte_start = line.text.size();
    line.text += s;
    t.byte_end = line.text.size();
    line.tokens.push_back(std::move(t));
  }
  return line;
}

// Expects the build to succeed; the test of a failing build calls `create` itself.
std::unique_ptr<NotationUnifyLint> make(std::vector<NotationUnifyRule> rules, MatchKind kind) {
  auto lint = NotationUnifyLint::create(std::move(rules), kind);
  EXPECT_TRUE(lint) << lint.error().message();
  return std::move(*lint);
}

// One check of one block made of `lines`.
std::vector<NotationUnifyMatch> check(NotationUnifyLint& lint, const std::vector<OwnedLine>& lines,
                                      size_t block = 0) {
  LintContext ctx;
  ctx.block_index = block;
  lint.reset();
  const auto block_of_lines = lint_testing::block_of(lines);
  for (const Line& line : block_of_lines->lines) {
    EXPECT_TRUE(lint.check_line(ctx, line));
    // The 1 stands for the line break between two lines of a block: after the one-character line
    // 甲, the next line starts at character 2.
    ctx.char_offset += base::utf::count_code_points(line.text()) + 1;
  }
  EXPECT_TRUE(lint.check_document_end(ctx));
  // The matches are copied out, because `ctx` and its outputs end with this function.
  return ctx.outputs.get<NotationUnifyOutput>("notation_unify")->matches;
}

// The part of a match that the table cases compare; `start` and `end` are characters of the block,
// not bytes.
struct Found {
  std::string from;
  size_t start, end;
  bool operator==(const Found&) const = default;
};

std::vector<Found> found(NotationUnifyLint& lint, const std::vector<OwnedLine>& lines) {
  std::vector<Found> out;
  for (const auto& m : check(lint, lines)) out.push_back({m.from, m.span.start, m.span.end});
  return out;
}

// A rule without an id, for cases that look at text and position; tests that compare a whole match
// spell out the rule it comes from.
NotationUnifyRule rule(std::string from, std::string to = "x") {
  return {std::nullopt, std::move(from), std::move(to), "use " + to};
}

TEST(NotationUnify, MatchCarriesTheRuleAndTheBlockSpan) {
  auto lint = make({{"r1", "出来る", "できる", "ひらがなで書きます"}}, MatchKind::standard);
  // 甲 and the line break take characters 0 and 1, 乙 and は take 2 and 3, so 出来る spans 4 to 7 in
  // block 2.
  const auto matches = check(*lint, {line_of({"甲"}), line_of({"乙", "は", "出来る"})}, 2);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0],
            (NotationUnifyMatch{"r1", Span{2, 4, 7}, "出来る", "できる", "ひらがなで書きます"}));
  // The output is handed over and the next check starts empty.
  EXPECT_TRUE(check(*lint, {line_of({"乙"})}).empty());
}

TEST(NotationUnify, MatchKindsOrderAndOverlap) {
  struct Case {
    MatchKind kind;
    std::vector<std::string> froms;
    std::vector<std::string> tokens;
    std::vector<Found> want;
  };
  // The standard kind reports overlapping hits, ordered by where they end; of two that end
  // together the longer comes first, whichever rule was given first. Leftmost-longest goes on
  // after the end of a hit, so AB at 0 to 2 hides BC at 1 to 3.
  const std::vector<Case> cases = {
      {MatchKind::standard, {"AB", "BC"}, {"A", "B", "C"}, {{"AB", 0, 2}, {"BC", 1, 3}}},
      {MatchKind::leftmost_longest, {"AB", "BC"}, {"A", "B", "C"}, {{"AB", 0, 2}}},
      {MatchKind::standard, {"AB", "B"}, {"A", "B"}, {{"AB", 0, 2}, {"B", 1, 2}}},
      {MatchKind::standard, {"B", "AB"}, {"A", "B"}, {{"AB", 0, 2}, {"B", 1, 2}}},
      // A longer match off token boundaries still consumes its text in leftmost-longest.
      {MatchKind::leftmost_longest, {"ABC", "B"}, {"AB", "C"}, {{"ABC", 0, 3}}},
      {MatchKind::leftmost_longest, {"ABC", "B"}, {"A", "BCD"}, {}},
      // Case counts: a capitalised rule leaves the small-letter word alone.
      {MatchKind::leftmost_longest, {"Email"}, {"email", " ", "Email"}, {{"Email", 6, 11}}},
      // Inside one token: not reported; across several whole tokens: reported.
      {MatchKind::standard, {"当り"}, {"当り前"}, {}},
      {MatchKind::standard, {"取り扱い"}, {"取り", "扱い"}, {{"取り扱い", 0, 4}}},
      {MatchKind::standard, {"same"}, {"same"}, {{"same", 0, 4}}},
  };
  for (const auto& c : cases) {
    std::vector<NotationUnifyRule> rules;
    for (const auto& f : c.froms) rules.push_back(rule(f, f));
    auto lint = make(rules, c.kind);
    EXPECT_EQ(found(*lint, {line_of(c.tokens)}), c.want) << c.froms[0] << " " << c.tokens[0];
  }
}

// The two AB rules share pattern 0 and the second takes over its slot, while C keeps pattern 1.
// The AB match must therefore carry the id, `to` and message of rule b.
TEST(NotationUnify, LaterRuleWithTheSameFromWins) {
  auto lint = make({{"a", "AB", "first", "m1"}, rule("C"), {"b", "AB", "second", "m2"}},
                   MatchKind::standard);
  const auto matches = check(*lint, {line_of({"AB", "C"})});
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], (NotationUnifyMatch{"b", Span{0, 0, 2}, "AB", "second", "m2"}));
  EXPECT_EQ(matches[1].from, "C");
}

// An empty rule set has no automaton, and a line without tokens has no boundaries to match on;
// `check_line` returns early for both.
TEST(NotationUnify, LinesWithoutTokensAndEmptyRuleSetsReportNothing) {
  auto none = make({}, MatchKind::standard);
  EXPECT_TRUE(check(*none, {line_of({"AB"})}).empty());
  auto lint = make({rule("AB")}, MatchKind::standard);
  OwnedLine bare;
  bare.text = "AB";
  EXPECT_TRUE(check(*lint, {bare}).empty());
}

TEST(NotationUnify, ClauseLabelIsNotSearched) {
  auto lint = make({rule("1"), rule("条")}, MatchKind::standard);
  OwnedLine line = line_of({"第", "1", "条", "第", "1", "条"});
  // The label is 3 + 1 + 3 = 7 bytes. The second 1 lies 3 bytes into the searched rest, so at byte
  // 10 of the line, which is character 4.
  line.heading_end = 7;  // 第1条
  EXPECT_EQ(found(*lint, {line}), (std::vector<Found>{{"1", 4, 5}, {"条", 5, 6}}));
}

TEST(NotationUnify, EmptyFromFailsTheWholeBuild) {
  auto lint = NotationUnifyLint::create({rule("A"), rule("")}, MatchKind::standard);
  ASSERT_FALSE(lint);
  // Patterns count from 0, so the empty text after A is pattern 1.
  EXPECT_EQ(lint.error().message(), "Check failed: pattern 1 is empty");
}

}  // namespace
}  // namespace notation_unify
