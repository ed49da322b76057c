// An in-memory copy of the vector table: every stored vector with its chunk id, scanned in one
// pass for the nearest (the vector table reads its blocks through the database for every query,
// and a scan through it reads the vectors one row at a time). Built on first use from the table's
// own blocks, each read whole, and kept in blocks of rows, so that neither the build nor a later
// write ever copies the whole of it; kept in step by the writes of this connection after they
// commit, and rebuilt when another connection changed the file. A build maps the views file when
// it describes the database as it is, and otherwise writes it afresh on a thread of its own; the
// writes of this connection write it again at close. Used under the store's mutex only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/store_core/uuid_hash.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"
#include "toolkit/store_sqlite/view_file.hpp"

namespace toolkit::store_sqlite {

struct VectorCandidate {
  // The chunk id when its text is that UUID's own text form, else nullptr and `odd_id` holds the
  // text; both valid until the view changes.
  const base::Uuid* uuid = nullptr;
  const std::string* odd_id = nullptr;
  float distance = 0;
  uint32_t row = 0;  // the view's own row number, until the view changes

  std::string id_text() const { return uuid != nullptr ? uuid->text() : *odd_id; }
};

class VectorView {
 public:
  explicit VectorView(size_t dim) : dim_(dim) {}
  VectorView(const VectorView&) = delete;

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
  // Scans the vectors once for all of `queries` (at most kMostPrepared, the rest ignored) and
  // keeps each one's distances for the next each_nearest of a bitwise equal query, which then
  // skips its own scan; a hint only, dropped by any change of the view and by the next prepare.
  // False when the table could not be read.
  bool prepare(const sqlite::Connection& connection, std::span<const std::vector<float>> queries);
  static constexpr size_t kMostPrepared = 32;
  // How many searches took their distances from a prepare.
  uint64_t prepared_hits() const { return prepared_hits_; }
  // Writes of a transaction that committed; ignored until the view is built. Then committed(),
  // which drops the view when another connection changed the file in between.
  void put(const std::string& chunk_id, std::span<const float> vector);
  void remove(const std::string& chunk_id);
  void committed(const sqlite::Connection& connection);
  void invalidate();
  // Whether the next search builds; a build that reads through `source`, another connection to
  // the same file, for `version`, the data_version of the store's own connection.
  bool stale(const sqlite::Connection& connection) const;
  // With `file_only`, from the views file alone: false when it does not describe the database.
  bool build_from(const sqlite::Connection& source, int64_t version, bool file_only = false);
  size_t memory_bytes() const;
  // At the store's close: the views file written again when this connection's writes changed the
  // view and no other connection changed the database since.
  void close(const sqlite::Connection& connection);
  // The same without waiting for the file, once a run of writes has ended.
  void write_file(const sqlite::Connection& connection);
  // Whether the last build mapped the views file.
  bool mapped() const { return file_ != nullptr; }

 private:
  // Rows per block of vectors.
  static constexpr size_t kBlockRows = 1024;
  struct Scored {
    float squared;
    uint32_t row;
  };
  struct Prepared {
    std::vector<float> query;
    std::vector<float> squared;  // per row
  };
  // The squared distance of every row to each query, NaN as the farthest: all[q][row].
  void score(std::span<const std::span<const float>> queries,
             std::span<std::vector<float>> all) const;
  // The prepared distances for `query`, taken out; empty when none were prepared.
  std::vector<float> take_prepared(std::span<const float> query);
  bool build(const sqlite::Connection& connection);
  // From the vector table's own blocks; false when they are not laid out as expected.
  bool read_blocks(const sqlite::Connection& connection);
  // Row by row through the vector table.
  bool read_rows(const sqlite::Connection& connection);
  // The row in a block of this view's own, a block shared with the file or with a writer copied
  // first.
  float* writable_row(size_t row);
  const float* row_data(size_t row) const {
    return blocks_[row / kBlockRows].get() + (row % kBlockRows) * dim_;
  }
  void new_block();
  // A new last row for `id`; its vector is left for the caller to write.
  float* append(const std::string& id);
  bool id_less(uint32_t a, uint32_t b) const;
  // Where each id's row is, made on the first write after a build.
  void index_rows();
  std::optional<uint32_t> row_of(const std::string& id) const;
  // From the views file; false when it does not describe `state` in every respect.
  bool load(const std::filesystem::path& path, const StoreState& state);
  bool worth_a_file() const { return rows_ >= kFileMinRows; }
  // The views file written from a copy of the block list, on a thread of its own.
  void save_later(const std::filesystem::path& path, bool after_quiet);

  size_t dim_;
  bool built_ = false;
  int64_t version_ = 0;
  // The data version at which a file-only build last found no file that describes the database.
  std::optional<int64_t> file_missed_at_;
  size_t rows_ = 0;
  std::vector<std::shared_ptr<float[]>> blocks_;
  std::shared_ptr<const MappedFile> file_;  // the blocks mapped from it share its count
  std::optional<StoreState> state_;         // of the database the view was built from
  bool dirty_ = false;                      // changed by writes since the file was written
  FileWriter writer_;
  std::vector<base::Uuid> ids_;  // per row; the nil UUID for a row of odd_ids_
  // Rows whose id text is not a UUID's own text form, with that text.
  std::unordered_map<uint32_t, std::string> odd_ids_;
  bool indexed_ = false;
  store_core::UuidMap<uint32_t> row_of_uuid_;
  std::unordered_map<std::string, uint32_t> row_of_odd_;
  std::vector<Prepared> prepared_;  // for the view as it is; cleared by every change
  uint64_t prepared_hits_ = 0;
};

}  // namespace toolkit::store_sqlite
