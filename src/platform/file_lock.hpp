// An exclusive lock on a file that one process at a time may hold, for index files and data
// folders that two processes must not write at once. Within one process the lock is shared: a
// second acquire of the same path while the first is held gives the same lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/expected.hpp"

namespace platform {

class FileLock {
 public:
  // Creates the lock file (and its folder) when missing and locks it without waiting. Another
  // process holding it: "in use by another process: <path>"; other failures name the path and
  // the system's error.
  static base::expected<std::shared_ptr<FileLock>, std::string> acquire(
      const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace platform
