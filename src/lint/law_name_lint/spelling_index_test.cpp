/*
 * Pins the distance on hand-worked pairs, then the index on a few law titles, then on random words
 * against a full scan. The scan measures with the same edit_distance as the index, so a mismatch
 * there points at how candidates are gathered or filtered, while the hand-worked pairs guard the
 * distance itself.
 */
#include "lint/law_name_lint/spelling_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "base/utf.hpp"

namespace law_name_lint {
namespace {

TEST(EditDistance, CountsEachEditOnce) {
  const auto d = [](std::string_view a, std::string_view b) {
    return edit_distance(base::utf::to_u32(a), base::utf::to_u32(b), 10);
  };
  EXPECT_EQ(d("施行規則", "施行規則"), 0u);
  EXPECT_EQ(d("特許法施工規則", "特許法施行規則"), 1u);
  EXPECT_EQ(d("ab", "ba"), 1u);
  EXPECT_EQ(d("abc", "ab"), 1u);
  EXPECT_EQ(d("", "abc"), 3u);
  EXPECT_EQ(d("ca", "abc"), 3u);  // optimal string alignment: a transposed pair is not edited again
  // The true distance is 6, but the third row's minimum of 3 passes the limit and ends the count
  // at limit + 1.
  EXPECT_EQ(edit_distance(U"abcdef", U"uvwxyz", 2), 3u);
}

TEST(SpellingIndex, RefusesAPrefixNoLongerThanTheDistance) {
  EXPECT_FALSE(SpellingIndex::create({.max_distance = 3, .prefix_length = 3}));
}

TEST(SpellingIndex, ClosestKeepsOnlyTheSmallestDistance) {
  auto index = SpellingIndex::create({});
  ASSERT_TRUE(index);
  for (auto w : {"会社法", "会社法施行令", "会社法施行規則", "商法"}) index->add(w, 1);
  // 会社法施行令 is 2 edits away, within the 3 allowed, yet it must give way to the title at 1.
  auto hits = index->closest("会社法施行規側", 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].term, "会社法施行規則");
  EXPECT_EQ(hits[0].distance, 1u);
  hits = index->closest("会社法施工令", 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].term, "会社法施行令");
  // Even 商法, which shares the last character, needs 4 edits.
  EXPECT_TRUE(index->closest("民事訴訟法", 3).empty());
}

// Short words over a four-letter alphabet collide often, which is where a delete index goes
// wrong if it drops candidates; every lookup must agree with a scan of the whole dictionary.
TEST(SpellingIndex, AgreesWithBruteForceOnRandomWords) {
  // A fixed seed repeats the same words on each run.
  std::mt19937 rng(7);
  const std::u32string alphabet = U"あい法令";
  auto word = [&](size_t max_len) {
    // Lengths run from 1 to 12, so some words fit inside the 7-character prefix and others reach
    // past it.
    std::u32string w(1 + rng() % max_len, U' ');
    for (auto& c : w) c = alphabet[rng() % alphabet.size()];
    return w;
  };
  auto index = SpellingIndex::create({.max_distance = 3, .prefix_length = 7});
  ASSERT_TRUE(index);
  std::set<std::u32string> dictionary;
  for (int i = 0; i < 400; ++i) dictionary.insert(word(12));
  for (const auto& w : dictionary) index->add(base::utf::from_u32(w), 1);

  for (int q = 0; q < 600; ++q) {
    const std::u32string query = word(12);
    // 0 to 3, where 0 admits exact matches only.
    const size_t max_distance = rng() % 4;
    size_t best = max_distance + 1;
    std::set<std::string> expected;
    for (const auto& w : dictionary) {
      // No two words here are more than 12 apart, so a limit of 100 never cuts the distance short.
      const size_t d = edit_distance(query, w, 100);
      if (d > max_distance || d > best) continue;
      // A tie with `best` keeps the earlier words, as closest() does.
      if (d < best) expected.clear(), best = d;
      expected.insert(base::utf::from_u32(w));
    }
    std::set<std::string> got;
    for (const auto& s : index->closest(base::utf::from_u32(query), max_distance)) {
      EXPECT_EQ(s.distance, best);
      got.insert(s.term);
    }
    ASSERT_EQ(got, expected) << base::utf::from_u32(query) << " within " << max_distance;
  }
}

}  // namespace
}  // namespace law_name_lint
