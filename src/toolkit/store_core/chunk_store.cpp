/*
 * Holds the heading path helper and the default operations of a store that reads rows whole only.
 * The light searches answer nullopt, and chunks_by_id is built on get_chunks, so such a store need
 * not override them.
 */
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::store_core {

std::string join_heading_path(std::span<const std::string> path) {
  std::string joined;
  for (const std::string& h : path) {
    // Tests the text so far, not the position: "a", "", "b" gives "a//b", but an empty first
    // element adds no slash.
    if (!joined.empty()) joined.push_back('/');
    joined += h;
  }
  return joined;
}

StoreResult<std::optional<LightHits>> ChunkStore::search_vector_light(NotebookScope notebook_id,
                                                                      std::span<const float> query,
                                                                      uint64_t k) {
  (void)notebook_id, (void)query, (void)k;
  co_return std::nullopt;
}

StoreResult<std::optional<LightHits>> ChunkStore::search_keyword_light(NotebookScope notebook_id,
                                                                       std::string_view query,
                                                                       uint64_t k) {
  (void)notebook_id, (void)query, (void)k;
  co_return std::nullopt;
}

StoreResult<std::vector<std::optional<core::Chunk>>> ChunkStore::chunks_by_id(
    std::span<const base::Uuid> ids) {
  auto found = co_await get_chunks(ids);
  if (!found) co_return base::unexpected(found.error());
  std::unordered_map<base::Uuid, core::Chunk*> by_id;
  // The pointers stay valid because `found` is not resized afterwards.
  for (core::Chunk& c : *found) by_id.try_emplace(c.id, &c);
  std::vector<std::optional<core::Chunk>> out;
  out.reserve(ids.size());
  for (const base::Uuid& id : ids) {
    const auto it = by_id.find(id);
    // Copied, not moved, so an id asked for twice gets its chunk both times.
    out.push_back(it == by_id.end() ? std::nullopt : std::optional<core::Chunk>(*it->second));
  }
  co_return out;
}

}  // namespace toolkit::store_core
