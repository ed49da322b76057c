// A chunk store in process memory, answered by plain scans: keyword search is a case-insensitive
// substring test, vector search an exhaustive cosine comparison. One reader-writer lock guards
// the store; writes hold it exclusively, reads share it, and no operation suspends while holding
// it. Storing an id again replaces the record in place.
#pragma once

#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::store_memory {

class MemoryStore final : public store_core::ChunkStore {
 public:
  using Embedding = store_core::Embedding;
  using NotebookScope = store_core::NotebookScope;
  template <class T>
  using StoreResult = store_core::StoreResult<T>;

  StoreResult<void> upsert_chunks(base::Uuid notebook_id, std::span<const core::Chunk> chunks,
                                  std::span<const Embedding> embeddings) override;
  StoreResult<std::vector<store_core::ScoredChunk>> search_vector(NotebookScope notebook_id,
                                                                  std::span<const float> query,
                                                                  uint64_t k) override;
  StoreResult<std::vector<store_core::ScoredChunk>> search_keyword(NotebookScope notebook_id,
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
  StoreResult<std::vector<store_core::CaptionItem>> list_heading_paths(
      NotebookScope notebook_id) override;
  StoreResult<std::vector<store_core::CaptionItem>> list_defined_terms(
      NotebookScope notebook_id) override;
  StoreResult<uint64_t> count_chunks(NotebookScope notebook_id) override;
  StoreResult<uint64_t> count_sources(NotebookScope notebook_id) override;

 private:
  bool in_scope(size_t i, const NotebookScope& scope) const {
    return !scope || notebook_ids_[i] == *scope;
  }
  template <class Pick>
  uint64_t remove_where(Pick pick);
  template <class Choose>
  std::vector<core::Chunk> sample(const NotebookScope& scope, Choose choose) const;
  std::vector<std::pair<uint32_t, size_t>> ords_of(const base::Uuid& source_id) const;

  mutable std::shared_mutex mutex_;
  // Index-aligned: entry i of each describes one stored chunk.
  std::vector<core::Chunk> records_;
  std::vector<Embedding> vectors_;
  std::vector<base::Uuid> notebook_ids_;
  std::unordered_map<base::Uuid, size_t> position_;  // chunk id -> i
};

}  // namespace toolkit::store_memory
