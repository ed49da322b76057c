// The chunk store in one SQLite database file: the chunks in a table, an FTS5 keyword index over
// the tokenizer's text of each chunk, and a sqlite-vec table of their vectors. One connection per
// store behind the store's mutex; every operation copies its inputs in the calling task and runs
// its database work as one blocking-pool task holding the mutex from its first statement to its
// last. Every failure is Error::Store with a message that names the failed step.
#pragma once

#include <filesystem>
#include <memory>

#include "toolkit/store_core/chunk_store.hpp"
#include "toolkit/store_core/tokenizer.hpp"

namespace toolkit::store_sqlite {

struct Shared;

class SqliteStore final : public store_core::ChunkStore {
 public:
  using Embedding = store_core::Embedding;
  using NotebookScope = store_core::NotebookScope;
  template <class T>
  using StoreResult = store_core::StoreResult<T>;

  // Opens or creates the store for vectors of `dim` floats. A file made for another dimension is
  // copied to "<file>.dim<stored>.bak" and then emptied (logged at WARN).
  static base::expected<std::shared_ptr<SqliteStore>, core::Error> open(
      const std::filesystem::path& path, size_t dim,
      std::shared_ptr<const store_core::TextTokenizer> tokenizer);
  ~SqliteStore() override;

  StoreResult<void> upsert_chunks(base::Uuid notebook_id, std::span<const core::Chunk> chunks,
                                  std::span<const Embedding> embeddings) override;
  StoreResult<std::vector<store_core::ScoredChunk>> search_vector(NotebookScope notebook_id,
                                                                  std::span<const float> query,
                                                                  uint64_t k) override;
  StoreResult<std::vector<store_core::ScoredChunk>> search_keyword(NotebookScope notebook_id,
                                                                   std::string_view query,
                                                                   uint64_t k) override;
  StoreResult<std::optional<store_core::LightHits>> search_vector_light(
      NotebookScope notebook_id, std::span<const float> query, uint64_t k) override;
  StoreResult<std::optional<store_core::LightHits>> search_keyword_light(NotebookScope notebook_id,
                                                                         std::string_view query,
                                                                         uint64_t k) override;
  StoreResult<uint64_t> delete_by_source(base::Uuid source_id) override;
  StoreResult<uint64_t> delete_by_notebook(base::Uuid notebook_id) override;
  StoreResult<uint64_t> count_by_source(base::Uuid source_id) override;
  StoreResult<std::vector<std::string>> source_text(base::Uuid source_id) override;
  StoreResult<std::vector<store_core::OrdText>> chunk_range(base::Uuid source_id, uint32_t center,
                                                            uint32_t radius) override;
  StoreResult<std::vector<core::Chunk>> sample_per_source(NotebookScope notebook_id,
                                                          uint64_t per_source) override;
  StoreResult<std::vector<core::Chunk>> sample_per_source_topic(NotebookScope notebook_id,
                                                                uint64_t per_source,
                                                                std::string_view topic) override;
  StoreResult<std::vector<store_core::CaptionItem>> list_captions(
      NotebookScope notebook_id) override;
  StoreResult<std::vector<core::Chunk>> get_chunks(std::span<const base::Uuid> ids) override;
  StoreResult<std::vector<std::optional<core::Chunk>>> chunks_by_id(
      std::span<const base::Uuid> ids) override;
  StoreResult<std::vector<store_core::CaptionItem>> list_heading_paths(
      NotebookScope notebook_id) override;
  StoreResult<std::vector<store_core::CaptionItem>> list_defined_terms(
      NotebookScope notebook_id) override;
  StoreResult<std::optional<store_core::PlacedItems>> list_placed_items(
      NotebookScope notebook_id, std::optional<std::vector<base::Uuid>> sources) override;
  StoreResult<uint64_t> count_chunks(NotebookScope notebook_id) override;
  StoreResult<uint64_t> count_sources(NotebookScope notebook_id) override;
  StoreResult<uint64_t> delete_by_sources(std::span<const base::Uuid> source_ids) override;
  void mark_open(base::Uuid source_id) override;
  void settle(base::Uuid source_id) override;
  StoreResult<void> write_settled() override;
  StoreResult<std::vector<base::Uuid>> open_sources() override;
  StoreResult<std::vector<base::Uuid>> source_ids() override;
  StoreResult<void> check_integrity() override;
  StoreResult<void> save_views() override;
  StoreResult<void> prepare_vector_queries(std::span<const Embedding> queries) override;

  // Bytes held by the in-memory view of the keyword index; waits for the store's lock.
  size_t keyword_view_bytes() const;
  // The same for the in-memory copy of the vectors.
  size_t vector_view_bytes() const;
  // The same for what the light searches keep of every row.
  size_t row_facts_bytes() const;
  // Whether the vectors were last built from the views file beside the database.
  bool vector_view_mapped() const;
  // How many vector searches took their distances from prepare_vector_queries.
  uint64_t vector_prepared_hits() const;
  // Whether the keyword view and the row facts were last read from their files.
  bool keyword_view_loaded() const;
  bool row_facts_loaded() const;

 private:
  SqliteStore(std::shared_ptr<Shared> shared,
              std::shared_ptr<const store_core::TextTokenizer> tokenizer, size_t dim);
  template <class T, class Job>
  StoreResult<T> hand_off(Job job);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const store_core::TextTokenizer> tokenizer_;
  size_t dim_;
};

}  // namespace toolkit::store_sqlite
