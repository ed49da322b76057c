/*
 * Writes a file through one owned descriptor and reports failures as the system's error text.
 * open() or create_unique() yields the object, write() may follow repeatedly, and close(),
 * close_and_rename() or discard() ends it by giving up the descriptor. The path is kept so that
 * the last two can act on the file by name.
 */
#include "platform/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

namespace {
// Call it right after the failure, before another call changes errno.
std::string system_error_text() { return std::strerror(errno); }
}  // namespace

base::expected<OutputFile, std::string> OutputFile::open(const std::filesystem::path& path,
                                                         Mode mode) {
  const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : (O_CREAT | O_TRUNC));
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return base::unexpected(system_error_text());
  return OutputFile(fd, path.string());
}

base::expected<OutputFile, std::string> OutputFile::create_unique(std::string prefix) {
  prefix += "XXXXXX";
  // mkostemp puts the random characters into the string itself, which then is the file's path.
  const int fd = ::mkostemp(prefix.data(), O_CLOEXEC);
  if (fd < 0) return base::unexpected(system_error_text());
  return OutputFile(fd, std::move(prefix));
}

base::expected<void, std::string> OutputFile::write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::unexpected(system_error_text());
    }
    // The system may take fewer bytes than offered; the loop goes on with the rest.
    done += static_cast<size_t>(n);
  }
  return {};
}

base::expected<void, std::string> OutputFile::close() {
  // Released first, so that the destructor does not close the same number again, even after a
  // failed close.
  const int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0) return base::unexpected(system_error_text());
  return {};
}

base::expected<void, std::string> OutputFile::close_and_rename(
    const std::filesystem::path& target) {
  const int fd = fd_.release();
  if ((fd >= 0 && ::close(fd) != 0) || std::rename(path_.c_str(), target.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    std::string why = system_error_text();
    ::unlink(path_.c_str());
    return base::unexpected(std::move(why));
  }
  return {};
}

void OutputFile::discard() {
  fd_.reset();
  ::unlink(path_.c_str());
}

}  // namespace platform
