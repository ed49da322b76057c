// Runs CPU-bound or blocking work off the async runtime's threads. A fault (exception) that
// escapes the work is caught at the join, logged "task panicked", and returned as TaskPanic.
// Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace base {

struct TaskPanic {
  std::string message;  // the fault's own text
  std::string text;     // "task <id> panicked with message \"<message>\""
};

namespace detail {
std::string describe(std::exception_ptr e);
TaskPanic panic(std::exception_ptr e);
}  // namespace detail

// `span` is the request's span, which the work runs in. g++ 12 destroys twice a temporary with a
// destructor passed into a coroutine inside a co_await expression, so name the task first:
//   auto task = base::run_blocking(std::move(job), span.ref());
//   auto outcome = co_await std::move(task);
// run_blocking on `executor` instead of the blocking pool.
template <class Executor, class F, class R = std::invoke_result_t<F>>
boost::asio::awaitable<expected<R, TaskPanic>> run_blocking_on(Executor executor, F fn,
                                                               log::SpanRef span) {
  auto work = [fn = std::move(fn), span]() mutable -> boost::asio::awaitable<R> {
    log::SpanScope scope(span);
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  };
  std::exception_ptr fault;
  if constexpr (std::is_void_v<R>) {
    try {
      co_await boost::asio::co_spawn(executor, std::move(work), boost::asio::use_awaitable);
    } catch (...) {
      fault = std::current_exception();
    }
    log::SpanScope restore(span);
    if (fault) co_return unexpected(detail::panic(fault));
    co_return expected<void, TaskPanic>{};
  } else {
    std::optional<R> result;
    try {
      result.emplace(
          co_await boost::asio::co_spawn(executor, std::move(work), boost::asio::use_awaitable));
    } catch (...) {
      fault = std::current_exception();
    }
    log::SpanScope restore(span);
    if (fault) co_return unexpected(detail::panic(fault));
    co_return std::move(*result);
  }
}

template <class F, class R = std::invoke_result_t<F>>
boost::asio::awaitable<expected<R, TaskPanic>> run_blocking(F fn, log::SpanRef span) {
  return run_blocking_on(blocking_executor(), std::move(fn), span);
}

}  // namespace base
