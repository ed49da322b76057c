// The HTTP/1.1 server: keep-alive, pipelining, Expect: 100-continue, one strand per connection.
// A route and its layers see the request head before its body is read (a streamed route's
// handler reads it itself); a connection that stalls or idles past its limits is closed.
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

// What one connection may take of the server.
struct ServerLimits {
  // The largest body kept for any route, whatever its own limit; a larger one is answered 413.
  size_t max_body_bytes = size_t{1} << 30;
  // From the connection, or from a request's first byte, to the end of its head.
  std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);
  // A kept-alive connection waiting for its next request.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
  // A request body that moves no byte.
  std::chrono::steady_clock::duration body_stall_timeout = std::chrono::seconds(60);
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
