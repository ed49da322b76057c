#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The locks this process holds, by absolute path: flock conflicts between two descriptors of one
// process too, so a second holder here shares the first one's lock.
struct Held {
  std::mutex mutex;
  std::map<fs::path, std::weak_ptr<FileLock>> locks;
};

Held& held() {
  static Held* h = new Held;
  return *h;
}

fs::path key_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

base::expected<std::shared_ptr<FileLock>, std::string> FileLock::acquire(const fs::path& path) {
  const fs::path key = key_of(path);
  Held& h = held();
  std::lock_guard lock(h.mutex);
  if (auto it = h.locks.find(key); it != h.locks.end()) {
    if (auto existing = it->second.lock()) return existing;
  }
  std::error_code ec;
  if (key.has_parent_path()) fs::create_directories(key.parent_path(), ec);
  const int fd = ::open(key.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return base::unexpected("cannot open lock " + key.string() + ": " + std::strerror(errno));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return base::unexpected("in use by another process: " + key.string());
    return base::unexpected("cannot lock " + key.string() + ": " + std::strerror(err));
  }
  std::shared_ptr<FileLock> made(new FileLock(key, fd));
  h.locks[key] = made;
  return made;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

}  // namespace platform
