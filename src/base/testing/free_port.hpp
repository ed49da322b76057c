// A loopback port for a test to hand to a process that binds it later. Chosen below the kernel's
// ephemeral range, so a fake peer binding port 0 or an outbound connection cannot be given it in
// the meantime; random, so test programs running side by side rarely pick the same one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace base::testing {

inline bool can_bind_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline uint16_t free_loopback_port() {
  unsigned ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const unsigned low = 10000;
  if (ephemeral_low > low + 1000) {
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> in_range(low, ephemeral_low - 1);
    for (int tries = 0; tries < 200; ++tries) {
      const auto port = static_cast<uint16_t>(in_range(pick));
      if (can_bind_loopback(port)) return port;
    }
  }
  // No room below the ephemeral range: let the kernel choose.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace base::testing
