// Test peers: a collector on the fake HTTP peer that records every request it gets and answers
// with a fixed status, and a reader for protobuf wire-format messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/testing/fake_peer.hpp"
#include "server/telemetry/telemetry.hpp"

namespace telemetry::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class FakeReceiver {
 public:
  // Listens on 127.0.0.1 at once; requests are served only after start(), so that a test can
  // fork a child that knows the port before any thread exists.
  FakeReceiver();

  void start() { peer_.start(); }
  std::string url(std::string_view path) const { return peer_.url(path); }
  uint16_t port() const { return peer_.port(); }
  void reply_with(int status, std::string extra_header = {},
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Waits until at least `count` requests arrived or `timeout` passed; returns all so far.
  std::vector<ReceivedRequest> wait_for(size_t count, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  http::testing::Reply reply_;
  http::testing::FakePeer peer_;  // last: its thread stops before the reply goes
};

// The telemetry settings that these variables would give.
Settings settings_of(std::initializer_list<std::pair<std::string, std::string>> vars);

// One field of a protobuf message: a varint, fixed64 or fixed32 value, or length-delimited bytes.
struct PbField {
  uint32_t number = 0;
  uint32_t wire = 0;
  uint64_t number_value = 0;
  std::string bytes;
};

// Parses the fields of one message; throws std::runtime_error on malformed input.
std::vector<PbField> pb_fields(std::string_view message);
// All length-delimited values of field `number`, in order.
std::vector<std::string> pb_all(std::string_view message, uint32_t number);
// The only value of field `number` (bytes, or the number as text); "" when absent.
std::string pb_one(std::string_view message, uint32_t number);
uint64_t pb_number(std::string_view message, uint32_t number);
// OTLP KeyValue list of field `number` as a map of string values.
std::map<std::string, std::string> pb_attributes(std::string_view message, uint32_t number);

}  // namespace telemetry::testing
