// The chunk store interface: chunks of indexed documents with one embedding vector each, kept
// under a notebook id, found by vector and by keyword, and read back for the answering pipeline.
// Implementations are shared between threads and tasks; every operation may run concurrently
// with any other. Arguments are borrowed until the returned awaitable completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "base/uuid.hpp"
#include "toolkit/core/chunk.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/store_core/uuid_hash.hpp"

namespace toolkit::store_core {

template <class T>
using StoreResult = boost::asio::awaitable<base::expected<T, core::Error>>;

using Embedding = std::vector<float>;
// Absent: every record of the store; present: the records stored under that notebook id.
using NotebookScope = std::optional<base::Uuid>;

// Where a retrieval hit came from; only the pipeline's fusion sets Fused.
enum class Origin : uint8_t { Vector = 0, Keyword = 1, Fused = 2 };

struct ScoredChunk {
  core::Chunk chunk;
  std::optional<float> semantic;  // the vector similarity, on vector hits
  float score = 0;                // higher is better within one list
  Origin origin = Origin::Vector;
};

// What the ranking reads of a chunk's text before the hits it returns are read whole.
struct TextTraits {
  bool low_content = false;
  std::optional<std::string> caption;      // of the whole text
  std::vector<std::string> defined_terms;  // of the whole text
  friend bool operator==(const TextTraits&, const TextTraits&) = default;
};

// Hits whose rows were read only in part, with `traits` lined up with them: a hit with traits has
// a chunk of its id and source id alone; a hit without has its chunk whole.
struct LightHits {
  std::vector<ScoredChunk> hits;
  std::vector<std::optional<TextTraits>> traits;
};

// A chunk id with a caption, a joined heading path or a defined term.
struct CaptionItem {
  base::Uuid chunk_id;
  std::string text;
  friend bool operator==(const CaptionItem&, const CaptionItem&) = default;
};

// An item of the three listings with its record's source and place: items of records listed
// later have larger places, and a record stored afterwards gets a place above every record
// there is.
struct PlacedItem {
  int64_t place = 0;
  base::Uuid source_id;
  CaptionItem item;
};
// list_captions, list_heading_paths and list_defined_terms read at once, each in place order.
struct PlacedItems {
  std::vector<PlacedItem> captions;
  std::vector<PlacedItem> heading_paths;
  std::vector<PlacedItem> defined_terms;
};

struct OrdText {
  uint32_t ord = 0;
  std::string text;
  friend bool operator==(const OrdText&, const OrdText&) = default;
};

class ChunkStore {
 public:
  virtual ~ChunkStore() = default;

  // Stores each chunk with the vector at the same position under `notebook_id`; a stored id is
  // replaced. Lists of different lengths fail with "chunks/embeddings length mismatch".
  virtual StoreResult<void> upsert_chunks(base::Uuid notebook_id,
                                          std::span<const core::Chunk> chunks,
                                          std::span<const Embedding> embeddings) = 0;
  // At most k records of the scope nearest to `query`, best first.
  virtual StoreResult<std::vector<ScoredChunk>> search_vector(NotebookScope notebook_id,
                                                              std::span<const float> query,
                                                              uint64_t k) = 0;
  // At most k records of the scope that match `query`, best first.
  virtual StoreResult<std::vector<ScoredChunk>> search_keyword(NotebookScope notebook_id,
                                                               std::string_view query,
                                                               uint64_t k) = 0;
  // The hits of search_vector and search_keyword, the same in the same order with the same
  // scores, rows read in part; nullopt from a store that reads them whole only.
  virtual StoreResult<std::optional<LightHits>> search_vector_light(NotebookScope notebook_id,
                                                                    std::span<const float> query,
                                                                    uint64_t k);
  virtual StoreResult<std::optional<LightHits>> search_keyword_light(NotebookScope notebook_id,
                                                                     std::string_view query,
                                                                     uint64_t k);
  // A hint that searches of these vectors follow: a store may measure them against its vectors
  // in one pass now, for the searches to use. Never changes an answer; nothing by default.
  virtual StoreResult<void> prepare_vector_queries(std::span<const Embedding> queries) {
    (void)queries;
    co_return base::expected<void, core::Error>{};
  }
  // The number of records removed, from every notebook.
  virtual StoreResult<uint64_t> delete_by_source(base::Uuid source_id) = 0;
  virtual StoreResult<uint64_t> delete_by_notebook(base::Uuid notebook_id) = 0;
  // delete_by_source for each source, as one write where the store can: the number removed.
  virtual StoreResult<uint64_t> delete_by_sources(std::span<const base::Uuid> source_ids) {
    uint64_t removed = 0;
    for (const base::Uuid& id : source_ids) {
      auto done = co_await delete_by_source(id);
      if (!done) co_return base::unexpected(done.error());
      removed += *done;
    }
    co_return removed;
  }
  virtual StoreResult<uint64_t> count_by_source(base::Uuid source_id) = 0;
  // The texts of the source's records in ascending ord.
  virtual StoreResult<std::vector<std::string>> source_text(base::Uuid source_id) = 0;
  // The source's records with ord in [center - radius, center + radius], clamped to the u32
  // range, in ascending ord.
  virtual StoreResult<std::vector<OrdText>> chunk_range(base::Uuid source_id, uint32_t center,
                                                        uint32_t radius) = 0;
  // Up to `per_source` records of every source of the scope (sample_by_heading), source after
  // source.
  virtual StoreResult<std::vector<core::Chunk>> sample_per_source(NotebookScope notebook_id,
                                                                  uint64_t per_source) = 0;
  // The same chosen by sample_by_topic.
  virtual StoreResult<std::vector<core::Chunk>> sample_per_source_topic(NotebookScope notebook_id,
                                                                        uint64_t per_source,
                                                                        std::string_view topic) = 0;
  virtual StoreResult<std::vector<CaptionItem>> list_captions(NotebookScope notebook_id) = 0;
  // The stored records among `ids`, in the store's own order.
  virtual StoreResult<std::vector<core::Chunk>> get_chunks(std::span<const base::Uuid> ids) = 0;
  // The records of `ids` as get_chunks reads them, in the order of `ids`; none for an id that
  // no record has.
  virtual StoreResult<std::vector<std::optional<core::Chunk>>> chunks_by_id(
      std::span<const base::Uuid> ids);
  // Heading paths joined with "/", for records that have one.
  virtual StoreResult<std::vector<CaptionItem>> list_heading_paths(NotebookScope notebook_id) = 0;
  // One item per term defined in the first 400 characters of each record.
  virtual StoreResult<std::vector<CaptionItem>> list_defined_terms(NotebookScope notebook_id) = 0;
  // The three listings with places, of the scope's records or, with `sources`, of theirs only;
  // nullopt from a store that keeps no places.
  virtual StoreResult<std::optional<PlacedItems>> list_placed_items(
      NotebookScope notebook_id, std::optional<std::vector<base::Uuid>> sources) {
    (void)notebook_id;
    (void)sources;
    co_return std::nullopt;
  }
  virtual StoreResult<uint64_t> count_chunks(NotebookScope notebook_id) = 0;
  virtual StoreResult<uint64_t> count_sources(NotebookScope notebook_id) = 0;

  // The bookkeeping of unfinished ingestions, in stores that outlive the process. A source marked
  // open is recorded in the same transaction as its first chunks and stays listed by
  // open_sources until it is settled or deleted, so what an interrupted ingestion stored can be
  // found afterwards. A settling is written with the store's next write. A store that keeps
  // nothing across a restart records nothing.
  virtual void mark_open(base::Uuid source_id) { (void)source_id; }
  virtual void settle(base::Uuid source_id) { (void)source_id; }
  // Writes the settlings still waiting for a write; called at the end of a run.
  virtual StoreResult<void> write_settled() { co_return base::expected<void, core::Error>{}; }
  // The sources marked open and neither settled nor deleted since, in no particular order.
  virtual StoreResult<std::vector<base::Uuid>> open_sources() {
    co_return std::vector<base::Uuid>{};
  }
  // Every source id that has records, in no particular order; none from a store that cannot
  // list them.
  virtual StoreResult<std::vector<base::Uuid>> source_ids() { co_return std::vector<base::Uuid>{}; }
  // After a run of writes has ended: what a store keeps beside its file to open fast (views
  // derived from its records) brought up to date with them, so that the next opening after a
  // normal stop does not work it out again. Nothing when nothing changed; nothing by default.
  virtual StoreResult<void> save_views() { co_return base::expected<void, core::Error>{}; }
  // Reads every page of a store kept in a file and fails when they do not hold together, with a
  // text that store_fault takes for damage; a store in memory is always whole. Once the pages
  // were found whole, a store may skip the reading until its file changes other than by its own
  // writes (another process's, or a write that is not the store's).
  virtual StoreResult<void> check_integrity() { co_return base::expected<void, core::Error>{}; }
};

// The lower and upper ord of chunk_range, clamped instead of wrapping.
inline uint32_t range_low(uint32_t center, uint32_t radius) {
  return radius > center ? 0 : center - radius;
}
inline uint32_t range_high(uint32_t center, uint32_t radius) {
  return radius > UINT32_MAX - center ? UINT32_MAX : center + radius;
}

// The elements of a heading path joined with "/".
std::string join_heading_path(std::span<const std::string> path);

}  // namespace toolkit::store_core
