/*
 * Tests the matcher directly on text and hand-written boundaries, without a tokenizer. `rule` and
 * `matcher` build it, and `words` gives the matched texts in the order reported. The cases cover
 * how a source is chosen and read, which matches are filtered out, how group references are
 * filled, and which rule sets fail at creation.
 */
#include "lint/prh_lint/rule_matcher.hpp"

#include <gtest/gtest.h>

namespace prh_lint {
namespace {

// With no patterns given, the matcher derives one from `expected`.
ProofreadItem rule(std::string expected, std::vector<std::string> patterns = {}) {
  ProofreadItem item;
  item.expected = std::move(expected);
  item.patterns = std::move(patterns);
  return item;
}

RuleMatcher matcher(std::vector<ProofreadItem> rules) {
  auto m = RuleMatcher::create(std::move(rules));
  EXPECT_TRUE(m) << m.error();
  return std::move(*m);
}

std::string_view word(std::string_view text, const RuleMatch& match) {
  return text.substr(match.begin, match.end - match.begin);
}

std::vector<std::string> words(RuleMatcher& m, std::string_view text,
                               const TokenBoundaries& boundaries = {}) {
  std::vector<std::string> out;
  for (const auto& match : m.match_line(text, boundaries)) out.emplace_back(word(text, match));
  return out;
}

TEST(RuleMatcher, ExpectedAloneMatchesItsLettersInEveryCaseAndWidth) {
  auto m = matcher({rule("Cookie")});
  for (const char* text : {"cookie", "COOKIE", "ｃｏｏｋｉｅ", "ＣＯＯＫＩＥ", "cＯoＫie"}) {
    EXPECT_EQ(words(m, text), std::vector<std::string>{text});
  }
  // The derived pattern matches this too, but text that already equals `expected` is not reported.
  EXPECT_TRUE(words(m, "Cookie").empty());
  EXPECT_EQ(pattern_from_expected("c."), "[\\x{63}\\x{43}\\x{ff43}\\x{ff23}]\\.");
}

TEST(RuleMatcher, ExpectedInKanaOrKanjiMatchesOnlyItself) {
  auto m = matcher({rule("すること"), rule("契約")});
  // Both phrases occur in the text and both are dropped for being equal to their `expected`.
  EXPECT_TRUE(words(m, "本契約をすることとする").empty());
}

TEST(RuleMatcher, SlashesMakeAnExpression) {
  auto m = matcher({rule("color", {"/colou?r/", "colou?r", "/colour/i"})});
  // The words start at bytes 0, 7 and 15, so the colour inside the last one starts at 16, after
  // its slash.
  constexpr std::string_view text = "colour colou?r /colour/i";
  const auto found = m.match_line(text, {});
  // The expression also finds the colour inside the last word; the two literals only
  // themselves. Matches come by pattern, then by position.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(word(text, found[0]), "colour");
  EXPECT_EQ(found[1].begin, 16u);
  EXPECT_EQ(word(text, found[2]), "colou?r");
  EXPECT_EQ(found[2].begin, 7u);
  EXPECT_EQ(word(text, found[3]), "/colour/i");
}

TEST(RuleMatcher, PatternWinsOverPatternsAndEachSourceReportsOnce) {
  ProofreadItem both = rule("A", {"b"});
  both.pattern = "a";
  // The sources are a, dup, dup and dup; b is ignored because `pattern` is set. Equal sources are
  // not merged, so the one dup is reported three times.
  auto m = matcher({both, rule("X", {"dup", "dup"}), rule("Y", {"dup"})});
  const auto found = m.match_line("a b dup", {});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(word("a b dup", found[0]), "a");
  EXPECT_EQ(found[1].texts->expected, "X");
  EXPECT_EQ(found[2].texts->expected, "X");
  EXPECT_EQ(found[3].texts->expected, "Y");
}

TEST(RuleMatcher, WordBoundaryWantsWholeTokens) {
  ProofreadItem item = rule("契約", {"契約書"});
  item.options.word_boundary = true;
  auto m = matcher({item});
  // 本契約書類: tokens 本 / 契約書類 — the match ends inside a token.
  EXPECT_TRUE(words(m, "本契約書類", {0, 3, 15}).empty());
  // 本 takes bytes 0 to 3 and 契約書 3 to 12, both on boundaries here. In the longer text above, byte
  // 12 lies inside the token that ends at 15.
  EXPECT_EQ(words(m, "本契約書", {0, 3, 12}), std::vector<std::string>{"契約書"});
  EXPECT_TRUE(words(m, "契約書", {}).empty());
}

TEST(RuleMatcher, RegexpMustEmptySuppressesMatchesWhereTheGroupTookText) {
  ProofreadItem item = rule("サーバー", {"/サーバ(ー)?/"});
  item.regexp_must_empty = "$1";
  auto m = matcher({item});
  // In サーバ the optional group takes no part, so the match stays.
  EXPECT_EQ(words(m, "サーバとサーバー"), std::vector<std::string>{"サーバ"});

  ProofreadItem whole = rule("x", {"/ab?/"});
  whole.regexp_must_empty = "$0";
  auto all = matcher({whole});
  // Group 0 has text in both matches, so the condition drops them, though neither equals
  // `expected`.
  EXPECT_TRUE(words(all, "a ab").empty());
}

TEST(RuleMatcher, RegexpMustEmptyWithoutAGroupFailsAtCreation) {
  // A bare `$`, one without digits, an empty text and a number too big for 64 bits all name no
  // group. The pattern itself is valid, so the condition alone causes the failure.
  for (const char* bad : {"$", "$x", "", "$99999999999999999999999"}) {
    ProofreadItem item = rule("x", {"never"});
    item.regexp_must_empty = bad;
    auto m = RuleMatcher::create({item});
    ASSERT_FALSE(m) << bad;
    EXPECT_EQ(m.error(), "regex_must_empty must be in the form of $1");
  }
}

TEST(RuleMatcher, GroupReferencesAreFilledFromTheMatch) {
  auto m = matcher({rule("$2$1", {"/(a)(b)/"}), rule("[$1][$3]", {"/(c)(d)?/"})});
  const auto found = m.match_line("ab c", {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].texts->expected, "ba");
  EXPECT_EQ(found[1].texts->expected, "[c][$3]");  // no group 3: the reference stays as written

  // With ten groups, $10 is group 10 and never group 1 followed by a zero.
  auto ten = matcher({rule("$10-$1", {"/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)/"})});
  const auto wide = ten.match_line("abcdefghij", {});
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].texts->expected, "j-a");

  // The equality test compares with `expected` as written, not as filled.
  auto same = matcher({rule("$1", {"/(x)/"})});
  // The filled text would be x, the same as the match, but the test compares with `$1`, so the
  // match is reported.
  EXPECT_EQ(words(same, "x"), std::vector<std::string>{"x"});
}

TEST(RuleMatcher, EmptyPatternMatchesEveryPosition) {
  auto m = matcher({rule("x", {""})});
  const auto found = m.match_line("日本", {});
  // One match before each character and one at the end of the line; offsets step by the 3 bytes of
  // a character.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].begin, 3u);
  EXPECT_EQ(found[2].begin, 6u);
  // The empty match equals the empty `expected`, so nothing is reported.
  auto quiet = matcher({rule("", {""})});
  EXPECT_TRUE(words(quiet, "日本").empty());
}

TEST(RuleMatcher, InvalidPatternsFailCreation) {
  EXPECT_FALSE(RuleMatcher::create({rule("x", {"/(unclosed/"})}));
  // RE2 has no lookahead, so it refuses this as a syntax error.
  EXPECT_FALSE(RuleMatcher::create({rule("x", {"/(?=lookahead)/"})}));
  // 300 nested groups are over the matcher's own limit of 250.
  EXPECT_FALSE(RuleMatcher::create(
      {rule("x", {"/" + std::string(300, '(') + std::string(300, ')') + "/"})}));
  EXPECT_FALSE(RuleMatcher::create({rule("x", {"/(a{1000}){1000}/"})}));
}

TEST(RuleMatcher, NoRulesMatchNothing) {
  // Without rules no set is built, and a line has no candidates.
  auto m = matcher({});
  EXPECT_TRUE(words(m, "anything").empty());
}

}  // namespace
}  // namespace prh_lint
