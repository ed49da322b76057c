/*
 * Runs the shared store contract against the in-memory store, then pins down its own behaviour:
 * the order of records after replacement and deletion, substring matching, prefix cosine with NaN,
 * and the cut of the defined-term preview. The fixture gives each test a fresh store, fills it
 * under the nil notebook and reads the record order back through get_chunks.
 */
#include "toolkit/store_memory/memory_store.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/store_core/store_contract.hpp"

namespace toolkit::store_memory {
namespace {

using namespace store_core::testing;
using store_core::Embedding;

struct MemoryMaker {
  // Each call gives a new, empty store; the argument has no effect on it.
  std::shared_ptr<store_core::ChunkStore> open(size_t) { return std::make_shared<MemoryStore>(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, StoreContract, ::testing::Types<MemoryMaker>);

class MemoryStoreTest : public ::testing::Test {
 protected:
  void put(const std::vector<core::Chunk>& chunks, std::vector<Embedding> vectors = {}) {
    // Chunks without a vector of their own get axis(0), which keeps the two lists equal in length
    // as upsert_chunks demands.
    vectors.resize(chunks.size(), axis(0));
    ok(run(store.upsert_chunks(base::Uuid::nil(), chunks, vectors)));
  }
  // The store answers in storage order whatever the order of the ids asked for, so the result
  // shows where records stand. The ids asked for are those numbered 0 to 15; a chunk numbered
  // higher would be left out.
  std::vector<base::Uuid> storage_order() {
    std::vector<base::Uuid> all;
    for (uint8_t n = 0; n < 16; ++n) all.push_back(chunk_id(n));
    return ids_of(ok(run(store.get_chunks(all))));
  }
  MemoryStore store;
};

TEST_F(MemoryStoreTest, KeywordSearchIsALowerCasedSubstringTest) {
  put({chunk(1, 1, 0, "Alpha beta"), chunk(2, 1, 1, " gamma"), chunk(3, 1, 2, "ALPHA"),
       chunk(4, 1, 3, "ΟΔΟΣ")});
  using Ids = std::vector<base::Uuid>;
  struct Row {
    std::string_view query;
    uint64_t k;
    Ids expected;
  };
  // The empty query matches every text, so its limit of 2 alone decides the hits. In " alpha" the
  // leading space counts, and no text has one before that word.
  const Row rows[] = {
      {"ALPHA", 10, {chunk_id(1), chunk_id(3)}},
      {"alpha", 1, {chunk_id(1)}},
      {" gamma", 10, {chunk_id(2)}},
      {" alpha", 10, {}},
      {"οδος", 10, {chunk_id(4)}},
      {"", 2, {chunk_id(1), chunk_id(2)}},
      {"alpha", 0, {}},
  };
  for (const Row& r : rows) {
    const auto hits = ok(run(store.search_keyword(std::nullopt, r.query, r.k)));
    EXPECT_EQ(ids_of(hits), r.expected) << r.query;
    for (const auto& hit : hits) EXPECT_EQ(hit.score, 1.0f);
  }
}

TEST_F(MemoryStoreTest, CaptionIsTheTextOfALeadingParenthesis) {
  put({chunk(1, 1, 0, "\n(word)rest"), chunk(2, 1, 1, "()"), chunk(3, 1, 2, "(open"),
       chunk(4, 1, 3, "（全角）"), chunk(5, 1, 4, "(平成二十年条例第五号・一部改正)(目的)"),
       chunk(6, 1, 5, "x (y)"), chunk(7, 1, 6, "( 余白 )")});
  // Chunk 3 is never closed, chunk 4 has full-width parentheses and chunk 6 does not open with
  // one, so these give no item.
  const std::vector<store_core::CaptionItem> expected = {
      {chunk_id(1), "word"},
      {chunk_id(2), ""},
      {chunk_id(5), "平成二十年条例第五号・一部改正"},
      {chunk_id(7), " 余白 "},
  };
  EXPECT_EQ(ok(run(store.list_captions(std::nullopt))), expected);
}

TEST_F(MemoryStoreTest, DeletionMovesTheLastRecordIntoTheGap) {
  put({chunk(1, 1, 0, "a"), chunk(2, 2, 0, "b"), chunk(3, 1, 1, "c"), chunk(4, 3, 0, "d")});
  EXPECT_EQ(ok(run(store.delete_by_source(source_id(1)))), 2u);
  // Removing chunk 1 puts chunk 4 in slot 0, giving 4, 2, 3; chunk 3 is then last and is just
  // dropped.
  EXPECT_EQ(storage_order(), (std::vector<base::Uuid>{chunk_id(4), chunk_id(2)}));
  // The moved record is still found by id, and replaced where it now stands.
  put({chunk(4, 3, 0, "d2"), chunk(5, 3, 1, "e")});
  EXPECT_EQ(storage_order(), (std::vector<base::Uuid>{chunk_id(4), chunk_id(2), chunk_id(5)}));
  EXPECT_EQ(ok(run(store.count_chunks(std::nullopt))), 3u);
}

TEST_F(MemoryStoreTest, ReplacementKeepsThePosition) {
  put({chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b"), chunk(3, 1, 2, "c")});
  put({chunk(2, 1, 1, "b2")});
  EXPECT_EQ(storage_order(), (std::vector<base::Uuid>{chunk_id(1), chunk_id(2), chunk_id(3)}));
  EXPECT_EQ(ok(run(store.source_text(source_id(1)))), (std::vector<std::string>{"a", "b2", "c"}));
}

TEST_F(MemoryStoreTest, CosineScores) {
  const float nan = std::nanf("");
  put({chunk(1, 1, 0, "zero"), chunk(2, 1, 1, "long"), chunk(3, 1, 2, "nan"),
       chunk(4, 1, 3, "half"), chunk(5, 1, 4, "nan too"), chunk(6, 1, 5, "empty")},
      {{0, 0, 0}, {1, 0, 0, 5, 5}, {nan, 1, 0}, {1, 1, 0}, {0, nan, 0}, {}});
  // Chunk 4 gives 2 / (2 * sqrt 2), about 0.707. Chunk 5 scores NaN although the query is 0 where
  // its NaN stands, because 0 times NaN is NaN.
  const auto hits = ok(run(store.search_vector(std::nullopt, std::vector<float>{2, 0, 0}, 10)));
  ASSERT_EQ(hits.size(), 6u);
  // Prefix cosine: the fifth component is ignored. Zeros and the empty vector score 0; NaN last.
  EXPECT_EQ(ids_of(hits), (std::vector<base::Uuid>{chunk_id(2), chunk_id(4), chunk_id(1),
                                                   chunk_id(6), chunk_id(3), chunk_id(5)}));
  EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
  EXPECT_FLOAT_EQ(hits[1].score, 1.0f / std::sqrt(2.0f));
  EXPECT_EQ(hits[2].score, 0.0f);
  EXPECT_EQ(hits[3].score, 0.0f);
  EXPECT_TRUE(std::isnan(hits[4].score));

  // With no common prefix even the vectors holding NaN score 0, so storage order stands and the
  // limit keeps the first three.
  const auto empty_query = ok(run(store.search_vector(std::nullopt, std::vector<float>{}, 3)));
  EXPECT_EQ(ids_of(empty_query), (std::vector<base::Uuid>{chunk_id(1), chunk_id(2), chunk_id(3)}));
  for (const auto& hit : empty_query) EXPECT_EQ(hit.score, 0.0f);
}

TEST_F(MemoryStoreTest, DefinedTermsInTheFirst400Characters) {
  const std::string pad(398, 'x');
  // After 398 letters the preview has room for the opening bracket and the term but not the
  // closing bracket, so chunk 2 gives nothing. The term repeated in chunk 1 is listed once.
  put({chunk(1, 1, 0, "「甲」という「乙」をいう「甲」という"),
       chunk(2, 1, 1, pad + "「丙」という")});
  const std::vector<store_core::CaptionItem> expected = {{chunk_id(1), "甲"}, {chunk_id(1), "乙"}};
  EXPECT_EQ(ok(run(store.list_defined_terms(std::nullopt))), expected);
}

}  // namespace
}  // namespace toolkit::store_memory
