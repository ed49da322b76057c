// The chunk row format of the store: writing a chunk's columns and reading them back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/chunk.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"

namespace toolkit::store_sqlite {

// The floats in order, each as its 4 little-endian bytes.
std::vector<uint8_t> embedding_to_blob(std::span<const float> values);
// "?from+1" … "?to"; empty when to <= from.
std::vector<std::string> numbered_placeholders(size_t from, size_t to);

// The stored forms of heading_path (compact JSON, non-ASCII as is) and bbox.
std::string heading_path_json(const std::vector<std::string>& path);
std::string bbox_json(const std::array<float, 4>& bbox);
// A JSON array of strings; nullopt for anything else.
std::optional<std::vector<std::string>> parse_heading_path(std::string_view json);

// A chunk from a row whose first eight columns are id, source_id, ord, text, heading_path, page,
// bbox, summary. An id that is not a UUID reads as the nil UUID.
sqlite::Result<core::Chunk> row_to_chunk(const sqlite::Statement& row);

struct StoredChunk {
  core::Chunk chunk;
  std::optional<std::string> notebook_id;  // absent when empty or unreadable
};
// The chunk stored under `id`, with its notebook id; nullopt when no row has it. Run under the
// connection's lock.
sqlite::Result<std::optional<StoredChunk>> get_chunk_by_id(const sqlite::Connection& connection,
                                                           const std::string& id);

// The same from a row of those nine columns; nullopt when its id is NULL (no chunk row joined).
sqlite::Result<std::optional<StoredChunk>> stored_chunk_of(const sqlite::Statement& row);

// Column 0 of every row as text; unreadable rows are skipped and a failing step ends the list.
std::vector<std::string> collect_first_column_texts(sqlite::Statement& statement);

}  // namespace toolkit::store_sqlite
