// The database work of each store operation, run on a blocking-pool thread with the connection's
// mutex held. Inputs are the owned copies the calling task made.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"
#include "toolkit/store_sqlite/keyword_view.hpp"
#include "toolkit/store_sqlite/row_facts.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"
#include "toolkit/store_sqlite/vector_view.hpp"

namespace toolkit::store_sqlite {

template <class T>
using Outcome = base::expected<T, core::Error>;
using NotebookText = std::optional<std::string>;

// Sources marked open that the next write transaction records, and settled ones whose record it
// removes.
struct OpenMarks {
  std::mutex mutex;
  std::unordered_set<std::string> opening;
  std::vector<std::string> settling;
};

// Creates or migrates the schema for vectors of `dim` floats.
Outcome<void> init_schema(sqlite::Connection& connection, size_t dim);

// The writes bring the views in step once they have committed.
struct Views {
  KeywordView& keyword;
  VectorView& vector;
  RowFacts& facts;
};
Outcome<void> upsert_chunks_blocking(sqlite::Connection& connection, Views views,
                                     const std::string& notebook_id,
                                     std::span<const core::Chunk> chunks,
                                     std::span<const store_core::Embedding> embeddings,
                                     std::span<const std::string> keyword_texts, size_t dim,
                                     OpenMarks& marks);
Outcome<uint64_t> delete_by_source_blocking(sqlite::Connection& connection, Views views,
                                            const std::string& source_id, OpenMarks& marks);
// One transaction that writes the waiting settlings.
Outcome<void> write_settled_blocking(sqlite::Connection& connection, OpenMarks& marks);
// Every listed source's rows in one transaction.
Outcome<uint64_t> delete_by_sources_blocking(sqlite::Connection& connection, Views views,
                                             std::span<const std::string> source_ids,
                                             OpenMarks& marks);
// The source ids of the query's first column; rows that are no UUID are passed over.
// "PRAGMA quick_check": "integrity: database disk image is malformed: " and its first finding
// when the pages do not hold together. Skipped while the pages were found whole since the file
// last changed other than by this connection's own commits.
Outcome<void> check_integrity_blocking(sqlite::Connection& connection);
Outcome<std::vector<base::Uuid>> source_list_blocking(sqlite::Connection& connection,
                                                      const char* sql);
Outcome<uint64_t> delete_by_notebook_blocking(sqlite::Connection& connection, Views views,
                                              const std::string& notebook_id);
Outcome<uint64_t> count_by_source_blocking(sqlite::Connection& connection,
                                           const std::string& source_id);
Outcome<uint64_t> count_chunks_blocking(sqlite::Connection& connection,
                                        const NotebookText& notebook_id);
Outcome<uint64_t> count_sources_blocking(sqlite::Connection& connection,
                                         const NotebookText& notebook_id);

// How many candidates to ask an index for, and how many hits to keep.
struct SearchPlan {
  NotebookText notebook_id;
  uint64_t candidates = 0;
  uint64_t limit = 0;
};
// The vector table answers at most this many neighbours per query; more come from a full scan.
inline constexpr uint64_t kMaxKnn = 4096;

// The nearest of `view`, or of the vector table when the view cannot be read.
Outcome<std::vector<store_core::ScoredChunk>> search_vector_blocking(sqlite::Connection& connection,
                                                                     VectorView& view,
                                                                     std::span<const float> query,
                                                                     const SearchPlan& plan);
// The view's distances to each of `queries` for the next searches of them (a hint: a view that
// cannot be read leaves the searches to scan).
Outcome<void> prepare_vector_queries_blocking(sqlite::Connection& connection, VectorView& view,
                                              std::span<const std::vector<float>> queries);
// The keyword hits of the phrases (the tokens without their double quotes): ranked by `view`
// when it can, otherwise by FTS5 with their OR expression; equal bm25 values by rowid.
Outcome<std::vector<store_core::ScoredChunk>> search_keyword_blocking(
    sqlite::Connection& connection, KeywordView& view, const QueryPhrases& phrases,
    const SearchPlan& plan);

// The same hits with rows read in part; nullopt when the views or the row facts cannot answer.
Outcome<std::optional<store_core::LightHits>> search_vector_light_blocking(
    sqlite::Connection& connection, Views views, std::span<const float> query,
    const SearchPlan& plan);
Outcome<std::optional<store_core::LightHits>> search_keyword_light_blocking(
    sqlite::Connection& connection, Views views, const QueryPhrases& phrases,
    const SearchPlan& plan);

// Before a write: the views not built read from their files where these describe the database
// as it is, so that the write keeps them in step instead of leaving them to be worked out of the
// tables afterwards.
void load_view_files(const sqlite::Connection& connection, Views views);
// The views' files written again when the chunks changed since `saved_generation` (the
// generation at opening or at the last save): views not built are built, each writing its file.
Outcome<void> save_views_blocking(sqlite::Connection& connection, Views views,
                                  std::optional<int64_t>& saved_generation);

// get_chunks in the order of `ids`, by the rowids of the row facts where they are known.
Outcome<std::vector<std::optional<core::Chunk>>> chunks_by_id_blocking(
    sqlite::Connection& connection, Views views, std::span<const base::Uuid> ids);

Outcome<std::vector<std::string>> source_text_blocking(sqlite::Connection& connection,
                                                       const std::string& source_id);
Outcome<std::vector<store_core::OrdText>> chunk_range_blocking(sqlite::Connection& connection,
                                                               const std::string& source_id,
                                                               uint32_t low, uint32_t high);
Outcome<std::vector<store_core::CaptionItem>> list_captions_blocking(
    sqlite::Connection& connection, const NotebookText& notebook_id);
Outcome<std::vector<store_core::CaptionItem>> list_heading_paths_blocking(
    sqlite::Connection& connection, const NotebookText& notebook_id);
Outcome<std::vector<store_core::CaptionItem>> list_defined_terms_blocking(
    sqlite::Connection& connection, const NotebookText& notebook_id);
Outcome<store_core::PlacedItems> list_placed_items_blocking(
    sqlite::Connection& connection, const NotebookText& notebook_id,
    const std::optional<std::vector<std::string>>& sources);
Outcome<std::vector<core::Chunk>> get_chunks_blocking(sqlite::Connection& connection,
                                                      std::span<const std::string> ids);
Outcome<std::vector<core::Chunk>> sample_per_source_topic_blocking(sqlite::Connection& connection,
                                                                   const NotebookText& notebook_id,
                                                                   uint64_t per_source,
                                                                   const std::string& topic);

}  // namespace toolkit::store_sqlite
