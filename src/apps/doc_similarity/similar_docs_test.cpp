/*
 * Pins the behaviour of the similar-documents functions with small inputs whose results can be
 * worked out by hand. The helpers build texts of known line widths and measure chunks by lines or
 * characters, so the SplitQuery tests can compare shapes instead of long strings. The Aggregate
 * tests write the hit lists out directly, one inner list per query chunk, and need no search
 * engine. The Rank and SamePath tests cover the tie order and the path comparison on their own. No
 * test touches the file system.
 */
#include "apps/doc_similarity/similar_docs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/utf.hpp"

namespace doc_similarity::similar_docs {
namespace {

namespace fs = std::filesystem;

// Takes a string as the unit because a multi-byte character does not fit the fill constructor of
// std::string.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The lines of `n` lines of `width` characters (line i made of the letter 'a' + i % 26), joined.
std::string lines(size_t n, size_t width, const char* eol = "\n") {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += std::string(width, static_cast<char>('a' + i % 26));
    out += eol;
  }
  return out;
}

// One more than the line feeds is right because chunks have feeds only between lines, none at the
// end.
std::vector<size_t> line_counts(const std::vector<std::string>& chunks) {
  std::vector<size_t> out;
  for (const auto& c : chunks)
    out.push_back(static_cast<size_t>(std::count(c.begin(), c.end(), '\n')) + 1);
  return out;
}

std::vector<size_t> lengths(const std::vector<std::string>& chunks) {
  std::vector<size_t> out;
  for (const auto& c : chunks) out.push_back(base::utf::count_code_points(c));
  return out;
}

TEST(SplitQuery, PacksLinesIntoChunksOfTheLongestLength) {
  struct Case {
    const char* name;
    std::string text;
    size_t longest;
    size_t most;
    std::vector<size_t> lengths;
  };
  const std::string jp = repeat("契", 1200);  // three bytes a character: counts are characters
  // In the trimmed case "abc", a line feed and "def" remain, which makes 7. It strips U+3000 and
  // U+00A0 as well as ASCII blanks. Its literal is split before "def" because those letters would
  // otherwise be read as further hex digits of the escape.
  const Case cases[] = {
      {"one long line", std::string(1200, 'x'), 500, 16, {500, 500, 200}},
      {"one long Japanese line", jp, 500, 16, {500, 500, 200}},
      {"exactly the longest", std::string(500, 'x'), 500, 16, {500}},
      {"two lines that just fit",
       std::string(249, 'a') + "\n" + std::string(250, 'b'),
       500,
       16,
       {500}},
      {"two lines one over",
       std::string(250, 'a') + "\n" + std::string(250, 'b'),
       500,
       16,
       {250, 250}},
      {"trimmed, blank lines dropped",
       "  \t abc \xe3\x80\x80\n\n \xe3\x80\x80 \r\n\xc2\xa0"
       "def\n",
       500,
       16,
       {7}},
      {"blank", " \n\t\r\n\xe3\x80\x80\n", 500, 16, {}},
      {"empty", "", 500, 16, {}},
      {"no length", "abc", 0, 16, {}},
      {"no chunks allowed", "abc", 500, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengths(split_query(c.text, c.longest, c.most)), c.lengths);
  }
  EXPECT_EQ(split_query("  abc \xe3\x80\x80\n\n \r\n\xc2\xa0"
                        "def\n",
                        500, 16),
            std::vector<std::string>{"abc\ndef"});

  // k lines of 20 characters take 21k - 1 with their feeds: 23 lines make 482, 24 would make 503,
  // so the first chunk holds 23 and the second the other 17.
  const auto forty = split_query(lines(40, 20), 500, 16);
  EXPECT_EQ(line_counts(forty), (std::vector<size_t>{23, 17}));
  EXPECT_EQ(split_query(lines(40, 20, "\r\n"), 500, 16), forty);
}

TEST(SplitQuery, KeepsChunksSpreadFromTheFirstToTheLast) {
  // 100 lines of 500 characters: one chunk each, line i made of 'a' + i % 26.
  const auto kept = split_query(lines(100, 500), 500, 16);
  // Each index is i * 99 / 15 rounded down, for example 2 * 99 / 15 = 13.2 gives 13.
  const size_t expected[] = {0, 6, 13, 19, 26, 33, 39, 46, 52, 59, 66, 72, 79, 85, 92, 99};
  ASSERT_EQ(kept.size(), 16u);
  for (size_t i = 0; i < 16; ++i) {
    // The letters repeat every 26 lines, so this tells chunks apart only within such a span: 0, 26
    // and 52 are all made of 'a'.
    EXPECT_EQ(kept[i], std::string(500, static_cast<char>('a' + expected[i] % 26))) << i;
  }
  // A limit of 1 keeps the first chunk, a limit of 2 the first and the last.
  EXPECT_EQ(split_query(lines(3, 500), 500, 1), std::vector<std::string>{std::string(500, 'a')});
  EXPECT_EQ(split_query(lines(3, 500), 500, 2),
            (std::vector<std::string>{std::string(500, 'a'), std::string(500, 'c')}));
}

// The ids differ only in their last byte, so they sort by the number given; the tie checks below
// depend on it.
base::Uuid id(uint8_t last) {
  base::Uuid u;
  u.bytes[15] = last;
  return u;
}

TEST(Aggregate, ScoresBySemanticMatchesOverAllQueryChunks) {
  const base::Uuid a = id(1), b = id(2), c = id(3), d = id(4);
  // Four query chunks. a: semantic hits in two (0.8, then 0.6 and 0.5 in the same chunk).
  // b: keyword hits in every chunk. c and d: one hit each of 0.4, tied.
  const std::vector<std::vector<QueryHit>> lists = {
      {{"b0", std::nullopt, b}, {"a0", 0.8f, a}, {"d0", 0.4f, d}},
      {{"b1", std::nullopt, b}, {"a1", 0.6f, a}, {"a1'", 0.5f, a}},
      {{"b2", std::nullopt, b}, {"c2", 0.4f, c}},
      {{"b3", std::nullopt, b}},
  };
  const auto out = aggregate(lists);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].source_id, a);
  // (0.8 + 0.6) / 4; the 0.5 shares its chunk with the 0.6 and is not added.
  EXPECT_FLOAT_EQ(out[0].score, 0.35f);
  EXPECT_EQ(out[0].matched_chunks, 2u);
  EXPECT_EQ(out[0].best_semantic, 0.8f);
  EXPECT_EQ(out[0].snippet(), "a0");
  // Ties by matched chunks, then by source id.
  EXPECT_EQ(out[1].source_id, c);
  // d appears in the lists before c, so this order comes from the ids and not from the order of
  // arrival. Both score 0.4 / 4 = 0.1.
  EXPECT_EQ(out[2].source_id, d);
  EXPECT_FLOAT_EQ(out[1].score, 0.1f);
  EXPECT_EQ(out[3].source_id, b);
  EXPECT_EQ(out[3].score, 0.0f);
  // Matching all four chunks does not lift b above the others, as the score is compared first.
  EXPECT_EQ(out[3].matched_chunks, 4u);
  EXPECT_EQ(out[3].best_semantic, std::nullopt);
  EXPECT_EQ(out[3].snippet(), "b0");
}

TEST(Aggregate, ClampsScoresAndKeepsTheFirstOfEqualOnes) {
  const base::Uuid a = id(9), b = id(7);
  // -0.5 counts as 0 and 1.5 as 1, so b scores (1 + 0) / 2 = 0.5 and a (0 + 0.3) / 2 = 0.15. The
  // NaN hit adds no score but still makes the second chunk a match for b.
  const auto out = aggregate({
      {{"a-low", -0.5f, a}, {"b-high", 1.5f, b}},
      {{"a-first", 0.3f, a}, {"a-equal", 0.3f, a}, {"b-nan", std::nanf(""), b}},
  });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].source_id, b);
  EXPECT_EQ(out[0].score, 0.5f);
  EXPECT_EQ(out[0].best_semantic, 1.0f);
  EXPECT_EQ(out[0].matched_chunks, 2u);
  EXPECT_EQ(out[1].source_id, a);
  EXPECT_FLOAT_EQ(out[1].score, 0.15f);
  EXPECT_EQ(out[1].best_semantic, 0.3f);
  EXPECT_EQ(out[1].snippet(), "a-first");
  EXPECT_TRUE(aggregate({}).empty());
  // Lists without hits produce no entries, since a source exists only through a hit.
  EXPECT_TRUE(aggregate({{}, {}}).empty());
}

// Documents of equal score and matched chunks come by their local path, those without one last
// by source id: an order that a new index of the same files keeps.
TEST(Rank, TiesByLocalPathThenSourceId) {
  // matched_chunks is the same for all, so only score, path and id can decide.
  auto doc = [](uint8_t n, float score, std::optional<std::string> path) {
    SourceAggregate a;
    a.source_id = id(n);
    a.score = score;
    a.matched_chunks = 1;
    if (path) a.local_path = *path;
    return a;
  };
  std::vector<SourceAggregate> docs = {
      doc(1, 0.5f, "/docs/c/lease.txt"), doc(2, 0.5f, std::nullopt),
      doc(3, 0.5f, "/docs/a/lease.txt"), doc(4, 0.9f, "/docs/z.txt"),
      doc(5, 0.5f, "/docs/b/lease.txt"), doc(0, 0.5f, std::nullopt)};
  rank(docs);
  std::vector<uint8_t> order;
  for (const SourceAggregate& a : docs) order.push_back(a.source_id.bytes[15]);
  // Document 4 leads by score although its path sorts last. Then come folders a, b and c as 3, 5
  // and 1, and the two without a path by id, 0 before 2, against their input order.
  EXPECT_EQ(order, (std::vector<uint8_t>{4, 3, 5, 1, 0, 2}));
}

TEST(SamePath, FoldsLetterCaseOnly) {
  struct Case {
    std::optional<fs::path> a, b;
    bool same;
  };
  // Beyond letter case, including non-ASCII letters, any difference in the text counts: the kind
  // of separator, a "." component or a trailing slash.
  const Case cases[] = {
      {fs::path("/Docs/Contract.DOCX"), fs::path("/docs/contract.docx"), true},
      {fs::path("/docs/ÄNDERUNG.md"), fs::path("/docs/änderung.md"), true},
      {fs::path("C:\\Docs\\a.txt"), fs::path("C:/Docs/a.txt"), false},
      {fs::path("/docs/./a.txt"), fs::path("/docs/a.txt"), false},
      {fs::path("/docs/"), fs::path("/docs"), false},
      {fs::path("/docs/a.txt"), std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.a ? c.a->string() : "none") + " / " + (c.b ? c.b->string() : "none"));
    EXPECT_EQ(same_path(c.a, c.b), c.same);
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(same_path(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace doc_similarity::similar_docs
