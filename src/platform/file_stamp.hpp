// The size and modification time of a file, as change markers use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct FileStamp {
  uint64_t size = 0;
  // Nanoseconds since 1970-01-01 00:00 UTC; 0 for a time before it.
  uint64_t mtime_ns = 0;
};

// None when the file's metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace platform
