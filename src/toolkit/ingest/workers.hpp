// Runs a number of coroutines side by side on the caller's executor and waits for all of them:
// the worker pools of the OCR phase and of batch ingestion. Include only from .cpp files.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>

#include "base/log.hpp"

namespace toolkit::ingest {

// `make_worker(i)` gives the awaitable of worker i; the workers must not throw (a fault is
// logged and ends only that worker). Returns once every worker has finished.
template <class MakeWorker>
boost::asio::awaitable<void> run_workers(size_t count, MakeWorker make_worker) {
  namespace asio = boost::asio;
  if (count == 0) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done(executor, count);
  for (size_t i = 0; i < count; ++i) {
    asio::co_spawn(executor, make_worker(i), [&done](std::exception_ptr e) {
      if (e) base::log::error("quorvel_ingest", "worker task failed");
      done.try_send(boost::system::error_code{});
    });
  }
  for (size_t i = 0; i < count; ++i) {
    co_await done.async_receive(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace toolkit::ingest
