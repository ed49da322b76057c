// Runs CPU-bound or blocking work off the async runtime's threads. A fault (exception) that
// escapes the work is caught at the join, logged "task panicked", and returned as TaskPanic.
// Include only from .cpp files: it pulls in Asio.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/cancel.hpp"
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

namespace detail {

// The meeting point of a waiting frame and its job. The frame waits on a timer of its own
// executor, so the frame belongs to that executor (destroying the io_context destroys it) and not
// to the job; the job wakes it by cancelling the timer on the frame's strand.
template <class R>
struct Waiter {
  std::mutex mutex;
  std::optional<expected<R, TaskPanic>> outcome;
  std::shared_ptr<boost::asio::steady_timer> timer;  // cleared when the frame is gone
};

template <class R>
boost::asio::awaitable<void> wait_for_job(std::shared_ptr<Waiter<R>> waiter,
                                          std::shared_ptr<boost::asio::steady_timer> timer) {
  for (;;) {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->outcome) co_return;
    }
    boost::system::error_code ignored;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
}

}  // namespace detail

// run_blocking_on for a caller that may go away before the work ends: the caller waits on its
// own executor, so destroying that executor's io_context destroys the waiting frame and leaves
// the work alone; `abandoned` is then set, for the work to stop at its next step.
template <class Executor, class F, class R = std::invoke_result_t<F>>
boost::asio::awaitable<expected<R, TaskPanic>> run_blocking_on(Executor executor, F fn,
                                                               log::SpanRef span,
                                                               CancelFlag abandoned) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto timer = std::make_shared<boost::asio::steady_timer>(
      strand, boost::asio::steady_timer::time_point::max());
  auto waiter = std::make_shared<detail::Waiter<R>>();
  waiter->timer = timer;
  struct AbandonGuard {
    std::shared_ptr<detail::Waiter<R>> waiter;
    CancelFlag flag;
    ~AbandonGuard() {
      std::lock_guard lock(waiter->mutex);
      if (!waiter->outcome) flag.cancel();
      waiter->timer.reset();
    }
  } guard{waiter, std::move(abandoned)};

  auto task = run_blocking_on(executor, std::move(fn), span);
  boost::asio::co_spawn(executor, std::move(task),
                        [waiter](std::exception_ptr fault, expected<R, TaskPanic> outcome) {
                          std::lock_guard lock(waiter->mutex);
                          if (fault) {
                            waiter->outcome.emplace(unexpected(detail::panic(fault)));
                          } else {
                            waiter->outcome.emplace(std::move(outcome));
                          }
                          if (auto timer = waiter->timer) {
                            boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
                          }
                        });
  auto waiting = boost::asio::co_spawn(strand, detail::wait_for_job<R>(waiter, timer),
                                       boost::asio::use_awaitable);
  co_await std::move(waiting);

  std::lock_guard lock(waiter->mutex);
  co_return std::move(*waiter->outcome);
}

// On the warm thread idle last, or the pool when all are busy. The thread is given back as the
// job returns, before its caller resumes, so that the caller's next job finds it idle.
template <class F, class R = std::invoke_result_t<F>>
boost::asio::awaitable<expected<R, TaskPanic>> run_blocking(F fn, log::SpanRef span) {
  if (std::optional<WarmThread> warm = WarmThread::take()) {
    const auto executor = warm->executor();
    auto held = [fn = std::move(fn), warm = std::move(warm)]() mutable -> R {
      struct Release {
        std::optional<WarmThread>& thread;
        ~Release() { thread.reset(); }
      } release{warm};
      return fn();
    };
    return run_blocking_on(executor, std::move(held), span);
  }
  return run_blocking_on(blocking_executor(), std::move(fn), span);
}

}  // namespace base
