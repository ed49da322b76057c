// The HTTP/1.1 server: keep-alive, pipelining, Expect: 100-continue, one strand per connection.
// A route and its layers see the request head before its body is read (a streamed route's
// handler reads it itself); a connection that stalls, idles or sends its body too slowly is
// closed, and the bodies of all connections share one memory budget.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "http/router.hpp"

namespace http {

// What connections may take of the server, each and all together.
struct ServerLimits {
  // The largest body kept for any route, whatever its own limit; a larger one is answered 413.
  size_t max_body_bytes = size_t{1} << 30;
  // From the connection, or from a request's first byte, to the end of its head.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
  // A kept-alive connection waiting for its next request.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
  // A request body that moves no byte.
  std::chrono::steady_clock::duration body_stall_timeout = std::chrono::seconds(60);
  // The request bodies kept at once by all connections together, each from its admission until
  // its answer is written. A body that would pass it waits for room, at most `body_budget_wait`,
  // and is then answered 503 with Retry-After, its handler never run. A body larger than the
  // whole budget is admitted alone. Streamed bodies, which their handlers read in pieces, and
  // dropped ones are not counted.
  size_t body_budget_bytes = SIZE_MAX;
  std::chrono::steady_clock::duration body_budget_wait = std::chrono::seconds(5);
  // Past `body_rate_grace` of reading a body, the body must have brought at least
  // `min_body_rate` bytes per second of reading, on average, or the connection closes (0: no
  // minimum). Time the server spends not reading it (waiting for the budget, a streamed body's
  // handler at work) does not count.
  uint64_t min_body_rate = 1024;
  std::chrono::steady_clock::duration body_rate_grace = std::chrono::seconds(10);
};

class Server {
 public:
  // Binds `address` ("host:port"), trying each resolved address in turn; the error of the last
  // attempt, or "could not resolve to any address".
  static base::expected<Server, std::string> bind(boost::asio::io_context& io,
                                                  const std::string& address,
                                                  std::shared_ptr<const Router> app,
                                                  ServerLimits limits = {});
  Server(Server&&) noexcept;
  ~Server();

  uint16_t port() const;
  // Accepts connections until the io_context stops; out of descriptors, it waits and retries.
  boost::asio::awaitable<void> serve();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
