/*
 * Wraps close and a poll with zero timeout, which reports hang-ups and errors even when neither
 * reading nor writing is asked for.
 */
#include "platform/descriptor.hpp"

#include <poll.h>
#include <unistd.h>

namespace platform {

void close_descriptor(int fd) { ::close(fd); }

std::optional<Readiness> ready_now(int fd, bool reading, bool writing) {
  pollfd p{fd, static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, 0) <= 0) return std::nullopt;
  return Readiness{(p.revents & POLLIN) != 0, (p.revents & POLLOUT) != 0,
                   (p.revents & POLLHUP) != 0, (p.revents & POLLERR) != 0};
}

}  // namespace platform
