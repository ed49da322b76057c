// Reads ZIP archives held in memory or in a file, with caps on what an archive may make us hold:
// the number of entries, and the inflated bytes of one entry and of all entries read, counted as
// they come out of the decompressor (a header's size is never trusted). Not thread-safe: one
// Archive per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace base::zip {

struct Limits {
  size_t max_entries = 65535;
  uint64_t max_entry_bytes = uint64_t{256} << 20;
  uint64_t max_total_bytes = uint64_t{512} << 20;
};

struct Error {
  enum class Kind {
    kFile,            // the file cannot be opened or read
    kOpen,            // not a readable archive
    kTooManyEntries,  // more entries than max_entries
    kLookup,          // a name lookup failed for another reason than absence
    kOpenEntry,       // an entry cannot be opened (damaged, encrypted, unknown method)
    kRead,            // inflating an entry failed, its CRC included
    kEntryTooLarge,   // one entry inflates beyond max_entry_bytes
    kTotalTooLarge,   // the entries read inflate beyond max_total_bytes together
    kNotFound,        // no entry has the name asked for
    kNotText,         // the entry is not UTF-8
  };
  Kind kind;
  std::string message;  // libzip's description, or which cap was passed
};

// What the central directory says of an entry.
struct EntryInfo {
  std::optional<std::string> name;  // UTF-8 (CP437 names converted)
  std::optional<uint64_t> declared_size;
  std::optional<uint16_t> method;  // ZIP_CM_*
  bool encrypted = false;
};

class Archive {
 public:
  // `bytes` must outlive the Archive.
  static expected<Archive, Error> open(std::string_view bytes, const Limits& limits = {});
  // Reads the file as it goes, for archives too large to hold; libzip opens it.
  static expected<Archive, Error> open_file(const std::filesystem::path& path,
                                            const Limits& limits = {});
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  size_t size() const;
  // The index of the entry named exactly `name`; none when there is no such entry.
  expected<std::optional<size_t>, Error> find(std::string_view name) const;
  // The same with a missing entry as kNotFound, "specified file not found in archive".
  expected<size_t, Error> locate(std::string_view name) const;
  // Whether the entry can be opened for reading: false for an encrypted entry, an unknown method
  // or a damaged local header.
  bool openable(size_t index) const;
  expected<EntryInfo, Error> info(size_t index) const;
  // The entry's inflated bytes, CRC checked; they count against the caps.
  expected<std::string, Error> read(size_t index);
  // The same, and kNotText unless the bytes are UTF-8.
  expected<std::string, Error> read_text(size_t index);

 private:
  struct State;
  explicit Archive(std::unique_ptr<State> state);
  static expected<Archive, Error> opened(void* zip, const Limits& limits);
  std::unique_ptr<State> state_;
};

}  // namespace base::zip
