// The HTTP/1.1 server: keep-alive, pipelining, Expect: 100-continue, one strand per connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "http/router.hpp"

namespace http {

class Server {
 public:
  // Binds `address` ("host:port"), trying each resolved address in turn; the error of the last
  // attempt, or "could not resolve to any address".
  static base::expected<Server, std::string> bind(boost::asio::io_context& io,
                                                  const std::string& address,
                                                  std::shared_ptr<const Router> app);
  Server(Server&&) noexcept;
  ~Server();

  uint16_t port() const;
  // Accepts connections until the io_context stops.
  boost::asio::awaitable<void> serve();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
