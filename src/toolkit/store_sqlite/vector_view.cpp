/*
 * Holds the vector table's embeddings in memory as blocks of floats and answers nearest-neighbour
 * searches by measuring the distance from the query to each row. A search first drops the view if
 * another connection has committed, rebuilds it if needed from a saved file, the table's
 * underlying blocks or plain SQL, then scores the rows in parallel and sorts only as far as the
 * caller reads. This connection's writes are applied in place through put() and remove(), which
 * keep the blocks, the ids and the id index in step. Blocks are shared with a file mapping or a
 * pending file write, so a write to a row first copies a block that has another holder.
 */
#include "toolkit/store_sqlite/vector_view.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/runtime.hpp"
#include "platform/machine.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_sqlite/row_facts.hpp"

namespace toolkit::store_sqlite {
namespace {

// Squared distance in sixteen independent sums, lane l taking the components i with i % 16 == l,
// then the leftover components and the sixteen sums added in order. Every form below does the
// same operations in the same order, without fusing a multiply into an add, so all of them give
// the same bits; the vector forms keep the sums in registers.
constexpr size_t kLanes = 16;

// `i` is the first component the lanes did not take. With dim 20 the lanes cover 0 to 15 and the
// loop here adds 16 to 19; with dim below 16 the lanes are all zero and the loop does everything.
// The order, leftovers before lanes, is part of the result's exact bits.
float finish_squared_distance(const float* a, const float* b, size_t i, size_t dim,
                              const float (&lanes)[kLanes]) {
  float sum = 0;
  for (; i < dim; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  for (float lane : lanes) sum += lane;
  return sum;
}

#if defined(__x86_64__)
float squared_distance_sse(const float* a, const float* b, size_t dim) {
  __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  size_t i = 0;
  for (; i + kLanes <= dim; i += kLanes) {
    // Register k holds lanes 4k to 4k+3, so component i + 5 goes to the second slot of register 1,
    // which is lane 5. The loads are the unaligned kind, as nothing here demands aligned rows or
    // queries.
    for (size_t k = 0; k < 4; ++k) {
      const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + i + 4 * k), _mm_loadu_ps(b + i + 4 * k));
      sums[k] = _mm_add_ps(sums[k], _mm_mul_ps(d, d));
    }
  }
  float lanes[kLanes];
  for (size_t k = 0; k < 4; ++k) _mm_storeu_ps(lanes + 4 * k, sums[k]);
  return finish_squared_distance(a, b, i, dim, lanes);
}

// Where the processor has them, two 8-wide registers ("fma" left out, so that nothing is fused).
[[gnu::target("avx2")]] float squared_distance_avx2(const float* a, const float* b, size_t dim) {
  // `low` holds lanes 0 to 7 and `high` lanes 8 to 15; storing them in that order below gives
  // finish_squared_distance() the same array as the other forms.
  __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + kLanes <= dim; i += kLanes) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    low = _mm256_add_ps(low, _mm256_mul_ps(d0, d0));
    high = _mm256_add_ps(high, _mm256_mul_ps(d1, d1));
  }
  float lanes[kLanes];
  _mm256_storeu_ps(lanes, low);
  _mm256_storeu_ps(lanes + 8, high);
  return finish_squared_distance(a, b, i, dim, lanes);
}
#else
float squared_distance_plain(const float* a, const float* b, size_t dim) {
  float lanes[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= dim; i += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      const float d = a[i + l] - b[i + l];
      lanes[l] += d * d;
    }
  }
  return finish_squared_distance(a, b, i, dim, lanes);
}
#endif

using SquaredDistance = float (*)(const float*, const float*, size_t);

SquaredDistance pick_squared_distance() {
#if defined(__x86_64__)
  // Fills in the processor data that __builtin_cpu_supports() reads, in case this runs before the
  // program's constructors have done so.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return squared_distance_avx2;
  return squared_distance_sse;
#else
  return squared_distance_plain;
#endif
}

float squared_distance(const float* a, const float* b, size_t dim) {
  // Picked on the first call; the language makes this initialisation happen once even when several
  // scoring threads arrive together.
  static const SquaredDistance chosen = pick_squared_distance();
  return chosen(a, b, dim);
}

// The vector table's layout that read_blocks() knows: the table's version, and its rows each at
// a place in a block of vectors whose validity bitmap marks it.
constexpr const char* kLayoutVersion = "v0.1.9";

}  // namespace

// Back to the unbuilt state, so that the next search reads the rows again. A file write already
// handed to the writer goes on, as it holds its own shares of the blocks. file_missed_at_ is left
// alone, since build_from() reads it right after calling this.
void VectorView::invalidate() {
  built_ = false;
  rows_ = 0;
  blocks_ = std::vector<std::shared_ptr<float[]>>();
  file_ = nullptr;
  state_ = std::nullopt;
  dirty_ = false;
  ids_ = {};
  odd_ids_ = {};
  indexed_ = false;
  row_of_uuid_ = {};
  row_of_odd_ = {};
  prepared_ = {};
}

void VectorView::new_block() {
  // The floats are left uninitialised: only the rows below rows_ may be read, and the rest of a
  // last block is garbage until filled.
  float* data =
      blocks_.emplace_back(std::make_unique_for_overwrite<float[]>(kBlockRows * dim_)).get();
  platform::prefer_huge_pages(data, kBlockRows * dim_ * sizeof(float));
}

// The block must exist, and rows_ must count only rows already filled in. A count other than one
// means that a file mapping or a pending write still reads the block, so the view moves to a copy
// of its own and the other holder keeps the old contents.
float* VectorView::writable_row(size_t row) {
  auto& block = blocks_[row / kBlockRows];
  if (block.use_count() != 1) {
    // The filled rows of this block only. With K rows to a block, rows_ = 2K + 5 and a row in
    // block 2, the block starts at 2K and 5 rows are copied.
    const size_t held = std::min(kBlockRows, rows_ - row / kBlockRows * kBlockRows);
    std::shared_ptr<float[]> own = std::make_unique_for_overwrite<float[]>(kBlockRows * dim_);
    std::memcpy(own.get(), block.get(), held * dim_ * sizeof(float));
    block = std::move(own);
  }
  return block.get() + (row % kBlockRows) * dim_;
}

// Adds a row for an id the view does not hold yet and returns its floats, still unset: the caller
// must fill all dim_ of them.
float* VectorView::append(const std::string& id) {
  const size_t row = rows_;
  // True when there is no block yet or the last one is full; remove() drops emptied blocks so that
  // this test stays right.
  if (row / kBlockRows == blocks_.size()) new_block();
  // Made the view's own while it holds only the rows before this one.
  float* data = writable_row(row);
  ++rows_;
  const auto uuid = canonical_uuid(id);
  // An id that is not a canonical UUID leaves a default UUID here, so that ids_ keeps one entry
  // per row; its real text is in odd_ids_ under the row number.
  ids_.push_back(uuid.value_or(base::Uuid()));
  if (!uuid) odd_ids_.emplace(static_cast<uint32_t>(row), id);
  if (indexed_) {
    if (uuid) {
      row_of_uuid_[*uuid] = static_cast<uint32_t>(row);
    } else {
      row_of_odd_[id] = static_cast<uint32_t>(row);
    }
  }
  return data;
}

// Reads the extension's own tables directly, one blob read per block instead of one query result
// per row. It returns false at the first thing that does not fit the expected layout, possibly
// with some rows already added, and the caller must then clear the view.
bool VectorView::read_blocks(const sqlite::Connection& connection) {
  {
    auto version = sqlite::Statement::prepare(
        connection, "SELECT value FROM chunks_vec_info WHERE key = 'CREATE_VERSION'");
    if (!version) return false;
    const auto row = version->step();
    if (!row || !*row || version->text(0) != std::string_view(kLayoutVersion)) return false;
  }
  // Every row's id and place, in the order of the places.
  struct Place {
    int64_t block;
    int64_t offset;
    base::Uuid id;
    const std::string* odd;
  };
  std::vector<Place> places;
  // Strings are allocated one by one so that the pointers kept in `places` stay valid while this
  // vector grows.
  std::vector<std::unique_ptr<std::string>> odd;
  {
    auto rows = sqlite::Statement::prepare(
        connection, "SELECT id, chunk_id, chunk_offset FROM chunks_vec_rowids");
    if (!rows) return false;
    for (;;) {
      const auto row = rows->step();
      if (!row) return false;
      if (!*row) break;
      const auto id = rows->text(0);
      const auto block = rows->integer(1);
      const auto offset = rows->integer(2);
      if (!id || !block || !offset || *offset < 0) return false;
      const auto uuid = canonical_uuid(*id);
      const std::string* text = nullptr;
      if (!uuid) text = odd.emplace_back(std::make_unique<std::string>(*id)).get();
      places.push_back({*block, *offset, uuid.value_or(base::Uuid()), text});
    }
  }
  // The same order as the block query below, so that the two lists can be walked together in one
  // pass.
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.block != b.block ? a.block < b.block : a.offset < b.offset;
  });
  // The blocks in the same order, each read whole into one buffer, its places' vectors copied out.
  auto blocks = sqlite::Statement::prepare(
      connection,
      "SELECT c.chunk_id, c.size, c.validity, v._rowid_ FROM chunks_vec_chunks c JOIN "
      "chunks_vec_vector_chunks00 v ON v.rowid = c.chunk_id ORDER BY c.chunk_id");
  if (!blocks) return false;
  const size_t bytes_per_row = dim_ * sizeof(float);
  std::vector<uint8_t> buffer;
  sqlite3_blob* blob = nullptr;
  const auto close_blob = [&blob] {
    sqlite3_blob_close(blob);
    blob = nullptr;
  };
  size_t next = 0;
  while (next < places.size()) {
    const auto row = blocks->step();
    // The blocks ran out, or the query failed, while places were still waiting for their vectors.
    if (!row || !*row) return close_blob(), false;
    sqlite3_stmt* const s = blocks->handle();
    const auto block = blocks->integer(0);
    const auto size = blocks->integer(1);
    const auto rowid = blocks->integer(3);
    if (!block || !size || *size < 0 || !rowid) return close_blob(), false;
    // A block that no remaining place refers to is passed over.
    if (*block < places[next].block) continue;
    if (*block > places[next].block) return close_blob(), false;  // a place whose block is gone
    // The bitmap belongs to the statement's current row, so it must be used before the next
    // step(). A null one comes with 0 bytes and is turned away by the bounds test below before it
    // is read.
    const auto* validity = static_cast<const uint8_t*>(sqlite3_column_blob(s, 2));
    const auto validity_bytes = static_cast<size_t>(sqlite3_column_bytes(s, 2));
    const int opened = blob == nullptr ? sqlite3_blob_open(connection.handle(), "main",
                                                           "chunks_vec_vector_chunks00", "vectors",
                                                           *rowid, 0, &blob)
                                       : sqlite3_blob_reopen(blob, *rowid);
    if (opened != SQLITE_OK) return close_blob(), false;
    const auto vector_bytes = static_cast<size_t>(sqlite3_blob_bytes(blob));
    // Up to the last place wanted: the blob's overflow pages straight into the buffer.
    size_t last = next;
    while (last < places.size() && places[last].block == *block) ++last;
    // The places are sorted, so the last has the largest offset. For offsets 0, 2 and 5 this asks
    // for 6 rows, gaps included.
    const auto wanted = (static_cast<size_t>(places[last - 1].offset) + 1) * bytes_per_row;
    if (wanted > vector_bytes) return close_blob(), false;
    buffer.resize(std::max(buffer.size(), wanted));
    if (sqlite3_blob_read(blob, buffer.data(), static_cast<int>(wanted), 0) != SQLITE_OK) {
      return close_blob(), false;
    }
    for (; next < last; ++next) {
      const auto offset = static_cast<size_t>(places[next].offset);
      // One bit per place, lowest bit first: offset 10 is byte 1, bit 2, mask 4. An unmarked place
      // means the tables disagree, and the whole read is given up.
      if (offset >= static_cast<size_t>(*size) || offset / 8 >= validity_bytes ||
          !(validity[offset / 8] & (1u << (offset % 8)))) {
        return close_blob(), false;
      }
      // The work of append() without parsing the id again; the index needs no upkeep, as the view
      // was invalidated before this read and is not indexed.
      if (rows_ / kBlockRows == blocks_.size()) new_block();
      std::memcpy(writable_row(rows_), buffer.data() + offset * bytes_per_row, bytes_per_row);
      if (places[next].odd != nullptr) {
        odd_ids_.emplace(static_cast<uint32_t>(rows_), *places[next].odd);
      }
      ids_.push_back(places[next].id);
      ++rows_;
    }
  }
  close_blob();
  return true;
}

// The slower way, through the virtual table itself, which does not depend on its inner layout.
bool VectorView::read_rows(const sqlite::Connection& connection) {
  auto rows = sqlite::Statement::prepare(connection, "SELECT chunk_id, embedding FROM chunks_vec");
  if (!rows) return false;
  for (;;) {
    const auto row = rows->step();
    if (!row) return false;
    if (!*row) return true;
    sqlite3_stmt* const s = rows->handle();
    const auto id = rows->text(0);
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s, 1));
    const void* blob = sqlite3_column_blob(s, 1);
    // A row without an id or with a vector of another size is left out rather than failing the
    // build.
    if (!id || bytes != dim_ * sizeof(float) || blob == nullptr) continue;
    std::memcpy(append(std::string(*id)), blob, bytes);
  }
}

bool VectorView::build(const sqlite::Connection& connection) {
  invalidate();
  const auto version = sqlite::data_version(connection);
  return version && build_from(connection, *version);
}

// Tries the saved file, then the blocks, then plain rows. `version` becomes the label that stale()
// and committed() compare with later. With `file_only` a missing or unfit file ends the attempt
// with an empty view.
bool VectorView::build_from(const sqlite::Connection& source, int64_t version, bool file_only) {
  invalidate();
  // A write before any search tries the file once for what the database is now: only another
  // connection's commit can make a file describe it.
  if (file_only && file_missed_at_ == version) return false;
  // Read before the rows: a commit in between leaves the file older than its label, never the
  // other way round.
  const auto state = store_state(source);
  const std::string database = source.file_name();
  const auto path = store_core::views_file(database);
  // A database without a file name, such as one in memory, has no view file to load.
  if (state && !database.empty() && load(path, *state)) {
    state_ = state;
    version_ = version;
    built_ = true;
    return true;
  }
  if (file_only) {
    // Remembered so that further writes at the same version do not open the file again.
    file_missed_at_ = version;
    return invalidate(), false;
  }
  if (!read_blocks(source)) {
    // read_blocks() may have added rows before it failed; without this they would appear twice.
    invalidate();
    if (!read_rows(source)) return invalidate(), false;
  }
  ids_.shrink_to_fit();
  version_ = version;
  built_ = true;
  // Set before save_later(), which dereferences it.
  state_ = state;
  if (state && !database.empty() && worth_a_file()) save_later(path, false);
  return true;
}

// All checks come before the first change to the view, so a false return leaves it as it was.
bool VectorView::load(const std::filesystem::path& path, const StoreState& state) {
  const auto file = open_view_file(path, state, dim_);
  if (!file) return false;
  const auto ids = file->section(SectionKind::Ids);
  const auto odd = file->section(SectionKind::OddIds);
  const auto vectors = file->section(SectionKind::Vectors);
  const uint64_t rows = file->rows;
  const size_t row_bytes = dim_ * sizeof(float);
  // Row numbers are kept in 32 bits throughout. The limit is tested first, which also bounds
  // `rows` in the products after it.
  if (!ids || !odd || !vectors || rows > UINT32_MAX || ids->size() != rows * sizeof(base::Uuid) ||
      vectors->size() != rows * row_bytes) {
    return false;
  }
  // Each odd id: its row and length as two 32-bit integers, then its text.
  std::unordered_map<uint32_t, std::string> odd_ids;
  // For the id "abc" in row 7 the head is {7, 3} and the entry takes 8 + 3 = 11 bytes. Lengths are
  // compared with what remains, so that a huge one cannot overflow the position.
  for (size_t at = 0; at < odd->size();) {
    uint32_t head[2];
    if (odd->size() - at < sizeof(head)) return false;
    std::memcpy(head, odd->data() + at, sizeof(head));
    at += sizeof(head);
    if (head[0] >= rows || head[1] > odd->size() - at) return false;
    odd_ids.emplace(head[0], std::string(reinterpret_cast<const char*>(odd->data() + at), head[1]));
    at += head[1];
  }
  ids_.resize(rows);
  std::memcpy(ids_.data(), ids->data(), ids->size());
  odd_ids_ = std::move(odd_ids);
  // The blocks point into the mapping and share its count, so that a write copies them first.
  auto* base = const_cast<float*>(reinterpret_cast<const float*>(vectors->data()));
  // A partly filled last block has no spare room behind its rows in the mapping; append() gets a
  // full-size copy from writable_row() before it adds to it.
  for (size_t row = 0; row < rows; row += kBlockRows) {
    blocks_.emplace_back(file->file, base + row * dim_);
  }
  rows_ = rows;
  // One more share of the mapping, so that even a single mapped block has a count above one and is
  // copied before a write.
  file_ = file->file;
  return true;
}

// state_ must be set. The flag is cleared at the hand-over, so a change made while the file is
// being written marks the view dirty again.
void VectorView::save_later(const std::filesystem::path& path, bool after_quiet) {
  dirty_ = false;
  std::string odd;
  for (const auto& [row, text] : odd_ids_) {
    const uint32_t head[2] = {row, static_cast<uint32_t>(text.size())};
    odd.append(reinterpret_cast<const char*>(head), sizeof(head));
    odd += text;
  }
  // The task owns copies of the ids and shares of the blocks. While it holds them, writable_row()
  // diverts changes to new blocks, so the rows written are those of this moment.
  auto write = [blocks = blocks_, ids = ids_, odd = std::move(odd), rows = rows_, dim = dim_,
                state = *state_, path](const Pace& pace) {
    constexpr auto bytes = as_bytes;
    std::vector<SectionOut> sections(3);
    sections[0] = {SectionKind::Ids, {bytes(ids.data(), ids.size() * sizeof(base::Uuid))}};
    sections[1] = {SectionKind::OddIds, {bytes(odd.data(), odd.size())}};
    sections[2].kind = SectionKind::Vectors;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const size_t held = std::min(kBlockRows, rows - b * kBlockRows);
      sections[2].pieces.push_back(bytes(blocks[b].get(), held * dim * sizeof(float)));
    }
    write_view_file(path, state, dim, rows, sections, pace);
  };
  writer_.start(std::move(write), after_quiet);
}

void VectorView::write_file(const sqlite::Connection& connection) {
  // A stale view must not be saved, as it would be labelled with a database state whose rows it
  // does not hold.
  if (!built_ || !dirty_ || !worth_a_file() || stale(connection)) return;
  auto database = closing_database(connection);
  if (!database) return;
  // The state noted at the build predates this connection's writes, so the file gets a fresh one.
  state_ = std::move(database->state);
  save_later(store_core::views_file(database->file), true);
}

void VectorView::close(const sqlite::Connection& connection) {
  write_file(connection);
  writer_.finish();
}

bool VectorView::stale(const sqlite::Connection& connection) const {
  if (!built_) return true;
  const auto version = sqlite::data_version(connection);
  // A version that cannot be read counts as stale.
  return !version || *version != version_;
}

// Despite the name it also runs before each search and prepare(), where it drops a view that
// another connection's commit has outdated.
void VectorView::committed(const sqlite::Connection& connection) {
  // This connection's own commits leave its data_version as it was.
  if (const auto version = sqlite::data_version(connection); !version || *version != version_) {
    invalidate();
  }
}

// Built at the first write, since searches do not look rows up by id; from then on append() and
// remove() maintain it.
void VectorView::index_rows() {
  if (indexed_) return;
  row_of_uuid_.reserve(rows_);
  for (size_t row = 0; row < rows_; ++row) {
    const auto odd = odd_ids_.empty() ? odd_ids_.end() : odd_ids_.find(static_cast<uint32_t>(row));
    if (odd != odd_ids_.end()) {
      row_of_odd_[odd->second] = static_cast<uint32_t>(row);
    } else {
      row_of_uuid_[ids_[row]] = static_cast<uint32_t>(row);
    }
  }
  indexed_ = true;
}

// Needs index_rows() first: without the index no id is found.
std::optional<uint32_t> VectorView::row_of(const std::string& id) const {
  if (const auto uuid = canonical_uuid(id)) {
    const auto it = row_of_uuid_.find(*uuid);
    if (it != row_of_uuid_.end()) return it->second;
  } else if (const auto it = row_of_odd_.find(id); it != row_of_odd_.end()) {
    return it->second;
  }
  return std::nullopt;
}

void VectorView::put(const std::string& chunk_id, std::span<const float> vector) {
  // A vector of the wrong length cannot be stored as a row, so the whole view is dropped and the
  // next search rebuilds it from the table.
  if (!built_ || vector.size() != dim_) return invalidate();
  // Overwriting a row leaves rows_ unchanged, so the size test in take_prepared() would not notice
  // outdated distances.
  prepared_ = {};
  index_rows();
  const auto row = row_of(chunk_id);
  std::copy(vector.begin(), vector.end(), row ? writable_row(*row) : append(chunk_id));
  dirty_ = true;
}

void VectorView::remove(const std::string& chunk_id) {
  if (!built_) return;
  index_rows();
  const auto found = row_of(chunk_id);
  if (!found) return;
  prepared_ = {};
  // The last row moves into the hole.
  const uint32_t row = *found;
  const auto last = static_cast<uint32_t>(rows_ - 1);
  // Looked up before odd_ids_ changes. If the removed row is itself the last, the erase below
  // invalidates this iterator, but then the move that uses it is skipped.
  const auto odd_last = odd_ids_.find(last);
  if (const auto uuid = canonical_uuid(chunk_id)) {
    row_of_uuid_.erase(*uuid);
  } else {
    row_of_odd_.erase(chunk_id);
    odd_ids_.erase(row);
  }
  // With 5 rows, removing row 1 copies row 4 into it and leaves rows 0 to 3. Row order carries no
  // meaning, so nothing else shifts.
  if (row != last) {
    float* into = writable_row(row);
    std::memcpy(into, row_data(last), dim_ * sizeof(float));
    ids_[row] = ids_[last];
    if (odd_last != odd_ids_.end()) {
      // The text is read here before the next line moves it away. The old entry is then erased by
      // key, because emplace() may rehash and invalidate odd_last.
      row_of_odd_[odd_last->second] = row;
      odd_ids_.emplace(row, std::move(odd_last->second));
      odd_ids_.erase(last);
    } else {
      row_of_uuid_[ids_[row]] = row;
    }
  }
  ids_.pop_back();
  --rows_;
  dirty_ = true;
  // The last block has just lost its only row: with K rows to a block, going from K + 1 to K
  // empties block 1.
  if (rows_ % kBlockRows == 0) blocks_.pop_back();
}

bool VectorView::id_less(uint32_t a, uint32_t b) const {
  if (!odd_ids_.empty()) {
    const auto odd_a = odd_ids_.find(a), odd_b = odd_ids_.find(b);
    if (odd_a != odd_ids_.end() || odd_b != odd_ids_.end()) {
      const std::string ta = odd_a != odd_ids_.end() ? odd_a->second : ids_[a].text();
      const std::string tb = odd_b != odd_ids_.end() ? odd_b->second : ids_[b].text();
      return ta < tb;
    }
  }
  // Byte order is the order of the UUIDs' text forms.
  return ids_[a] < ids_[b];
}

std::optional<std::vector<VectorCandidate>> VectorView::nearest(
    const sqlite::Connection& connection, std::span<const float> query, uint64_t count) {
  std::vector<VectorCandidate> out;
  // Passed as the expected number too, so that one partition and sort settles everything wanted.
  const auto all = static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX));
  const bool read = each_nearest(connection, query, count, all, [&out](const VectorCandidate& c) {
    out.push_back(c);
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

void VectorView::score(std::span<const std::span<const float>> queries,
                       std::span<std::vector<float>> all) const {
  // Sized before the threads start; each then writes only the entries of its own block's rows, so
  // no lock is needed. `all` needs one entry per query, and the queries must be dim_ long, which
  // is not checked here.
  for (auto& scores : all) scores.resize(rows_);
  // Rows outer, queries inner: each row is read from memory once for all the queries.
  base::parallel_for(blocks_.size(), [&](size_t b) {
    const size_t end = std::min(rows_, (b + 1) * kBlockRows);
    for (size_t r = b * kBlockRows; r < end; ++r) {
      const float* row = row_data(r);
      for (size_t q = 0; q < queries.size(); ++q) {
        const float squared = squared_distance(row, queries[q].data(), dim_);
        // NaN components sort last, as the farthest.
        all[q][r] = std::isnan(squared) ? INFINITY : squared;
      }
    }
  });
}

// Scores several coming queries in one pass over the rows and keeps the distances for
// each_nearest() to pick up. Queries past kMostPrepared or of another length are left out without
// an error.
bool VectorView::prepare(const sqlite::Connection& connection,
                         std::span<const std::vector<float>> queries) {
  if (built_) committed(connection);
  if (!built_ && !build(connection)) return false;
  prepared_ = {};
  std::vector<std::span<const float>> spans;
  for (const auto& query : queries) {
    if (spans.size() == kMostPrepared) break;
    if (query.size() == dim_) spans.emplace_back(query);
  }
  std::vector<std::vector<float>> all(spans.size());
  score(spans, all);
  prepared_.reserve(spans.size());
  for (size_t q = 0; q < spans.size(); ++q) {
    prepared_.push_back({std::vector<float>(spans[q].begin(), spans[q].end()), std::move(all[q])});
  }
  return true;
}

// Matches a query by its exact bits. The distances are moved out, so an entry serves once; its
// emptied vector then fails the first test, and a repeated search is scored anew.
std::vector<float> VectorView::take_prepared(std::span<const float> query) {
  for (auto& entry : prepared_) {
    if (!entry.squared.empty() && entry.squared.size() == rows_ &&
        entry.query.size() == query.size() &&
        std::memcmp(entry.query.data(), query.data(), query.size_bytes()) == 0) {
      ++prepared_hits_;
      return std::move(entry.squared);
    }
  }
  return {};
}

// Hands candidates to `take`, nearest first, until it returns false or `count` is reached;
// stopping early still returns true. `expected` only sizes the first run to be sorted.
bool VectorView::each_nearest(const sqlite::Connection& connection, std::span<const float> query,
                              uint64_t count, size_t expected,
                              const std::function<bool(const VectorCandidate&)>& take) {
  if (built_) committed(connection);
  if (!built_ && !build(connection)) return false;
  if (query.size() != dim_) return false;
  std::vector<float> squared = take_prepared(query);
  if (squared.empty()) {
    const std::span<const float> one[] = {query};
    std::vector<float> scored[1];
    score(one, scored);
    squared = std::move(scored[0]);
  }
  std::vector<Scored> all(squared.size());
  for (size_t r = 0; r < all.size(); ++r) all[r] = {squared[r], static_cast<uint32_t>(r)};
  squared = {};
  // A total order (ids are unique), so settling it block by block gives the order of one sort.
  const auto nearer = [this](const Scored& a, const Scored& b) {
    return a.squared != b.squared ? a.squared < b.squared : id_less(a.row, b.row);
  };
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, all.size()));
  size_t block = std::max<size_t>(256, expected);
  // Runs double in size: with 1000 wanted and 10 expected, `done` goes 256, 768, 1000. A caller
  // that stops early thus spares most of the sorting.
  for (size_t done = 0; done < wanted; block *= 2) {
    const size_t end = std::min(wanted, done + block);
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(done);
    const auto last = all.begin() + static_cast<std::ptrdiff_t>(end);
    // Brings the nearest of the remaining rows into this run, in no order, so that only the run
    // itself has to be sorted.
    if (end < all.size()) std::nth_element(first, last, all.end(), nearer);
    std::sort(first, last, nearer);
    for (auto it = first; it != last; ++it) {
      // The candidate points into ids_ or odd_ids_, so it holds only until the view next changes.
      // The root is taken just for rows handed out, as it does not alter the order.
      VectorCandidate candidate{&ids_[it->row], nullptr, std::sqrt(it->squared), it->row};
      if (!odd_ids_.empty()) {
        if (const auto odd = odd_ids_.find(it->row); odd != odd_ids_.end()) {
          candidate.uuid = nullptr;
          candidate.odd_id = &odd->second;
        }
      }
      if (!take(candidate)) return true;
    }
    done = end;
  }
  return true;
}

size_t VectorView::memory_bytes() const {
  // A hash node holds its value, the next pointer and the cached hash; a bucket one pointer.
  constexpr size_t kNode = 2 * sizeof(void*);
  // An estimate: blocks count at full size, even a partly filled last one or one that lies in a
  // file mapping.
  size_t bytes = sizeof(*this) + blocks_.size() * kBlockRows * dim_ * sizeof(float) +
                 blocks_.capacity() * sizeof(blocks_[0]) + ids_.capacity() * sizeof(base::Uuid);
  for (const auto& [row, id] : odd_ids_) bytes += sizeof(row) + sizeof(id) + id.capacity() + kNode;
  bytes += row_of_uuid_.size() * (sizeof(base::Uuid) + sizeof(uint32_t) + kNode) +
           row_of_uuid_.bucket_count() * sizeof(void*);
  for (const auto& [id, row] : row_of_odd_) bytes += sizeof(id) + id.capacity() + kNode;
  return bytes;
}

}  // namespace toolkit::store_sqlite
