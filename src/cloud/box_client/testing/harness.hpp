// Test helper: one io_context, the outbound http::Client on it, and a way to await one client
// operation there, served by two threads as the server's runtime does.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <thread>

#include "http/client.hpp"

namespace cloud::box_client::testing {

class Harness {
 public:
  Harness() : http_(io_) {}

  http::Client& http() { return http_; }
  boost::asio::io_context& io() { return io_; }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr fault;
    boost::asio::co_spawn(io_, keep(std::move(task), result),
                          [&](std::exception_ptr e) { fault = e; });
    io_.restart();
    std::thread second([&] { io_.run(); });
    io_.run();
    second.join();
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
  }

 private:
  template <class T>
  static boost::asio::awaitable<void> keep(boost::asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }

  boost::asio::io_context io_;
  http::Client http_;
};

}  // namespace cloud::box_client::testing
