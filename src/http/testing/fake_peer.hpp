// A scriptable HTTP/1.1 peer on 127.0.0.1 for tests of outbound clients: it records every
// request and answers from handlers matched by method and path, faults included (a stall before
// the head or inside the body, a reset after some body bytes, a slow body, redirects).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http::testing {

struct RecordedRequest {
  std::string method;
  std::string target;           // as sent
  std::string path;             // the target without its query
  std::vector<Header> headers;  // as sent, in order
  std::string body;
  std::chrono::steady_clock::time_point arrived;  // when the whole request was read

  // First header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

// An answer and the faults to play while sending it. Content-Length is added (or
// Transfer-Encoding: chunked when `chunked`) unless the headers hold one, or the status has no
// body.
struct Reply {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  uint64_t repeat = 1;  // the body is sent this many times over: a large download, a small string
  bool chunked = false;
  bool close = false;                       // close the connection after this answer
  std::chrono::milliseconds head_delay{0};  // stall before the head
  std::optional<uint64_t> stall_at;         // after this many body bytes, stop sending…
  std::chrono::milliseconds stall_for{0};   // …for this long
  std::optional<uint64_t> reset_at;         // after this many body bytes, reset the connection
  uint64_t slow_piece = 0;                  // send the body in pieces of this size…
  std::chrono::milliseconds slow_gap{0};    // …with this pause after each

  static Reply json(std::string body, unsigned status = 200);
  static Reply text(std::string body, unsigned status = 200);
  static Reply redirect(std::string location, unsigned status = 302);
  Reply& with_header(std::string name, std::string value);
};

using PeerHandler = std::function<Reply(const RecordedRequest&)>;

class FakePeer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses; serves only after start(), so that a test
  // can fork a child that knows the port before any thread exists.
  FakePeer();
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  void start();
  uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(std::string_view target) const;

  // Answers `method` on `path` (query aside) with `handler`, called on the peer's thread; a path
  // ending in "/*" answers every path below it ("/2.0/files/*"), an exact path before it. A later
  // handler for the same pair replaces the earlier one.
  void on(std::string method, std::string path, PeerHandler handler);
  // Answers whatever no handler matches (404 until set).
  void otherwise(PeerHandler handler);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests arrived or `timeout` passed; returns all so far.
  std::vector<RecordedRequest> wait_for(size_t count, std::chrono::milliseconds timeout) const;
  // Connections the peer holds open now.
  size_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http::testing
