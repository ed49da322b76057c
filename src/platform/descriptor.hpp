// Sockets and files held by their number, where one library hands them to another (the
// server's accepted sockets, the HTTP client's connections).
#pragma once

#include <optional>
#include <utility>

namespace platform {

// Closes `fd`; an error of the close is not reported.
void close_descriptor(int fd);

// A descriptor owned: closed with the object (an error of that close unreported), moved, never
// copied. Negative for none.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() { reset(); }

  int get() const { return fd_; }
  // The descriptor, no longer owned.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close_descriptor(release());
  }

 private:
  int fd_ = -1;
};

struct Readiness {
  bool readable = false;
  bool writable = false;
  bool hung_up = false;
  bool failed = false;  // an error is pending on it
};
// What `fd` is ready for at this moment, asked for reading and/or writing without waiting; none
// when nothing is to be reported (or it cannot be asked).
std::optional<Readiness> ready_now(int fd, bool reading, bool writing);

}  // namespace platform
