// A file written only at its end, one record per call, for journals replayed on load. A record
// is written with one call and, when that fails part way, cut off again, so the file never holds
// half a record followed by a whole one. Not synced to the disk: a record survives the end of
// the process, not a power loss. Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace platform {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  ~AppendFile();

  // Opens or creates the file (not its folder) for appending.
  static base::expected<AppendFile, std::string> open(const std::filesystem::path& path);
  bool is_open() const { return fd_ >= 0; }
  // Appends the bytes; on failure the file keeps its former length when it can.
  base::expected<void, std::string> append(std::string_view bytes);
  // Empties the file.
  base::expected<void, std::string> clear();

 private:
  AppendFile(int fd, std::string path, uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace platform
