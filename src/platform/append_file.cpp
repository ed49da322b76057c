/*
 * Writes records through a descriptor opened with O_APPEND and keeps in size_ the length up to the
 * last complete append. open takes that length from fstat, append adds to it only once every byte
 * is written, and clear sets it to 0. It is not read from the file again, so it holds only while
 * nothing else changes the file's length.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

// The source keeps -1, so its destructor closes nothing.
AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return base::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    return base::unexpected("cannot examine " + path.string() + ": " + err);
  }
  return AppendFile(fd, path.string(), static_cast<uint64_t>(st.st_size));
}

base::expected<void, std::string> AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return base::unexpected("not open: " + path_);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = "cannot write " + path_ + ": " + std::strerror(errno);
      // With 100 bytes in the file and 30 of a 50-byte record written, this cuts 130 back to 100.
      // The message is built first because ftruncate may change errno.
      if (written > 0) (void)::ftruncate(fd_, static_cast<off_t>(size_));
      return base::unexpected(err);
    }
    written += static_cast<size_t>(n);
  }
  size_ += written;
  return {};
}

base::expected<void, std::string> AppendFile::clear() {
  if (fd_ < 0) return base::unexpected("not open: " + path_);
  if (::ftruncate(fd_, 0) != 0) {
    return base::unexpected("cannot empty " + path_ + ": " + std::strerror(errno));
  }
  size_ = 0;
  return {};
}

}  // namespace platform
