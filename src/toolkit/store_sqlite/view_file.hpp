// The views kept in files beside the database ("<db>.views" for the vectors, "<db>.keywords",
// "<db>.facts"), so that a start maps or reads them instead of working them out of the tables. The
// file is flat: a header, a table of sections, and the sections, each at an offset from the start,
// in little-endian fixed-width integers and floats as stored, used straight from a read-only
// mapping. The header names the database (its id and generation, see store_meta) and the vectors'
// width; it and the section table carry a checksum, and so does each section. A file that does not
// fit in every respect is ignored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "toolkit/store_sqlite/sqlite.hpp"

namespace toolkit::store_sqlite {

// Which state of which database a views file describes.
struct StoreState {
  std::string store_id;  // 32 hex digits
  int64_t generation = 0;
  friend bool operator==(const StoreState&, const StoreState&) = default;
};
// Read in one statement, so that both come from the same commit; nullopt on a store written
// before there was a generation, or on a fault.
std::optional<StoreState> store_state(const sqlite::Connection& connection);

// A whole file mapped read-only; its pages are read on first touch and given back under memory
// pressure, since they are the file's own.
class MappedFile {
 public:
  // Nullptr when the file is missing, empty or cannot be mapped.
  static std::shared_ptr<const MappedFile> open(const std::filesystem::path& path);
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  // Lets go of the pages read so far, which the next touch reads again from the file (or from
  // the system's cache of it): they no longer count as this process's memory.
  void release_pages() const;

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

// A 64-bit checksum of pieces, each summed on its own, in parallel.
uint64_t checksum(std::span<const std::span<const uint8_t>> pieces);

enum class SectionKind : uint32_t {
  Ids = 1,
  OddIds = 2,
  Vectors = 3,
  Tokenizer = 10,
  Slots = 11,
  Terms = 12,
  Postings = 13,
  Facts = 20,
  FactTerms = 21,
  FactMap = 22,
  Notebooks = 23,
};

// Views of fewer rows are read from the tables about as fast as a file is written: they get none.
constexpr size_t kFileMinRows = 1024;

inline std::span<const uint8_t> as_bytes(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), size};
}

// A section's fields appended one after another; texts with their length before them.
class SectionBuilder {
 public:
  template <class T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
  }
  void text(std::string_view text) {
    put(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The same fields read back in order, each checked against what is left of the section.
class SectionReader {
 public:
  explicit SectionReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (left() < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool text(std::string_view& out) {
    uint32_t size = 0;
    if (!get(size) || left() < size) return false;
    out = {reinterpret_cast<const char*>(bytes_.data() + at_), size};
    at_ += size;
    return true;
  }
  size_t left() const { return bytes_.size() - at_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

struct SectionOut {
  SectionKind kind;
  // Pieces written one after another as the section, all but the last of one size.
  std::vector<std::span<const uint8_t>> pieces;
};
// `bytes` cut into pieces of one size, so that their checksums are summed in parallel.
std::vector<std::span<const uint8_t>> in_pieces(std::span<const uint8_t> bytes);

// Called before each piece of a write: false abandons it.
using Pace = std::function<bool()>;

// Writes the file through a temporary file in the same folder, synced, then renamed over it: a
// crash leaves the old file or the new one (and a temporary file that the next write removes).
// Each piece is summed as it is written, the header with the sums written last. False when it
// could not be written or `pace` abandoned it.
bool write_view_file(
    const std::filesystem::path& path, const StoreState& state, uint64_t dim, uint64_t rows,
    const std::vector<SectionOut>& sections, const Pace& pace = [] { return true; });

// Sets the checksum in the header at the start of `head` to fit it and the section table that
// follows; false when they do not fit in `head`.
bool seal_header(std::span<uint8_t> head);

// A mapped file whose header, section table and every section checksum fit `state` and `dim`.
struct ViewFile {
  std::shared_ptr<const MappedFile> file;
  uint64_t rows = 0;
  std::optional<std::span<const uint8_t>> section(SectionKind kind) const;
  std::vector<std::pair<SectionKind, std::span<const uint8_t>>> sections;
};
std::optional<ViewFile> open_view_file(const std::filesystem::path& path, const StoreState& state,
                                       uint64_t dim);

// Where a view's file goes when the store closes, and the state to stamp it with: nullopt when the
// database has no name, is gone (a database removed while open leaves no file behind) or has no
// state to read.
struct ClosingDatabase {
  std::string file;
  StoreState state;
};
std::optional<ClosingDatabase> closing_database(const sqlite::Connection& connection);

// The store's work as the views' file writers see it: every operation of a store counts from its
// start to its end.
class StoreActivity {
 public:
  static void begin();
  static void end();
  // Whether no store operation runs now nor ended within `quiet`.
  static bool quiet_for(std::chrono::milliseconds quiet);
};

// Writes a view's file on a thread of its own, one write at a time, while the processors are
// otherwise idle. The file of a view changed by writes waits until the stores have been quiet for
// a while: a store operation that starts pauses it before its next piece, and the write goes on
// once they are quiet again. A newer write abandons an older one; the close finishes the last
// without waiting for quiet.
class FileWriter {
 public:
  static constexpr std::chrono::milliseconds kQuiet{1000};
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  ~FileWriter() { finish(); }
  // `write` hands the pace to write_view_file; `after_quiet` false starts it at once, as for a
  // view just built, whose copy for the file would otherwise be held meanwhile.
  void start(std::function<void(const Pace&)> write, bool after_quiet);
  // Waits for the write, which no longer waits for quiet.
  void finish();

 private:
  struct Control {
    std::atomic<bool> abandon = false;
    std::atomic<bool> hurry = false;
  };
  void join();
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

}  // namespace toolkit::store_sqlite
