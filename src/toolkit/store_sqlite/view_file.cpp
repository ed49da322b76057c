/*
 * Writes, checks and maps the flat files that keep a view's sections between runs. write_view_file
 * lays the sections out at aligned offsets, writes them to a temporary file, seals the head with
 * its checksum and renames the result into place. open_view_file maps such a file, compares its
 * head with the wanted state and width, and sums each section again before handing out spans into
 * the mapping. Both sides must cut and sum the pieces alike, or a good file is refused. FileWriter
 * runs a write on its own thread, paced by the counters of StoreActivity.
 */
#include "toolkit/store_sqlite/view_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/runtime.hpp"
#include "platform/machine.hpp"

namespace toolkit::store_sqlite {
namespace {

static_assert(std::endian::native == std::endian::little, "the views file is little-endian");

constexpr char kMagic[8] = {'T', 'A', 'V', 'U', 'V', 'I', 'E', 'W'};
constexpr uint32_t kFormatVersion = 1;
// Section offsets are multiples of this, so a section in the page-aligned mapping starts well
// aligned for any fixed-width type read in place.
constexpr size_t kAlign = 4096;
constexpr size_t kStoreIdSize = 32;

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t section_count;
  char store_id[kStoreIdSize];
  int64_t generation;
  uint64_t dim;
  uint64_t rows;
  uint64_t file_size;
  uint64_t checksum;  // of the header with this field zero and of the section table
};
struct Section {
  uint32_t kind;
  uint32_t piece;  // bytes per checksummed piece; 0 for one piece
  uint64_t offset;
  uint64_t size;
  uint64_t checksum;
};
// The fields fill both structs without padding (8 + 4 + 4 + 32 + 5 * 8 = 88), so the raw bytes
// that are written and summed are all defined. A change of layout needs a new kFormatVersion too.
static_assert(sizeof(Header) == 88 && sizeof(Section) == 32);

constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

// Four independent lanes over the 8-byte words, the tail folded in byte by byte.
uint64_t checksum_piece(const uint8_t* data, size_t size) {
  // The lanes start from different values, so that equal words in different lanes do not leave
  // equal sums.
  uint64_t lanes[4] = {1, 2, 3, 4};
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (size_t l = 0; l < 4; ++l) {
      uint64_t word;
      std::memcpy(&word, data + i + 8 * l, 8);
      lanes[l] = (lanes[l] ^ word) * kPrime;
    }
  }
  // The length seeds the final sum, and what is left after the 32-byte rounds follows the lanes: a
  // piece of 40 bytes takes one round and leaves 8 bytes for the last loop.
  uint64_t h = size;
  for (uint64_t lane : lanes) h = mix(h ^ lane) * kPrime;
  for (; i < size; ++i) h = (h ^ data[i]) * kPrime;
  return mix(h);
}

// The pieces' sums as one, in their order.
uint64_t combined(std::span<const uint64_t> sums) {
  uint64_t h = mix(sums.size() * kPrime);
  for (uint64_t s : sums) h = mix((h ^ s) * kPrime);
  return h;
}

// Rounds up to a multiple of kAlign: 0 stays 0, 1 and 4096 give 4096, 4097 gives 8192.
size_t aligned(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    // An interrupted write is tried again and a short one goes on from where it stopped; a write
    // of 0 bytes counts as a failure, so the loop cannot spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Takes the header by value, so that its checksum field can be zeroed for the sum without touching
// the caller's copy.
uint64_t header_checksum(Header header, std::span<const Section> table) {
  header.checksum = 0;
  const uint64_t h = checksum_piece(reinterpret_cast<const uint8_t*>(&header), sizeof(header));
  return mix(h ^
             checksum_piece(reinterpret_cast<const uint8_t*>(table.data()), table.size_bytes()));
}

// The header and the section table as they stand at the start of `head`.
std::optional<std::pair<Header, std::vector<Section>>> read_head(std::span<const uint8_t> head) {
  Header header;
  if (head.size() < sizeof(header)) return std::nullopt;
  std::memcpy(&header, head.data(), sizeof(header));
  // Both limits are checked before the table is allocated, because the count comes straight from
  // the file and no checksum has been compared yet. Three sections, for example, need 88 + 3 * 32
  // = 184 bytes.
  if (header.section_count > 64 ||
      sizeof(Header) + header.section_count * sizeof(Section) > head.size()) {
    return std::nullopt;
  }
  std::vector<Section> table(header.section_count);
  std::memcpy(table.data(), head.data() + sizeof(Header), table.size() * sizeof(Section));
  return std::pair{header, std::move(table)};
}

std::atomic<uint64_t> g_running{0};
std::atomic<int64_t> g_last_end{0};  // steady clock, nanoseconds

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void StoreActivity::begin() { g_running.fetch_add(1); }

void StoreActivity::end() {
  // The end time is stored before the count drops. The other way round, quiet_for could see no
  // operation running beside an old end time and report quiet too early.
  g_last_end.store(now_ns());
  g_running.fetch_sub(1);
}

bool StoreActivity::quiet_for(std::chrono::milliseconds quiet) {
  return g_running.load() == 0 &&
         now_ns() - g_last_end.load() >=
             std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
}

void FileWriter::start(std::function<void(const Pace&)> write, bool after_quiet) {
  // The older write is told to stop before the join, which would otherwise wait for all of it. The
  // new write gets a Control of its own, so flags set for the old one do not reach it.
  if (control_) control_->abandon = true;
  join();
  control_ = std::make_shared<Control>();
  control_->hurry = !after_quiet;
  thread_ = std::thread([control = control_, write = std::move(write)] {
    platform::run_only_when_idle();
    // The pace blocks inside the writing thread, looking again every 20 ms, until the stores are
    // quiet or a flag is set. It returns false only for an abandoned write; hurry ends the waiting
    // but lets the write go on.
    write([&control] {
      while (!control->abandon && !control->hurry && !StoreActivity::quiet_for(kQuiet)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return !control->abandon;
    });
  });
}

void FileWriter::finish() {
  // Only hurry is set, not abandon, so a write paused for quiet wakes and runs to its end before
  // the join returns.
  if (control_) control_->hurry = true;
  join();
}

void FileWriter::join() {
  if (thread_.joinable()) thread_.join();
}

std::optional<StoreState> store_state(const sqlite::Connection& connection) {
  auto statement =
      sqlite::Statement::prepare(connection,
                                 "SELECT (SELECT value FROM store_meta WHERE key = 'store_id'), "
                                 "(SELECT value FROM store_meta WHERE key = 'generation')");
  if (!statement) return std::nullopt;
  // The outer SELECT has no table and so gives one row even when a key is missing, with NULL in
  // that column. The id's length must be exact because the header stores it in a fixed field.
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  const auto id = statement->text(0);
  const auto generation = statement->integer(1);
  if (!id || id->size() != kStoreIdSize || !generation) return std::nullopt;
  return StoreState{std::string(*id), *generation};
}

std::optional<ClosingDatabase> closing_database(const sqlite::Connection& connection) {
  std::string file = connection.file_name();
  std::error_code ec;
  // An error while looking for the file counts as the file being gone.
  if (file.empty() || !std::filesystem::exists(file, ec)) return std::nullopt;
  auto state = store_state(connection);
  if (!state) return std::nullopt;
  return ClosingDatabase{std::move(file), std::move(*state)};
}

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  // An empty file is turned away here because mmap refuses a length of 0. The mapping outlives the
  // descriptor, and also a rename of a newer file over the path: it keeps showing the old file's
  // bytes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (data == MAP_FAILED) return nullptr;
  return std::shared_ptr<const MappedFile>(
      new MappedFile(static_cast<const uint8_t*>(data), static_cast<size_t>(st.st_size)));
}

// Every span taken from bytes() dangles after this, so whoever keeps a span must also hold the
// shared pointer.
MappedFile::~MappedFile() { ::munmap(const_cast<uint8_t*>(data_), size_); }

void MappedFile::release_pages() const {
  ::madvise(const_cast<uint8_t*>(data_), size_, MADV_DONTNEED);
}

uint64_t checksum(std::span<const std::span<const uint8_t>> pieces) {
  std::vector<uint64_t> sums(pieces.size());
  // Each task writes only its own slot, and the slots are combined afterwards in piece order, so
  // the result does not depend on how the work was scheduled.
  base::parallel_for(pieces.size(), [&](size_t i) {
    sums[i] = checksum_piece(pieces[i].data(), pieces[i].size());
  });
  return combined(sums);
}

std::vector<std::span<const uint8_t>> in_pieces(std::span<const uint8_t> bytes) {
  // Pieces of 1 MiB: 2.5 MiB become 1, 1 and 0.5 MiB. Empty input gives no pieces at all, which
  // write_view_file sums as one empty piece.
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<std::span<const uint8_t>> pieces;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    pieces.push_back(bytes.subspan(at, std::min(kPiece, bytes.size() - at)));
  }
  return pieces;
}

bool write_view_file(const std::filesystem::path& path, const StoreState& state, uint64_t dim,
                     uint64_t rows, const std::vector<SectionOut>& sections, const Pace& pace) {
  if (state.store_id.size() != kStoreIdSize) return false;
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof(kMagic));
  header.version = kFormatVersion;
  header.section_count = static_cast<uint32_t>(sections.size());
  std::memcpy(header.store_id, state.store_id.data(), kStoreIdSize);
  header.generation = state.generation;
  header.dim = dim;
  header.rows = rows;
  std::vector<Section> table(sections.size());
  const size_t head_size = sizeof(Header) + table.size() * sizeof(Section);
  size_t offset = aligned(head_size);
  for (size_t i = 0; i < sections.size(); ++i) {
    uint64_t size = 0;
    for (const auto& piece : sections[i].pieces) size += piece.size();
    // The opener cuts the section again by this one size, so pieces that differ before the last
    // would fail their checksum on opening.
    const uint64_t piece = sections[i].pieces.size() > 1 ? sections[i].pieces[0].size() : 0;
    if (piece > UINT32_MAX) return false;
    table[i] = {static_cast<uint32_t>(sections[i].kind), static_cast<uint32_t>(piece), offset, size,
                0};
    // With one section of 5000 bytes the head takes 88 + 32 = 120 bytes, the section starts at
    // 4096 and ends at 9096, and the file size becomes 12288.
    offset = aligned(offset + size);
  }
  header.file_size = offset;

  // What a write cut short by a crash left; one process holds an index at a time.
  {
    // The prefix holds the file's whole name, so temporary files of the other views beside it are
    // left alone.
    const std::string stale = path.filename().string() + ".tmp.";
    std::error_code ec;
    const auto folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().starts_with(stale)) {
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
      }
    }
  }
  // The same folder keeps the rename within one file system, where it replaces the old file in one
  // step. mkstemp fills in the X's and creates the file for its owner only.
  std::string temp = path.string() + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  static const std::vector<uint8_t> zeros(kAlign);
  size_t at = 0;
  const auto put = [&](const void* data, size_t size) {
    at += size;
    return write_all(fd, data, size);
  };
  const auto pad = [&] { return put(zeros.data(), aligned(at) - at); };
  // The sections first, each piece summed as it is written; the header, which holds the sums,
  // last, at the start.
  bool ok = true;
  // Zeros hold the place of the head until the sums are known.
  for (size_t left = aligned(head_size); ok && left > 0; left -= kAlign) {
    ok = put(zeros.data(), kAlign);
  }
  for (size_t i = 0; ok && i < sections.size(); ++i) {
    // Padding here reaches the offset worked out for this section above, since both use the same
    // rounding.
    ok = pad();
    std::vector<uint64_t> sums;
    for (const auto& piece : sections[i].pieces) {
      if (!ok || !pace()) {
        ok = false;
        break;
      }
      sums.push_back(checksum_piece(piece.data(), piece.size()));
      ok = put(piece.data(), piece.size());
    }
    // The opener sees an empty section as one empty piece, so the sum is taken the same way here.
    if (sections[i].pieces.empty()) sums.push_back(checksum_piece(nullptr, 0));
    table[i].checksum = combined(sums);
  }
  ok = ok && pad();
  std::vector<uint8_t> head(head_size);
  std::memcpy(head.data(), &header, sizeof(header));
  std::memcpy(head.data() + sizeof(Header), table.data(), table.size() * sizeof(Section));
  seal_header(head);
  // pwrite leaves the write position alone and fills the reserved head. The sync must come before
  // the rename, or a crash could leave the final name on a file whose data never reached the disk.
  ok = ok && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
       pace() && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released after a failure as
  // well.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself made durable.
  if (const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // A folder that cannot be opened or synced does not fail the write, because the complete file is
  // already in place.
  return true;
}

bool seal_header(std::span<uint8_t> head) {
  const auto read = read_head(head);
  if (!read) return false;
  const uint64_t sum = header_checksum(read->first, read->second);
  std::memcpy(head.data() + offsetof(Header, checksum), &sum, sizeof(sum));
  return true;
}

std::optional<std::span<const uint8_t>> ViewFile::section(SectionKind kind) const {
  for (const auto& [k, bytes] : sections) {
    if (k == kind) return bytes;
  }
  return std::nullopt;
}

// The head is compared first, which costs little; only a file that matches has its sections
// summed, and that reads each of them in full. Any mismatch gives nullopt.
std::optional<ViewFile> open_view_file(const std::filesystem::path& path, const StoreState& state,
                                       uint64_t dim) {
  auto file = MappedFile::open(path);
  if (!file) return std::nullopt;
  const auto bytes = file->bytes();
  const auto head = read_head(bytes);
  if (!head) return std::nullopt;
  const auto& [header, table] = *head;
  if (std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0 || header.version != kFormatVersion ||
      header.file_size != bytes.size() || header_checksum(header, table) != header.checksum) {
    return std::nullopt;
  }
  if (std::string_view(header.store_id, kStoreIdSize) != state.store_id ||
      header.generation != state.generation || header.dim != dim) {
    return std::nullopt;
  }
  ViewFile view;
  view.rows = header.rows;
  for (const Section& s : table) {
    // Written as a subtraction because offset + size could wrap around and pass.
    if (s.offset > bytes.size() || s.size > bytes.size() - s.offset) return std::nullopt;
    const auto section = bytes.subspan(s.offset, s.size);
    std::vector<std::span<const uint8_t>> pieces;
    const size_t piece = s.piece == 0 ? section.size() : s.piece;
    // Runs at least once, so an empty section yields one empty piece, as in the writer. The last
    // piece is cut to what is left.
    for (size_t at = 0; at < section.size() || pieces.empty(); at += piece) {
      pieces.push_back(section.subspan(at, std::min(piece, section.size() - at)));
      if (piece == 0) break;
    }
    if (checksum(pieces) != s.checksum) return std::nullopt;
    view.sections.emplace_back(static_cast<SectionKind>(s.kind), section);
  }
  // The spans collected above point into the mapping, not into this pointer, so moving it leaves
  // them valid as long as the result is kept.
  view.file = std::move(file);
  return view;
}

}  // namespace toolkit::store_sqlite
