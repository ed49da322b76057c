// The promises every ChunkStore keeps, as one typed GoogleTest suite. A test file instantiates it
// with a maker type whose open(dim) returns a new, empty store:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Memory, StoreContract, ::testing::Types<MemoryMaker>);
// Include from one test file per executable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>

#include "base/testing/run.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::store_core::testing {

// Runs one store operation to its end on a private io_context.
using base::testing::run;

template <class T>
T ok(base::expected<T, core::Error> r) {
  // Throwing ends the test from inside any expression or helper, where ASSERT macros need a
  // function returning void; GoogleTest reports the exception as a failure.
  if (!r) throw std::runtime_error("store failed: " + r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// upsert_chunks over owned lists.
inline base::expected<void, core::Error> upsert(ChunkStore& store, base::Uuid notebook,
                                                const std::vector<core::Chunk>& chunks,
                                                const std::vector<Embedding>& vectors) {
  // Hands back the result unopened, where put would throw, so that a caller can look at the error.
  return run(store.upsert_chunks(notebook, chunks, vectors));
}

// A UUID whose bytes are zero but the first two: ids made so sort by (kind, n).
inline base::Uuid id(uint8_t kind, uint8_t n) {
  base::Uuid u;
  u.bytes[0] = kind;
  u.bytes[1] = n;
  return u;
}
// The three kinds differ in their first byte, so a chunk, a source and a notebook with the same n
// never share an id, and none of them is nil.
inline base::Uuid chunk_id(uint8_t n) { return id(0xC0, n); }
inline base::Uuid source_id(uint8_t n) { return id(0x50, n); }
inline base::Uuid notebook_id(uint8_t n) { return id(0xB0, n); }

// n and source are turned into ids by the helpers above; page, bbox and summary keep the defaults
// of core::Chunk.
inline core::Chunk chunk(uint8_t n, uint8_t source, uint32_t ord, std::string text,
                         std::vector<std::string> headings = {}) {
  core::Chunk c;
  c.id = chunk_id(n);
  c.source_id = source_id(source);
  c.ord = ord;
  c.text = std::move(text);
  c.heading_path = std::move(headings);
  return c;
}

// Unit vectors along one axis, so that cosine and Euclidean nearness agree.
inline Embedding axis(size_t i, size_t dim = 4) {
  Embedding v(dim, 0.0f);
  // The index wraps at dim: with dim 4, axis(4) equals axis(0), so positions four apart get the
  // same direction.
  v[i % dim] = 1.0f;
  return v;
}

template <class T>
std::vector<base::Uuid> ids_of(const std::vector<T>& items) {
  std::vector<base::Uuid> ids;
  for (const T& item : items) {
    // The result types keep the chunk's id in different places; anything other than the two named
    // here must have a member id of its own.
    if constexpr (std::is_same_v<T, ScoredChunk>) {
      ids.push_back(item.chunk.id);
    } else if constexpr (std::is_same_v<T, CaptionItem>) {
      ids.push_back(item.chunk_id);
    } else {
      ids.push_back(item.id);
    }
  }
  return ids;
}

// Works on its own copy; the tests use it where they check which ids came back but not in what
// order.
template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Gives each test a new, empty store of dimension kDim, since GoogleTest builds a new fixture per
// test. Tests fill it through put, which turns a failed write into an exception, then call the
// store through run and ok.
template <class Maker>
class StoreContract : public ::testing::Test {
 protected:
  static constexpr size_t kDim = 4;

  void put(base::Uuid notebook, const std::vector<core::Chunk>& chunks,
           std::vector<Embedding> vectors = {}) {
    // Without vectors, chunk i gets axis(i), enough for tests that do not look at nearness. A list
    // that is given goes through unchanged, so its length must match that of chunks or the write
    // fails and ok throws.
    if (vectors.empty()) {
      for (size_t i = 0; i < chunks.size(); ++i) vectors.push_back(axis(i));
    }
    ok(run(store->upsert_chunks(notebook, chunks, vectors)));
  }

  // Must stay declared before store, whose initializer calls maker.open; members are destroyed in
  // reverse, so the maker also outlives the fixture's hold on the store.
  Maker maker;
  std::shared_ptr<ChunkStore> store = maker.open(kDim);
};

TYPED_TEST_SUITE_P(StoreContract);

TYPED_TEST_P(StoreContract, CountsAndDeletesBySourceAndNotebook) {
  // The this-> is required: the fixture is a dependent base class here, so its members are not
  // found by plain name.
  auto& s = *this->store;
  const base::Uuid a = notebook_id(1), b = notebook_id(2), c = notebook_id(3);
  this->put(a, {chunk(1, 1, 0, "one"), chunk(3, 2, 0, "three")});
  this->put(b, {chunk(2, 1, 1, "two")});
  // Nil is a notebook like any other, holding one chunk here; only nullopt means all notebooks.
  this->put(base::Uuid::nil(), {chunk(4, 3, 0, "four")});

  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 4u);
  EXPECT_EQ(ok(run(s.count_chunks(a))), 2u);
  EXPECT_EQ(ok(run(s.count_chunks(b))), 1u);
  EXPECT_EQ(ok(run(s.count_chunks(base::Uuid::nil()))), 1u);
  EXPECT_EQ(ok(run(s.count_chunks(c))), 0u);
  // Source 1 has chunks in both a and b but counts once: sources 1, 2 and 3 make three, not four.
  EXPECT_EQ(ok(run(s.count_sources(std::nullopt))), 3u);
  EXPECT_EQ(ok(run(s.count_sources(a))), 2u);
  EXPECT_EQ(ok(run(s.count_sources(c))), 0u);
  EXPECT_EQ(ok(run(s.count_by_source(source_id(1)))), 2u);

  // Deleting an unknown source or notebook is no error: it reports 0 and leaves the count as it
  // was.
  EXPECT_EQ(ok(run(s.delete_by_source(source_id(9)))), 0u);
  EXPECT_EQ(ok(run(s.delete_by_notebook(c))), 0u);
  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 4u);

  EXPECT_EQ(ok(run(s.delete_by_source(source_id(1)))), 2u);  // from both notebooks
  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 2u);
  EXPECT_EQ(ok(run(s.count_chunks(a))), 1u);
  EXPECT_EQ(ok(run(s.count_chunks(b))), 0u);
  // Chunk 1 went with source 1, so only chunk 3 is left in a to delete.
  EXPECT_EQ(ok(run(s.delete_by_notebook(a))), 1u);
  EXPECT_EQ(ok(run(s.count_by_source(source_id(2)))), 0u);
  EXPECT_EQ(ok(run(s.count_sources(std::nullopt))), 1u);
  // Asking for all four ids shows which record survived, not just how many: chunk 4, in the nil
  // notebook.
  const std::vector<base::Uuid> left = {chunk_id(1), chunk_id(2), chunk_id(3), chunk_id(4)};
  EXPECT_EQ(ids_of(ok(run(s.get_chunks(left)))), std::vector<base::Uuid>{chunk_id(4)});
}

TYPED_TEST_P(StoreContract, ScopeCoversSearchesAndListings) {
  auto& s = *this->store;
  const base::Uuid a = notebook_id(1), b = notebook_id(2);
  const std::vector<std::string> path = {"第1章", "第2条"};
  // One text serves each listing: the bracketed head gives the caption, the quoted word before という
  // gives the defined term, and alpha gives the keyword. All chunks share it, so only the notebook
  // can tell their results apart.
  const std::string text = "(目的)alpha 「甲」という";
  this->put(a, {chunk(1, 1, 0, text, path), chunk(2, 1, 1, text, path)}, {axis(0), axis(1)});
  this->put(b, {chunk(3, 2, 0, text, path)}, {axis(0)});
  const std::vector<base::Uuid> in_a = {chunk_id(1), chunk_id(2)};
  const std::vector<base::Uuid> all = {chunk_id(1), chunk_id(2), chunk_id(3)};

  // The limit of 10 exceeds the three stored chunks, so the scope alone decides what is left out.
  // Chunk 3 has the same vector as chunk 1 and would show up if the scope leaked.
  const auto vector_a = ok(run(s.search_vector(a, axis(0), 10)));
  EXPECT_EQ(sorted(ids_of(vector_a)), in_a);
  EXPECT_EQ(sorted(ids_of(ok(run(s.search_vector(std::nullopt, axis(0), 10))))), all);
  const auto keyword_a = ok(run(s.search_keyword(a, "alpha", 10)));
  EXPECT_EQ(sorted(ids_of(keyword_a)), in_a);
  for (const ScoredChunk& hit : keyword_a) {
    EXPECT_EQ(hit.origin, Origin::Keyword);
    // A keyword hit has no vector similarity to report, so semantic stays unset, unlike in vector
    // hits.
    EXPECT_FALSE(hit.semantic);
  }
  EXPECT_EQ(sorted(ids_of(ok(run(s.search_keyword(std::nullopt, "alpha", 10))))), all);

  const auto captions = ok(run(s.list_captions(a)));
  EXPECT_EQ(sorted(ids_of(captions)), in_a);
  for (const CaptionItem& item : captions) EXPECT_EQ(item.text, "目的");
  const auto paths = ok(run(s.list_heading_paths(a)));
  EXPECT_EQ(sorted(ids_of(paths)), in_a);
  for (const CaptionItem& item : paths) EXPECT_EQ(item.text, "第1章/第2条");
  const auto terms = ok(run(s.list_defined_terms(a)));
  EXPECT_EQ(sorted(ids_of(terms)), in_a);
  for (const CaptionItem& item : terms) EXPECT_EQ(item.text, "甲");
  // Both chunks of a have the same first heading, so sampling takes just the first, although up to
  // five are allowed.
  EXPECT_EQ(ids_of(ok(run(s.sample_per_source(a, 5)))), std::vector<base::Uuid>{chunk_id(1)});
  EXPECT_EQ(ids_of(ok(run(s.list_captions(std::nullopt)))).size(), 3u);

  // A notebook without chunks gives empty results, not errors; the topic sampler has no records to
  // fall back on either.
  const base::Uuid none = notebook_id(9);
  EXPECT_TRUE(ok(run(s.search_vector(none, axis(0), 10))).empty());
  EXPECT_TRUE(ok(run(s.search_keyword(none, "alpha", 10))).empty());
  EXPECT_TRUE(ok(run(s.list_captions(none))).empty());
  EXPECT_TRUE(ok(run(s.list_heading_paths(none))).empty());
  EXPECT_TRUE(ok(run(s.list_defined_terms(none))).empty());
  EXPECT_TRUE(ok(run(s.sample_per_source_topic(none, 5, "alpha"))).empty());
}

TYPED_TEST_P(StoreContract, VectorSearchGivesTheNearestFirst) {
  auto& s = *this->store;
  // Against axis(0) the cosines are about 0.99 for near, 0.5 for mid, 0 for axis(2) and 1 for the
  // exact vector. Euclidean distance ranks them the same way, so the limit of 3 drops chunk 1
  // under both measures.
  const Embedding near = {0.9f, 0.1f, 0.0f, 0.0f}, mid = {0.5f, 0.5f, 0.5f, 0.5f};
  this->put(base::Uuid::nil(),
            {chunk(1, 1, 0, "far"), chunk(2, 1, 1, "near"), chunk(3, 1, 2, "mid"),
             chunk(4, 1, 3, "exact")},
            {axis(2), near, mid, axis(0)});
  const auto hits = ok(run(s.search_vector(base::Uuid::nil(), axis(0), 3)));
  EXPECT_EQ(ids_of(hits), (std::vector<base::Uuid>{chunk_id(4), chunk_id(2), chunk_id(3)}));
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].origin, Origin::Vector);
    ASSERT_TRUE(hits[i].semantic);
    // In a vector hit semantic repeats the score exactly, hence no tolerance.
    EXPECT_EQ(*hits[i].semantic, hits[i].score);
    if (i > 0) {
      EXPECT_LE(hits[i].score, hits[i - 1].score);
    }
  }
  EXPECT_NEAR(hits[0].score, 1.0f, 1e-6f);
  // A limit of zero is a valid request with an empty answer, with or without a notebook.
  EXPECT_TRUE(ok(run(s.search_vector(std::nullopt, axis(0), 0))).empty());
  EXPECT_TRUE(ok(run(s.search_vector(base::Uuid::nil(), axis(0), 0))).empty());
}

TYPED_TEST_P(StoreContract, SourceTextAndChunkRangeInOrdOrder) {
  auto& s = *this->store;
  // Ords at the top of the uint32_t range expose window arithmetic that wraps around.
  const uint32_t top = UINT32_MAX;
  std::vector<core::Chunk> chunks;
  uint8_t n = 1;
  for (uint32_t ord : {5u, 0u, 3u, top, top - 15, 7u, 8u}) {
    chunks.push_back(chunk(n++, 1, ord, "t" + std::to_string(ord)));
  }
  // Ord 4 exists only in source 2, so a range over source 1 that returns it has ignored the
  // source.
  chunks.push_back(chunk(n++, 2, 4, "other source"));
  this->put(notebook_id(1), chunks);

  // The order is by number, not by text, which would put t4294967280 before t5.
  const std::vector<std::string> texts = {"t0", "t3",          "t5",         "t7",
                                          "t8", "t4294967280", "t4294967295"};
  EXPECT_EQ(ok(run(s.source_text(source_id(1)))), texts);
  EXPECT_TRUE(ok(run(s.source_text(source_id(9)))).empty());

  const auto ords = [&](uint32_t center, uint32_t radius) {
    std::vector<uint32_t> out;
    for (const OrdText& p : ok(run(s.chunk_range(source_id(1), center, radius)))) {
      EXPECT_EQ(p.text, "t" + std::to_string(p.ord));
      out.push_back(p.ord);
    }
    return out;
  };
  using Ords = std::vector<uint32_t>;
  // The window includes both ends and stops at zero: 2 - 5 would wrap, so it runs from 0 to 7 and
  // leaves out 8.
  EXPECT_EQ(ords(2, 5), (Ords{0, 3, 5, 7}));
  EXPECT_EQ(ords(3, 0), (Ords{3}));
  EXPECT_EQ(ords(4, 0), (Ords{}));
  // The upper end would be 4294967300, past UINT32_MAX, and must be held at the maximum; wrapped
  // around to 4, it would leave the window empty.
  EXPECT_EQ(ords(top - 5, 10), (Ords{top - 15, top}));
  EXPECT_EQ(ords(0, top), (Ords{0, 3, 5, 7, 8, top - 15, top}));
  EXPECT_TRUE(ok(run(s.chunk_range(source_id(9), 0, 10))).empty());
}

TYPED_TEST_P(StoreContract, GetChunksRoundTripsEveryField) {
  auto& s = *this->store;
  // Quotes, a line break and a trailing backslash break storage that joins or escapes fields
  // carelessly, and the floats of bbox, very small and very large, must come back equal, not
  // merely close.
  core::Chunk full = chunk(1, 1, 7, "本文 \"quoted\"\n二行目", {"第1章 \"総則\"", "第2条\\"});
  full.page = 12;
  full.bbox = std::array<float, 4>{1.5f, -2.25f, 1.5e-7f, 3e20f};
  full.summary = "要約";
  // The counterpart with empty text, no headings and the optional fields untouched: absent values
  // must come back absent.
  const core::Chunk bare = chunk(2, 1, 8, "");
  this->put(notebook_id(1), {full, bare});

  EXPECT_TRUE(ok(run(s.get_chunks({}))).empty());
  const std::vector<base::Uuid> missing = {chunk_id(9)};
  EXPECT_TRUE(ok(run(s.get_chunks(missing))).empty());
  // An unknown id is skipped and an id asked twice comes back once, so four ids give two records.
  // They are sorted before the comparison because the order of the answer is not promised.
  const std::vector<base::Uuid> asked = {chunk_id(2), chunk_id(9), chunk_id(1), chunk_id(2)};
  auto found = ok(run(s.get_chunks(asked)));
  std::sort(found.begin(), found.end(),
            [](const core::Chunk& x, const core::Chunk& y) { return x.id < y.id; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], full);
  EXPECT_EQ(found[1], bare);
}

TYPED_TEST_P(StoreContract, StoringAnIdAgainReplacesTheRecord) {
  auto& s = *this->store;
  this->put(notebook_id(1), {chunk(1, 1, 0, "old words")}, {axis(0)});
  // The same id under another notebook moves the record: notebook 1 ends up empty, and text, ord
  // and vector are all the new ones.
  this->put(notebook_id(2), {chunk(1, 1, 3, "new words")}, {axis(1)});
  // An id given twice within one call is stored once, and the later entry wins.
  this->put(notebook_id(2), {chunk(2, 1, 1, "first"), chunk(2, 1, 2, "second")},
            {axis(2), axis(3)});

  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 2u);
  EXPECT_EQ(ok(run(s.count_chunks(notebook_id(1)))), 0u);
  const std::vector<base::Uuid> ids = {chunk_id(1), chunk_id(2)};
  auto found = ok(run(s.get_chunks(ids)));
  std::sort(found.begin(), found.end(),
            [](const core::Chunk& x, const core::Chunk& y) { return x.id < y.id; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "new words");
  EXPECT_EQ(found[0].ord, 3u);
  EXPECT_EQ(found[1].text, "second");

  // Chunk 1 moved from axis(0) to axis(1). A score near 1 shows the new vector is searched, since
  // the old one is at right angles to the query.
  const auto hits = ok(run(s.search_vector(std::nullopt, axis(1), 1)));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chunk.id, chunk_id(1));
  EXPECT_NEAR(hits[0].score, 1.0f, 1e-6f);
  EXPECT_EQ(ids_of(ok(run(s.search_vector(std::nullopt, axis(3), 1)))),
            std::vector<base::Uuid>{chunk_id(2)});
  // The replaced text must leave the keyword index too, or a search would find a record by words
  // it no longer has.
  EXPECT_EQ(ok(run(s.search_keyword(std::nullopt, "old", 10))).size(), 0u);
  EXPECT_EQ(ok(run(s.search_keyword(std::nullopt, "new", 10))).size(), 1u);
}

TYPED_TEST_P(StoreContract, MismatchedListsStoreNothing) {
  auto& s = *this->store;
  const std::vector<core::Chunk> chunks = {chunk(1, 1, 0, "a"), chunk(2, 1, 1, "b")};
  const std::vector<Embedding> one = {axis(0)};
  // Calls the store directly, because put would throw on the error examined here. The count below
  // shows that not even the first chunk, which has a vector, was stored.
  const auto r = run(s.upsert_chunks(notebook_id(1), chunks, one));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "store: chunks/embeddings length mismatch");
  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 0u);
  // Two empty lists have equal lengths, so this succeeds and stores nothing.
  EXPECT_TRUE(run(s.upsert_chunks(notebook_id(1), {}, {})));
  EXPECT_EQ(ok(run(s.count_chunks(std::nullopt))), 0u);
}

TYPED_TEST_P(StoreContract, SamplesPerSource) {
  auto& s = *this->store;
  // Source 1 is stored first and has the smaller id, so both stores list it first.
  this->put(notebook_id(1),
            {chunk(5, 1, 4, "s1 four", {"C"}), chunk(1, 1, 0, "s1 zero", {"A", "x"}),
             chunk(2, 1, 1, "s1 one", {"A", "y"}), chunk(3, 1, 2, "s1 two", {"B"}),
             chunk(4, 1, 3, "s1 three about the Topic")});
  this->put(notebook_id(1), {chunk(6, 2, 0, "s2 zero"), chunk(7, 2, 1, "s2 one"),
                             chunk(8, 2, 2, "s2 a TOPIC here")});
  // Pairs the source's number, the second byte of its id, with the ord, so one list shows both
  // grouping and order.
  const auto ords = [](const std::vector<core::Chunk>& chunks) {
    std::vector<std::pair<uint8_t, uint32_t>> out;
    for (const core::Chunk& c : chunks) out.emplace_back(c.source_id.bytes[1], c.ord);
    return out;
  };
  using Ords = std::vector<std::pair<uint8_t, uint32_t>>;
  // The limit holds per source, so 2 gives four records. Source 1 yields the first chunks under A
  // and B, in ord order although ord 4 was stored first; source 2 has no headings and yields its
  // first two.
  const Ords by_heading = {{1, 0}, {1, 2}, {2, 0}, {2, 1}};
  EXPECT_EQ(ords(ok(run(s.sample_per_source(std::nullopt, 2)))), by_heading);
  EXPECT_EQ(ords(ok(run(s.sample_per_source_topic(notebook_id(1), 2, " \u3000")))), by_heading);
  EXPECT_EQ(ords(ok(run(s.sample_per_source_topic(std::nullopt, 2, "topic")))),
            (Ords{{1, 3}, {2, 2}}));
  // The fallback is decided per source: heading B matches in source 1, which also hides the b in
  // "about" at ord 3, while source 2 has no b anywhere and is sampled by heading.
  EXPECT_EQ(ords(ok(run(s.sample_per_source_topic(std::nullopt, 5, "b")))),
            (Ords{{1, 2}, {2, 0}, {2, 1}, {2, 2}}));
  // Ord 1 repeats heading A and ord 3 has no heading, so source 1 gives three records even with
  // room for five.
  EXPECT_EQ(ords(ok(run(s.sample_per_source(std::nullopt, 5)))),
            (Ords{{1, 0}, {1, 2}, {1, 4}, {2, 0}, {2, 1}, {2, 2}}));
  EXPECT_TRUE(ok(run(s.sample_per_source(std::nullopt, 0))).empty());
  EXPECT_TRUE(ok(run(s.sample_per_source_topic(std::nullopt, 0, "topic"))).empty());
}

// Each TYPED_TEST_P above must be named here; GoogleTest stops the program when a defined test is
// left out.
REGISTER_TYPED_TEST_SUITE_P(StoreContract, CountsAndDeletesBySourceAndNotebook,
                            ScopeCoversSearchesAndListings, VectorSearchGivesTheNearestFirst,
                            SourceTextAndChunkRangeInOrdOrder, GetChunksRoundTripsEveryField,
                            StoringAnIdAgainReplacesTheRecord, MismatchedListsStoreNothing,
                            SamplesPerSource);

}  // namespace toolkit::store_core::testing
