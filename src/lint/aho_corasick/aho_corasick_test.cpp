/*
 * Checks the automaton against hand-worked cases and against two slow direct searches, one for
 * each match kind. The helpers build a fresh automaton per call and return its matches as a list,
 * so a test compares two lists and thereby checks ids, byte ranges and order together. Random
 * inputs over a small alphabet exercise overlaps and duplicates, and larger sets exercise a wide
 * alphabet and the cost of the layout. The generators have fixed seeds, so a failing round comes
 * back on the next run.
 */
#include "lint/aho_corasick/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/utf.hpp"

namespace aho_corasick {
namespace {

// A failed build is recorded as a test failure with its error text, and the empty list returned
// then keeps the caller from reading an automaton that does not exist.
std::vector<Match> search(const std::vector<std::string>& patterns, MatchKind kind,
                          std::string_view text) {
  auto a = Automaton::build(patterns, kind);
  EXPECT_TRUE(a.has_value()) << a.error();
  return a ? a->find_all(text) : std::vector<Match>{};
}

// The same search through for_each_match.
std::vector<Match> streamed(const std::vector<std::string>& patterns, MatchKind kind,
                            std::string_view text) {
  auto a = Automaton::build(patterns, kind);
  std::vector<Match> out;
  if (a) a->for_each_match(text, [&](const Match& m) { out.push_back(m); });
  return out;
}

// The length test must come first: it keeps compare from being given a start past the end of the
// text, for which it throws.
bool occurs_at(std::string_view text, const std::string& p, size_t start) {
  return start + p.size() <= text.size() && text.compare(start, p.size(), p) == 0;
}

// Every occurrence by end position, longest first, then by id.
std::vector<Match> brute_standard(const std::vector<std::string>& patterns, std::string_view text) {
  std::vector<uint32_t> by_length(patterns.size());
  for (uint32_t i = 0; i < by_length.size(); ++i) by_length[i] = i;
  // The sort must be stable so that patterns of equal length stay in id order. For {"B", "AB"} the
  // order becomes 1, 0, which at end 2 of "AB" yields {1, 0, 2} before {0, 1, 2}.
  std::stable_sort(by_length.begin(), by_length.end(),
                   [&](uint32_t x, uint32_t y) { return patterns[x].size() > patterns[y].size(); });
  std::vector<Match> out;
  for (size_t end = 1; end <= text.size(); ++end) {
    for (uint32_t id : by_length) {
      const size_t len = patterns[id].size();
      // Checking len <= end first keeps the unsigned end - len from wrapping when a pattern is
      // longer than the text read so far.
      if (len <= end && occurs_at(text, patterns[id], end - len))
        out.push_back({id, end - len, end});
    }
  }
  return out;
}

// Tries each start from left to right, keeps the longest pattern there and resumes at its end.
// With {"abcd", "bc"} on "abcx", start 0 yields nothing, start 1 yields bytes 1 to 3, and the
// search from 3 finds no more and stops. Patterns must not be empty, or from would not advance.
std::vector<Match> brute_leftmost_longest(const std::vector<std::string>& patterns,
                                          std::string_view text) {
  std::vector<Match> out;
  size_t from = 0;
  while (from < text.size()) {
    bool found = false;
    for (size_t start = from; start < text.size() && !found; ++start) {
      Match best{};
      for (uint32_t id = 0; id < patterns.size(); ++id) {
        if (!occurs_at(text, patterns[id], start)) continue;
        // The strict comparison leaves the lowest id in place among equal patterns, as the
        // automaton is expected to do.
        if (!found || patterns[id].size() > best.end - best.start) {
          best = {id, start, start + patterns[id].size()};
          found = true;
        }
      }
      if (found) {
        out.push_back(best);
        from = best.end;
      }
    }
    if (!found) break;
  }
  return out;
}

TEST(AhoCorasick, StandardReportsOverlappingAndNestedByEndLongestFirst) {
  EXPECT_EQ(search({"AB", "BC"}, MatchKind::standard, "ABC"),
            (std::vector<Match>{{0, 0, 2}, {1, 1, 3}}));
  EXPECT_EQ(search({"B", "AB"}, MatchKind::standard, "AB"),
            (std::vector<Match>{{1, 0, 2}, {0, 1, 2}}));
  EXPECT_EQ(search({"he", "she", "his", "hers"}, MatchKind::standard, "ushers"),
            (std::vector<Match>{{1, 1, 4}, {0, 2, 4}, {3, 2, 6}}));
}

TEST(AhoCorasick, LeftmostLongestTakesLongestAtLeftmostStartAndConsumesIt) {
  EXPECT_EQ(search({"AB", "BC"}, MatchKind::leftmost_longest, "ABC"),
            (std::vector<Match>{{0, 0, 2}}));
  // "abcd" gets three characters in before x rules it out; the "bc" inside that abandoned attempt
  // must still be reported.
  EXPECT_EQ(search({"abcd", "bc"}, MatchKind::leftmost_longest, "abcx"),
            (std::vector<Match>{{1, 1, 3}}));
  EXPECT_EQ(search({"a", "ab", "abc"}, MatchKind::leftmost_longest, "abcab"),
            (std::vector<Match>{{2, 0, 3}, {1, 3, 5}}));
}

TEST(AhoCorasick, OffsetsAreBytesOnCharacterBoundaries) {
  // 及び is six bytes; 𠮷 is four.
  EXPECT_EQ(search({"及び", "𠮷"}, MatchKind::standard, "A及び𠮷"),
            (std::vector<Match>{{0, 1, 7}, {1, 7, 11}}));
}

TEST(AhoCorasick, DuplicatePatternsAreEachReportedInIdOrder) {
  EXPECT_EQ(search({"x", "x"}, MatchKind::standard, "x"),
            (std::vector<Match>{{0, 0, 1}, {1, 0, 1}}));
  // Unlike the standard kind, this one reports a single match per start, so only the lower id of
  // two equal patterns appears.
  EXPECT_EQ(search({"x", "x"}, MatchKind::leftmost_longest, "x"), (std::vector<Match>{{0, 0, 1}}));
}

TEST(AhoCorasick, IllFormedTextBytesBreakMatches) {
  // The a at byte 0 and the b at byte 2 must not join across the bad byte. The literal is split
  // because b is a hex digit and would otherwise be read as part of the \xFF escape.
  EXPECT_EQ(search({"ab"}, MatchKind::standard,
                   "a\xFF"
                   "bab\xE3"),
            (std::vector<Match>{{0, 3, 5}}));
  EXPECT_EQ(search({"ab"}, MatchKind::leftmost_longest,
                   "\xC0\x80"
                   "ab"),
            (std::vector<Match>{{0, 2, 4}}));
}

TEST(AhoCorasick, BuildErrors) {
  struct Case {
    std::vector<std::string> patterns;
    std::string error;
  };
  // The error names the pattern by its index. The ill-formed samples are a three-byte sequence cut
  // short and an encoded surrogate.
  const std::vector<Case> cases = {
      {{"a", ""}, "pattern 1 is empty"},
      {{"\xE3\x81"}, "pattern 0 is not well-formed UTF-8"},
      {{"a\xED\xA0\x80"}, "pattern 0 is not well-formed UTF-8"},
  };
  for (const auto& c : cases) {
    auto a = Automaton::build(c.patterns, MatchKind::standard);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), c.error);
  }
}

TEST(AhoCorasick, EmptyPatternSetMatchesNothing) {
  // The vector type is spelled out because build has overloads for strings and for string views,
  // and bare braces would not choose between them.
  auto a = Automaton::build(std::vector<std::string>{}, MatchKind::leftmost_longest);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->find_all("anything").empty());
  EXPECT_EQ(a->pattern_count(), 0u);
}

// Small alphabets of one- to four-byte characters make overlaps, nesting and shared prefixes
// common; both kinds must agree with a direct search of every position.
TEST(AhoCorasick, AgreesWithBruteForceOnRandomInputs) {
  const std::vector<std::string> alphabet = {"a", "b", "あ", "𠮷", "é"};
  std::mt19937 rng(20261216);
  auto word = [&](size_t max_len) {
    std::string s;
    // The 1 + keeps words from being empty, which build would reject as a pattern.
    const size_t len = 1 + rng() % max_len;
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> patterns(1 + rng() % 8);
    for (auto& p : patterns) p = word(4);
    // In about a quarter of the rounds one pattern is repeated, so reporting equal patterns in id
    // order is tested as well.
    if (rng() % 4 == 0) patterns.push_back(patterns[rng() % patterns.size()]);
    const std::string text = word(30);
    EXPECT_EQ(search(patterns, MatchKind::standard, text), brute_standard(patterns, text))
        << "text " << text;
    EXPECT_EQ(search(patterns, MatchKind::leftmost_longest, text),
              brute_leftmost_longest(patterns, text))
        << "text " << text;
    for (MatchKind kind : {MatchKind::standard, MatchKind::leftmost_longest}) {
      EXPECT_EQ(streamed(patterns, kind, text), search(patterns, kind, text)) << "text " << text;
    }
  }
}

TEST(AhoCorasick, ManyPatternsOverAWideAlphabet) {
  std::vector<std::string> patterns;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::u32string w;
    // Words have one to five characters from a range of 400, so many patterns share prefixes or
    // are equal.
    for (size_t k = 0, len = 1 + rng() % 5; k < len; ++k) w += char32_t(0x4E00 + rng() % 400);
    patterns.push_back(base::utf::from_u32(w));
  }
  std::u32string t;
  for (int k = 0; k < 2000; ++k) t += char32_t(0x4E00 + rng() % 400);
  const std::string text = base::utf::from_u32(t);
  EXPECT_EQ(search(patterns, MatchKind::standard, text), brute_standard(patterns, text));
  EXPECT_EQ(search(patterns, MatchKind::leftmost_longest, text),
            brute_leftmost_longest(patterns, text));
}

// A long pattern of characters seen once each (a run of characters no dictionary knows, taken
// whole as a term) is laid out with a few bases tried per state, not a scan over the cells
// taken before; and it is still found.
TEST(AhoCorasick, LayoutTriesFewBasesPerState) {
  std::mt19937 rng(11);
  std::u32string hangul;
  for (char32_t c = 0xAC00; c < 0xAC00 + 20000; ++c) hangul += c;
  std::shuffle(hangul.begin(), hangul.end(), rng);
  std::u32string wide;
  for (int k = 0; k < 20000; ++k) wide += char32_t(0x4E00 + rng() % 400);
  // The sets with slices overlap on purpose: in the third, the last 5000 characters of the first
  // pattern are the first 5000 of the second.
  const std::vector<std::vector<std::u32string>> cases = {
      {hangul},
      {std::u32string(20000, U'\uE000')},
      {hangul.substr(0, 10000), hangul.substr(5000), U"\uE000" + hangul.substr(100, 9000)},
      {wide.substr(0, 5000), wide.substr(3000, 7000), wide.substr(12000)},
  };
  for (const auto& set : cases) {
    std::vector<std::string> patterns;
    size_t chars = 0;
    for (const auto& p : set) {
      patterns.push_back(base::utf::from_u32(p));
      chars += p.size();
    }
    auto a = Automaton::build(patterns, MatchKind::standard);
    ASSERT_TRUE(a.has_value()) << a.error();
    // The bound counts characters, not bytes, since transitions are code points. A single pattern
    // of 20000 characters may use at most 40000 probes.
    EXPECT_LE(a->layout_probes(), 2 * chars) << "patterns " << patterns.size();
    // The A on each side puts the expected match at byte 1 and not at the very start or end of the
    // text.
    const std::string text = "A" + patterns[0] + "A";
    EXPECT_EQ(a->find_all(text).front(), (Match{0, 1, 1 + patterns[0].size()}));
  }
}

}  // namespace
}  // namespace aho_corasick
