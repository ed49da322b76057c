#include "lint/analyser/lattice.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lint/analyser/builders.hpp"
#include "lint/analyser/test_fixture.hpp"

namespace analyser {
namespace {

using testing::compile_fixture;
using testing::large_lexicon;

// "surface/id-kind" per token, '|' separated; ids with the unknown bit print as "?".
std::string segment(const Dictionary& d, std::string_view text) {
  Lattice lattice(d, {});
  auto r = lattice.analyse(text);
  if (!r) return error_name(r.error());
  std::string out;
  for (const TokenRecord& t : lattice.tokens()) {
    if (!out.empty()) out += '|';
    out += text.substr(t.start, t.end - t.start);
    if (t.id & kUnknownBit) out += '?';
  }
  return out;
}

class LatticeTest : public ::testing::TestWithParam<bool> {
 protected:
  // Both lookup modes: first-byte buckets (small lexicon) and the trie tables.
  Dictionary dict = compile_fixture(GetParam() ? large_lexicon() : std::string(testing::kLexicon));
};

TEST_P(LatticeTest, LowestCostSegmentation) {
  EXPECT_EQ(segment(dict, "東京都"), "東京|都");
  EXPECT_EQ(segment(dict, "京都"), "京都");
  EXPECT_EQ(segment(dict, "すもももももももものうち"), "すもも|も|もも|も|もも|の|うち");
  EXPECT_EQ(segment(dict, ""), "");
}

TEST_P(LatticeTest, UnknownWords) {
  // A katakana run groups into one word; a kanji run does not (group off, length 2).
  EXPECT_EQ(segment(dict, "アイウエオ"), "アイウエオ?");
  EXPECT_EQ(segment(dict, "山川"), "山川?");
  EXPECT_EQ(segment(dict, "山川谷"), "山川?|谷?");
  // A code point above U+FFFF takes the last range that holds it.
  EXPECT_EQ(segment(dict, "𠮷"), "𠮷?");
  // Characters in no range fall to category 0 (DEFAULT, grouping).
  EXPECT_EQ(segment(dict, "ab"), "ab?");
  EXPECT_EQ(segment(dict, "Ωx"), "Ωx?");
}

TEST_P(LatticeTest, IllFormedInput) {
  // A lone lead byte at the end cannot be decoded where unknown words are formed.
  EXPECT_EQ(segment(dict, "東京\xE6"), "InvalidDictionary");
  EXPECT_EQ(segment(dict, "\xF0\x9F"), "InvalidDictionary");
  // A stray continuation byte is read as the lead of a four-byte character.
  EXPECT_EQ(segment(dict, "\x80xyz"), "\x80xyz?");
}

// Tokens with ids and costs under `window`, or the error's name; the tokens handed over in
// batches must be the same ones.
std::string windowed(const Dictionary& d, std::string_view text, Window window,
                     size_t* batches_seen = nullptr) {
  auto print = [](const std::vector<TokenRecord>& tokens, std::string& out) {
    for (const TokenRecord& t : tokens) {
      out += std::to_string(t.start) + "-" + std::to_string(t.end) + ":" + std::to_string(t.id) +
             ":" + std::to_string(t.cost) + " ";
    }
  };
  Lattice lattice(d, {}, window);
  auto r = lattice.analyse(text);
  if (!r) return error_name(r.error());
  std::string out, handed;
  print(lattice.tokens(), out);
  size_t batches = 0;
  bool short_batch = false;
  EXPECT_TRUE(lattice.analyse(text, [&] {
    // Only the last batch may be short.
    EXPECT_FALSE(short_batch);
    short_batch = lattice.tokens().size() < Lattice::kBatchTokens;
    ++batches;
    print(lattice.tokens(), handed);
  }));
  EXPECT_TRUE(lattice.tokens().empty());
  if (batches_seen != nullptr) *batches_seen = batches;
  if (handed != out) return "handed over: " + handed;
  return out;
}

TEST_P(LatticeTest, WindowsDoNotChangeTheResult) {
  // Random texts over the fixture's words and unknown runs: the compacting road from the start or
  // from where the flat road reaches its bound, with a ring of a few bytes (most ends in the far
  // map) and a compaction at every position, gives what the flat road's whole lattice gives.
  const std::vector<std::string_view> pieces = {
      "東", "京", "都", "す", "も", "の", "うち", "ア", "イウ", "山",   "川",  "谷",
      "𠮷", "a",  "b",  " ",  "1",  "23", "色",   "府", "エオ", "もも", "\xE6"};
  constexpr size_t kAll = size_t{1} << 40;
  const Window whole{1u << 20, kAll, kAll, kAll, kAll};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % (round < 200 ? 40 : 400));
    for (int i = 0; i < n; ++i) {
      const auto piece = pieces[rng() % pieces.size()];
      if (piece == "\xE6") {
        if (rng() % 8 == 0) text += '\xE6';
        continue;
      }
      text += piece;
    }
    const std::string expected = windowed(dict, text, whole);
    for (Window w : {Window{4, 1, kNone, 0, kAll}, Window{8, 3, kNone, kAll, 0},
                     Window{1u << 12, 16, kNone, kAll, 24}, Window{4, 1, kNone, kAll, 7}}) {
      ASSERT_EQ(windowed(dict, text, w), expected)
          << text << " ring " << w.ring_bytes << " flat " << w.flat_nodes;
    }
  }
  // A long text: many compactions, each settling part of the path.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += i % 7 ? "すもももも" : "アイ山川谷東京都";
  size_t batches = 0;
  EXPECT_EQ(windowed(dict, text, Window{64, 1000, kNone, kAll, 5000}, &batches),
            windowed(dict, text, whole));
  EXPECT_GT(batches, 2u);
}

TEST_P(LatticeTest, CountMatchesFullAnalysis) {
  Lattice lattice(dict, {});
  for (std::string_view text :
       {"東京都", "すもももももももものうち", "アイウエオ山川谷", "ab 𠮷"}) {
    ASSERT_TRUE(lattice.analyse(text));
    auto n = lattice.count(text);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, lattice.tokens().size()) << text;
  }
  EXPECT_EQ(*lattice.count(""), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, LatticeTest, ::testing::Bool());

TEST(Lattice, InvokeDecidesUnknownWordsBesideLexiconWords) {
  // KATAKANA invokes: "アイ" is a word, and the grouped run still competes and wins.
  const std::string lex = std::string(testing::kLexicon) + "アイ,1,1,5000,名詞,*,*,*,*,*,*,*,*\n";
  Dictionary d = compile_fixture(lex);
  EXPECT_EQ(segment(d, "アイウ"), "アイウ?");
  // HIRAGANA does not invoke: where a word starts, no unknown word is formed.
  EXPECT_EQ(segment(d, "ものの"), "も|の|の");
}

TEST(Lattice, TiesKeepTheNewestPredecessor) {
  // "ab" can be a|b or ab at the same cost; the last node created at the end wins.
  Dictionary d =
      compile_fixture("a,0,0,10,A\nb,0,0,10,B\nab,0,0,20,AB\n" + std::string(testing::kLexicon));
  EXPECT_EQ(segment(d, "ab"), "a|b");
}

TEST(Lattice, PathCostsDoNotWrap) {
  // Two words of cost near 2^31 would wrap to a negative 32-bit sum and beat the cheap word.
  Dictionary d =
      compile_fixture(std::string(testing::kLexicon) + "q,0,0,2100000000,Q\nqq,0,0,10,QQ\n");
  EXPECT_EQ(segment(d, "qq"), "qq");
  Lattice lattice(d, {});
  ASSERT_TRUE(lattice.analyse("qqq"));
  EXPECT_EQ(lattice.tokens().back().cost, int64_t{2100000000} + 10);
}

TEST(Lattice, TiesBetweenRightIdsAtAnySpreadOfCosts) {
  // a|b (right id 1) and ab (right id 2) reach c at the same total: the full analysis keeps
  // the newer node (b), the count the older (ab). A third way to b costs 2e9 more, which puts
  // the costs ending there too far apart for the compact comparison; the choice must not change.
  // A fourth, as costly, has b's right id: it is no predecessor, and the ones compared lie close.
  const std::string base =
      std::string(testing::kLexicon) + "a,0,0,10,A\nb,0,1,10,B\nab,0,2,20,AB\nc,0,0,5,C\n";
  for (const std::string& extra : {std::string(), std::string("b,0,0,2000000000,B0\n"),
                                   std::string("b,0,1,2000000000,B1\n")}) {
    Dictionary d = compile_fixture(base + extra);
    EXPECT_EQ(segment(d, "abc"), "a|b|c") << extra;
    Lattice lattice(d, {});
    EXPECT_EQ(*lattice.count("abc"), 2u) << extra;
    EXPECT_EQ(*lattice.count("abcabc"), 4u) << extra;
  }
}

// Tokens with their ids and costs, then the count.
std::string full_result(const Dictionary& d, std::string_view text) {
  Lattice lattice(d, {});
  std::string out = segment(d, text);
  if (lattice.analyse(text)) {
    for (const TokenRecord& t : lattice.tokens()) {
      out += " " + std::to_string(t.id) + ":" + std::to_string(t.cost);
    }
  }
  auto n = lattice.count(text);
  return out + " #" + (n ? std::to_string(*n) : std::string(error_name(n.error())));
}

TEST(Lattice, TwoCharacterStepMatchesTheByteWalk) {
  // The second lexicon ends inside a character after 京 (the first two bytes of 都), so the
  // walk from 京 must go byte by byte there. The walk by characters reads the character after the
  // current one ahead: after a well-formed one come ill-formed ones (a surrogate, an overlong
  // form, a missing continuation byte, a cut-off end), which only the byte walk may read.
  const std::string words =
      "京都府,1,1,300,名詞,*,*,*,*,*,*,*,*\n"
      "東京都,1,1,200,名詞,*,*,*,*,*,*,*,*\n"
      "もも色,2,2,100,名詞,*,*,*,*,*,*,*,*\n";
  for (const std::string& extra : {std::string(), std::string("京\xE9\x83,1,1,50,X\n")}) {
    const std::string lex = large_lexicon() + words + extra;
    Dictionary stepped = compile_fixture(lex);
    Dictionary bytewise = compile_fixture(lex);
    Dictionary bytes_only = compile_fixture(lex);
    ASSERT_FALSE(stepped.walk.second_chars.empty());
    bytewise.walk.second_chars.clear();
    bytes_only.walk.second_chars.clear();
    bytes_only.walk.code_point_table.clear();
    EXPECT_EQ(stepped.walk.second_char_bytewise_for(0x4EAC), !extra.empty());  // 京
    EXPECT_FALSE(stepped.walk.second_char_bytewise_for(0x6771));               // 東
    for (std::string_view text :
         {"東京都", "京都府の東京", "京都", "すもももももももの色うち", "東京\xE9\x83x", "京\xE9",
          "もも色の京都府アイウ𠮷x3", "京京京都都府", "東京\xED\xA0\x80都", "京\xE0\x80\x80都府",
          "京\xE9\x83\x41都", "もも色\xE9\x83", "京都府\xE9"}) {
      EXPECT_EQ(full_result(stepped, text), full_result(bytewise, text)) << text;
      EXPECT_EQ(full_result(stepped, text), full_result(bytes_only, text)) << text;
    }
  }
}

TEST(Lattice, RenumberedContextIdsAnalyseAlike) {
  // More ids than the fixture uses, with distinct costs everywhere, so that a cell read from
  // the wrong place would show.
  std::string matrix = "9 7\n";
  for (int r = 0; r < 9; ++r) {
    for (int l = 0; l < 7; ++l) {
      matrix += std::to_string(r) + " " + std::to_string(l) + " " +
                std::to_string((r * 37 + l * 101) % 211 - 60) + "\n";
    }
  }
  const std::string lex = large_lexicon() +
                          "都府,6,8,50,X\nもも色,3,4,100,名詞,*,*,*,*,*,*,*,*\n"
                          "京都府,5,7,300,名詞,*,*,*,*,*,*,*,*\n";
  auto as_is = compile_raw_dictionary(lex, matrix, testing::kCharDef, testing::kUnkDef);
  auto renumbered = compile_raw_dictionary(lex, matrix, testing::kCharDef, testing::kUnkDef);
  ASSERT_TRUE(as_is && renumbered);
  renumber_connection_ids(*renumbered);
  ASSERT_TRUE(build_search_structures(*renumbered));
  // Id 0 stays; a two-character word's ids come before a three-character word's.
  const LexiconEntry& two = renumbered->entries[40];
  const LexiconEntry& three = renumbered->entries[41];
  ASSERT_EQ(two.surface, "都府");
  ASSERT_EQ(three.surface, "もも色");
  EXPECT_LT(two.left_id, three.left_id);
  EXPECT_LT(two.right_id, three.right_id);
  EXPECT_EQ(renumbered->entries[10].left_id, 0);
  for (std::string_view text : {"東京都", "京都府の東京", "すもももももももの色うち",
                                "もも色の京都府アイウ𠮷x3", "都府都府京都", "ab 山川谷x12"}) {
    EXPECT_EQ(full_result(*renumbered, text), full_result(*as_is, text)) << text;
  }
}

TEST(Lattice, GroupLimit) {
  Dictionary d = compile_fixture();
  Lattice limited(d, {2, true});
  ASSERT_TRUE(limited.analyse("アイウエオ"));
  // The whole run is too long to group from its start, not from ウ: アイ|ウエオ.
  EXPECT_EQ(limited.tokens().size(), 2u);
}

TEST(Lattice, LongUnknownRunsStayLinear) {
  Dictionary d = compile_fixture();
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "ア";
  Lattice lattice(d, {});
  ASSERT_TRUE(lattice.analyse(text));
  EXPECT_EQ(lattice.tokens().size(), 1u);
}

}  // namespace
}  // namespace analyser
