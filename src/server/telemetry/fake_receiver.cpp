#include "server/telemetry/fake_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace telemetry::testing {

FakeReceiver::FakeReceiver() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("fake receiver cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

FakeReceiver::~FakeReceiver() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  for (int fd : connections_) ::close(fd);
  ::close(listen_fd_);
}

void FakeReceiver::start() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

std::string FakeReceiver::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeReceiver::reply_with(int status, std::string extra_header,
                              std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  status_ = status;
  extra_header_ = std::move(extra_header);
  delay_ = delay;
}

std::vector<ReceivedRequest> FakeReceiver::wait_for(size_t count,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

void FakeReceiver::accept_loop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeReceiver::serve(int fd) {
  std::string buffer;
  char chunk[8192];
  auto fill = [&]() {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  for (;;) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    ReceivedRequest request;
    const std::string head = buffer.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(
          line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
      }
      line_end = next;
    }
    const size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    buffer.erase(0, head_end + 4);
    while (buffer.size() < length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    std::string reply;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = delay_;
      reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\n" +
              extra_header_ + "\r\n";
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
    std::this_thread::sleep_for(delay);
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
  }
}

namespace {

bool managed(std::string_view name) {
  return name.starts_with("OTEL_") || name.starts_with("SENTRY_") || name == "TAVU_SERVER_LOG";
}

std::vector<std::pair<std::string, std::string>> take_managed() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos && managed(entry.substr(0, eq))) {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : out) ::unsetenv(name.c_str());
  return out;
}

}  // namespace

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars)
    : saved_(take_managed()) {
  for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  take_managed();
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<PbField> pb_fields(std::string_view m) {
  std::vector<PbField> out;
  size_t pos = 0;
  auto varint = [&]() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= m.size()) throw std::runtime_error("truncated varint");
      const auto b = static_cast<uint8_t>(m[pos++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    throw std::runtime_error("varint too long");
  };
  auto fixed = [&](size_t n) {
    if (pos + n > m.size()) throw std::runtime_error("truncated fixed value");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<uint8_t>(m[pos + i])) << (8 * i);
    pos += n;
    return v;
  };
  while (pos < m.size()) {
    const uint64_t key = varint();
    PbField f;
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<uint32_t>(key & 7);
    switch (f.wire) {
      case 0:
        f.number_value = varint();
        break;
      case 1:
        f.number_value = fixed(8);
        break;
      case 5:
        f.number_value = fixed(4);
        break;
      case 2: {
        const uint64_t len = varint();
        if (len > m.size() - pos) throw std::runtime_error("truncated bytes");
        f.bytes = std::string(m.substr(pos, len));
        pos += len;
        break;
      }
      default:
        throw std::runtime_error("unknown wire type");
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> pb_all(std::string_view message, uint32_t number) {
  std::vector<std::string> out;
  for (auto& f : pb_fields(message)) {
    if (f.number == number && f.wire == 2) out.push_back(std::move(f.bytes));
  }
  return out;
}

std::string pb_one(std::string_view message, uint32_t number) {
  const auto all = pb_all(message, number);
  if (all.size() > 1) throw std::runtime_error("field repeated");
  return all.empty() ? "" : all[0];
}

uint64_t pb_number(std::string_view message, uint32_t number) {
  for (const auto& f : pb_fields(message)) {
    if (f.number == number && f.wire != 2) return f.number_value;
  }
  return 0;
}

std::map<std::string, std::string> pb_attributes(std::string_view message, uint32_t number) {
  std::map<std::string, std::string> out;
  for (const auto& kv : pb_all(message, number)) {
    const std::string key = pb_one(kv, 1);
    if (out.count(key)) throw std::runtime_error("attribute repeated: " + key);
    out[key] = pb_one(pb_one(kv, 2), 1);
  }
  return out;
}

}  // namespace telemetry::testing
