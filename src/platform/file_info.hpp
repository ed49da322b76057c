// Facts about files and the processor that the ingestion needs: a file's version stamp, a folder's
// entries, a path's canonical form, and the hardware threads the process may use. Thread-safe,
// apart from one FolderListing used from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace platform {

// The hardware threads this process may run on (its affinity); nullopt when unknown.
std::optional<size_t> available_parallelism();

struct FileStamp {
  uint64_t mtime_ns = 0;  // last write, in nanoseconds since 1970 (wrapping); 0 before 1970
  uint64_t size = 0;      // in bytes
};
// The stamp of a file, links followed; the system's error text when its metadata cannot be read.
base::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path);
base::expected<FileStamp, std::string> file_stamp(const char* path);

// The entries of one folder, read one at a time in the order the system lists them, without "."
// and "..". Each comes with the kind the listing gives, Unknown where the file system gives none,
// so that a walk costs no system call per entry.
class FolderListing {
 public:
  enum class Kind : uint8_t { Unknown, Directory, Link, Regular, Other };
  struct Entry {
    std::string_view name;  // followed by a NUL; valid until the next call to next()
    Kind kind;
  };

  // The folder's listing, links followed; the system's error text when it cannot be opened.
  static base::expected<FolderListing, std::string> open(const char* folder);
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // The next entry, none after the last; the system's error text when the listing fails part
  // way (what follows is lost).
  base::expected<std::optional<Entry>, std::string> next();
  // The kind of one entry of this folder from its own metadata: of the link itself, or of what
  // it points to when `follow`; none when that cannot be read. Never Unknown.
  std::optional<Kind> kind_of(const Entry& entry, bool follow) const;

 private:
  explicit FolderListing(void* dir) : dir_(dir) {}
  void* dir_;  // DIR*
};
// The path with every link and relative part resolved (on Windows the "\\?\" extended-length
// form); the system's error text when a part does not exist or cannot be read.
base::expected<std::filesystem::path, std::string> canonical_path(
    const std::filesystem::path& path);
// The same for a path that may not exist: the existing leading part is resolved, the rest is
// normalised lexically. A relative path is taken from the working folder.
std::filesystem::path canonical_path_lenient(const std::filesystem::path& path);

}  // namespace platform
