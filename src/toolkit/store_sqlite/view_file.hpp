// The views kept in a file beside the database ("<db>.views"), so that a start maps them instead
// of reading them out of the tables. The file is flat: a header, a table of sections, and the
// sections, each at an offset from the start, in little-endian fixed-width integers and floats
// as stored, used straight from a read-only mapping. The header names the database (its id and
// generation, see store_meta) and the vectors' width; it and the section table carry a checksum,
// and so does each section. A file that does not fit in every respect is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

// A 64-bit checksum of pieces, each summed on its own and in parallel.
uint64_t checksum(std::span<const std::span<const uint8_t>> pieces);

enum class SectionKind : uint32_t { Ids = 1, OddIds = 2, Vectors = 3 };

struct SectionOut {
  SectionKind kind;
  // Pieces written one after another as the section, all but the last of one size.
  std::vector<std::span<const uint8_t>> pieces;
};
// Writes the file through a temporary file in the same folder, synced, then renamed over it: a
// crash leaves the old file or the new one (and a temporary file that the next write removes).
// False when it could not be written.
bool write_view_file(const std::filesystem::path& path, const StoreState& state, uint64_t dim,
                     uint64_t rows, const std::vector<SectionOut>& sections);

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

}  // namespace toolkit::store_sqlite
