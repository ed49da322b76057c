// Facts about files and the processor that the ingestion needs: a file's version stamp, a path's
// canonical form, and the hardware threads the process may use. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace platform {

// The hardware threads this process may run on (its affinity); nullopt when unknown.
std::optional<size_t> available_parallelism();
// The threads to run a pool or event loop on: available_parallelism(), else the machine's count.
unsigned thread_count();

struct FileStamp {
  uint64_t mtime_ns = 0;  // last write, in nanoseconds since 1970 (wrapping); 0 before 1970
  uint64_t size = 0;      // in bytes
};
// The stamp of a file, links followed; the system's error text when its metadata cannot be read.
base::expected<FileStamp, std::string> file_stamp(const std::filesystem::path& path);
base::expected<FileStamp, std::string> file_stamp(const char* path);
// The size of a regular file, links followed; none when it is missing, unreadable or not a regular
// file.
std::optional<uint64_t> regular_file_size(const std::filesystem::path& path);

// The path with every link and relative part resolved (on Windows the "\\?\" extended-length
// form); the system's error text when a part does not exist or cannot be read.
base::expected<std::filesystem::path, std::string> canonical_path(
    const std::filesystem::path& path);
// The same for a path that may not exist: the existing leading part is resolved, the rest is
// normalised lexically. A relative path is taken from the working folder.
std::filesystem::path canonical_path_lenient(const std::filesystem::path& path);

}  // namespace platform
