/*
 * Waits on an Asio timer and, when a cancel flag is given, cuts the wait into slices so that a
 * cancellation is noticed after at most about one slice.
 */
#include "apps/doc_similarity/box_source/waiter.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace doc_similarity::box_source {

namespace asio = boost::asio;

namespace {

class SteadyWaiter final : public Waiter {
 public:
  asio::awaitable<void> wait(std::chrono::nanoseconds d) const override {
    // The timer belongs to this call, so one shared waiter can serve many coroutines at once.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

const Waiter& steady_waiter() {
  static const SteadyWaiter waiter;
  return waiter;
}

asio::awaitable<bool> wait_unless_cancelled(const Waiter& waiter, std::chrono::nanoseconds d,
                                            const base::CancelFlag& cancel,
                                            std::chrono::nanoseconds slice) {
  if (!cancel) {
    co_await waiter.wait(d);
    co_return true;
  }
  while (d > std::chrono::nanoseconds::zero()) {
    if (cancel.cancelled()) co_return false;
    // With the default slice, 500 ms is waited as 200, 200 and 100 ms.
    const auto step = std::min(d, slice);
    co_await waiter.wait(step);
    d -= step;
  }
  // Catches a flag set during the last slice, or before a wait of zero.
  co_return !cancel.cancelled();
}

}  // namespace doc_similarity::box_source
