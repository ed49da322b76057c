// Runs an awaitable to its end on an io_context of its own on the calling thread, for tests and
// benchmarks; what it throws is thrown here. Include only from .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace base::testing {

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace base::testing
