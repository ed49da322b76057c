// An in-memory copy of the vector table: every stored vector with its chunk id, scanned in one
// pass for the nearest (the vector table reads its blocks through the database for every query,
// and a scan through it reads the vectors one row at a time). Built on first use from the table;
// kept in step by the writes of this connection after they commit, and rebuilt when another
// connection changed the file. Used under the store's mutex only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"

namespace toolkit::store_sqlite {

struct VectorCandidate {
  const std::string* chunk_id = nullptr;  // valid until the view changes
  float distance = 0;
  // The chunk id as a UUID, when the text is that UUID's own text form; valid as chunk_id is.
  const std::optional<base::Uuid>* uuid = nullptr;
  uint32_t row = 0;  // the view's own row number, until the view changes
};

class VectorView {
 public:
  explicit VectorView(size_t dim) : dim_(dim) {}

  // The `count` stored vectors nearest to `query` by Euclidean distance, nearest first and equal
  // distances by chunk id; nullopt when the table could not be read.
  std::optional<std::vector<VectorCandidate>> nearest(const sqlite::Connection& connection,
                                                      std::span<const float> query, uint64_t count);
  // The same candidates in the same order, handed to `take` until it returns false; the order is
  // settled block by block as far as it is taken, the first block as large as `expected`. False
  // when the table could not be read.
  bool each_nearest(const sqlite::Connection& connection, std::span<const float> query,
                    uint64_t count, size_t expected,
                    const std::function<bool(const VectorCandidate&)>& take);
  // Writes of a transaction that committed; ignored until the view is built. Then committed(),
  // which drops the view when another connection changed the file in between.
  void put(const std::string& chunk_id, std::span<const float> vector);
  void remove(const std::string& chunk_id);
  void committed(const sqlite::Connection& connection);
  void invalidate();
  size_t memory_bytes() const;

 private:
  bool build(const sqlite::Connection& connection);

  size_t dim_;
  bool built_ = false;
  int64_t version_ = 0;
  std::vector<float> vectors_;  // dim_ per row
  std::vector<std::string> ids_;
  std::vector<std::optional<base::Uuid>> uuids_;
  std::unordered_map<std::string, size_t> row_of_;
};

}  // namespace toolkit::store_sqlite
