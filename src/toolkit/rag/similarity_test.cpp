/*
 * Checks pair sets, Jaccard similarity, caption maximum, content characters and query terms
 * against small tables whose expected values can be worked out by hand. For long texts the
 * expected set is built separately with std::set, so the sorting and deduplication of the code
 * under test is not used to judge itself. Sets held in a BigramSets are compared with char_bigrams
 * of the same text, which ties the shared array to the single-set form.
 */
#include "toolkit/rag/similarity.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/utf.hpp"

namespace toolkit::rag {
namespace {

using Strings = std::vector<std::string>;

// Unpacks each pair, the first character from the high 32 bits and the second from the low 32, and
// keeps the order of the set, so a comparison also checks the ascending order.
Strings decoded(const Bigrams& pairs) {
  Strings out;
  for (uint64_t p : pairs) {
    out.push_back(base::utf::encode(static_cast<char32_t>(p >> 32)) +
                  base::utf::encode(static_cast<char32_t>(p & 0xFFFFFFFF)));
  }
  return out;
}

TEST(CharBigrams, WhiteSpaceRemovedAndSetSemantics) {
  // White space goes before pairing, so 約 and 解 become neighbours across the gap and 約解 is
  // expected.
  EXPECT_EQ(decoded(char_bigrams(" 契約 解除\u3000")), (Strings{"契約", "約解", "解除"}));
  // The pairs in reading order are ab, ba, ab; the repeated ab is kept once.
  EXPECT_EQ(decoded(char_bigrams("abab")), (Strings{"ab", "ba"}));
  EXPECT_TRUE(char_bigrams("甲").empty());
  EXPECT_TRUE(char_bigrams(" 甲 \n").empty());
  EXPECT_TRUE(char_bigrams("").empty());
}

// Texts long enough to be made distinct on the way, with few distinct pairs and with many, alone
// and after other sets: the sorted distinct pairs, as a plain set of them gives.
TEST(CharBigrams, LongTextsGiveTheirDistinctPairs) {
  // The fixed seed gives the same text on every run.
  std::mt19937 rng(3);
  std::string few, many;
  // One 甲 and then six "ab", over and over: only the pairs 甲a, ab, ba and b甲 occur.
  for (int i = 0; i < 20000; ++i) few += i % 7 == 0 ? "甲" : "ab";
  // 300 characters allow 90,000 pairs, so most of the 29,999 drawn here are distinct.
  for (int i = 0; i < 30000; ++i) many += base::utf::encode(0x4E00 + rng() % 300);
  for (const std::string* text : {&few, &many}) {
    std::set<uint64_t> plain;
    std::u32string cps;
    // next() moves i past the character it reads, so the loop header has no step of its own.
    for (size_t i = 0; i < text->size();) cps.push_back(base::utf::next(*text, i));
    for (size_t i = 1; i < cps.size(); ++i)
      plain.insert(static_cast<uint64_t>(cps[i - 1]) << 32 | cps[i]);
    const Bigrams want(plain.begin(), plain.end());
    EXPECT_EQ(char_bigrams(*text), want);
    BigramSets sets;
    // The long set stands between two short ones: its deduplication must neither reach into the
    // pairs before it nor leave a wrong start for the set after it.
    sets.add("契約 解除");
    sets.add(*text);
    sets.add("abab");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(Bigrams(sets[1].begin(), sets[1].end()), want);
    EXPECT_EQ(Bigrams(sets[2].begin(), sets[2].end()), char_bigrams("abab"));
  }
}

// Sets with no pairs between sets with pairs keep their place: each set is its text's own, and a
// list copied set by set holds the same.
TEST(BigramSets, EachSetIsItsTextsOwn) {
  // Empty sets come first, last, between full ones and two in a row, where equal end offsets must
  // still give an empty span.
  const std::vector<std::string> texts = {"", "契約 解除", "甲", "abab", " \n", "", "abc", "解"};
  BigramSets sets;
  for (const std::string& text : texts) sets.add(text);
  BigramSets copied;
  for (size_t i = 0; i < sets.size(); ++i) copied.add(sets[i]);
  ASSERT_EQ(sets.size(), texts.size());
  ASSERT_EQ(copied.size(), texts.size());
  // Three pairs from 契約 解除, two from abab and two from abc; the other texts add none.
  EXPECT_EQ(sets.pair_count(), 3u + 2u + 2u);
  for (size_t i = 0; i < texts.size(); ++i) {
    const Bigrams want = char_bigrams(texts[i]);
    EXPECT_EQ(Bigrams(sets[i].begin(), sets[i].end()), want) << i;
    EXPECT_EQ(Bigrams(copied[i].begin(), copied[i].end()), want) << i;
  }
}

// Equal texts of one character score 0 because both sets are empty. abc and abd share ab out of
// {ab, bc, bd}, which is 1/3; aaa and aa both reduce to {aa}, which is 1; ab is one of the five
// pairs of abcdef, which is 0.2.
TEST(BigramJaccard, Table) {
  struct Row {
    std::string a, b;
    float want;
  };
  const Row rows[] = {
      {"甲", "甲", 0},        {"契約 解除", "契約解除", 1},
      {"AB", "ab", 0},        {"abc", "abd", 1.0f / 3},
      {"", "ab", 0},          {"aaa", "aa", 1},
      {"abcdef", "ab", 0.2f},
  };
  for (const auto& r : rows) {
    EXPECT_FLOAT_EQ(bigram_jaccard(r.a, r.b), r.want) << r.a << " / " << r.b;
    // The swapped call checks that the measure is symmetric.
    EXPECT_FLOAT_EQ(bigram_jaccard(r.b, r.a), r.want) << r.b << " / " << r.a;
  }
}

TEST(MaxCaptionSimilarity, BestItem) {
  const std::vector<store_core::CaptionItem> items = {
      {{}, "目的"}, {{}, "契約の解除"}, {{}, "abc"}};
  EXPECT_FLOAT_EQ(max_caption_similarity("契約の解除", items), 1);
  // 契約 and 約の are shared out of six distinct pairs, so the second item gives 2/6.
  EXPECT_FLOAT_EQ(max_caption_similarity("契約の締結", items), 1.0f / 3);
  EXPECT_EQ(max_caption_similarity("解", items), 0);
  EXPECT_EQ(max_caption_similarity("ABC", items), 0);
  EXPECT_EQ(max_caption_similarity("契約の解除", {}), 0);
}

// ぱ counts as content although は does not, and full-width ！ does although ？ does not: the excluded
// characters are matched one by one, not by class.
TEST(IsContentChar, Table) {
  for (char32_t c : {U'?', U'、', U'。', U'が', U'で', U'と', U'に', U'の', U'は', U'へ', U'や',
                     U'を', U'？', U' ', U'\u3000', U'\n'}) {
    EXPECT_FALSE(is_content_char(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'!', U'.', U'a', U'ア', U'契', U'ぱ', U'！', U'；'}) {
    EXPECT_TRUE(is_content_char(c)) << static_cast<uint32_t>(c);
  }
}

// A particle, ？ or space is skipped and its neighbours are joined, giving 約解, while the letter A
// breaks the run and gives no such pair. The lone x and the word __ yield nothing, though _1 does;
// _1 sorts first because an underscore precedes the small letters in ASCII.
TEST(QueryTerms, Table) {
  const std::pair<std::string, Strings> rows[] = {
      {"契約の解除", {"契約", "約解", "解除"}},
      {"契約？ 解除", {"契約", "約解", "解除"}},
      {"契約A解除", {"契約", "解除"}},
      {"HTTP API と a_b の x __ _1", {"_1", "a_b", "api", "http"}},
      {"Foo_Bar2 甲", {"foo_bar2"}},
      {"甲", {}},
      {"ＡＢ１２", {}},
      {"解除 解除", {"解除", "除解"}},
      {"", {}},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(query_terms(text), want) << text;
}

}  // namespace
}  // namespace toolkit::rag
