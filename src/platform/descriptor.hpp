// Sockets and files held by their number, where one library hands them to another (the
// server's accepted sockets, the HTTP client's connections).
#pragma once

#include <optional>

namespace platform {

// Closes `fd`; an error of the close is not reported.
void close_descriptor(int fd);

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
