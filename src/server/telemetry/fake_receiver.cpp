#include "server/telemetry/fake_receiver.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace telemetry::testing {

FakeReceiver::FakeReceiver() {
  peer_.otherwise([this](const http::testing::RecordedRequest&) {
    std::lock_guard lock(mutex_);
    return reply_;
  });
}

void FakeReceiver::reply_with(int status, std::string extra_header,
                              std::chrono::milliseconds delay) {
  http::testing::Reply reply;
  reply.status = static_cast<unsigned>(status);
  reply.head_delay = delay;
  // "Name: value\r\n" lines.
  for (size_t pos = 0; pos < extra_header.size();) {
    size_t end = extra_header.find("\r\n", pos);
    if (end == std::string::npos) end = extra_header.size();
    const std::string line = extra_header.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      reply.with_header(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    pos = end + 2;
  }
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<ReceivedRequest> FakeReceiver::wait_for(size_t count,
                                                    std::chrono::milliseconds timeout) {
  std::vector<ReceivedRequest> out;
  for (const auto& r : peer_.wait_for(count, timeout)) {
    ReceivedRequest request{r.method, r.target, {}, r.body};
    for (const auto& h : r.headers) {
      std::string name = h.name;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      request.headers[name] = h.value;
    }
    out.push_back(std::move(request));
  }
  return out;
}

Settings settings_of(std::initializer_list<std::pair<std::string, std::string>> vars) {
  Settings s;
  for (const auto& [name, value] : vars) {
    if (name == "TAVU_SERVER_LOG") {
      s.log_filter = value;
    } else if (name == "SENTRY_DSN") {
      s.sentry_dsn = value;
    } else if (name == "SENTRY_RELEASE") {
      s.sentry_release = value;
    } else if (name == "SENTRY_ENVIRONMENT") {
      s.sentry_environment = value;
    } else {
      s.otel[name] = value;
    }
  }
  return s;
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
