// How the Box source code waits: on the runtime's steady timer, or in tests on a fake that
// moves a fake clock. A wait may be ended early by a cancellation flag, looked at every slice.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "base/cancel.hpp"

namespace doc_similarity::box_source {

class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual boost::asio::awaitable<void> wait(std::chrono::nanoseconds d) const = 0;
};

// The steady timer of the awaiting coroutine's executor.
const Waiter& steady_waiter();

// Waits `d` in slices of at most `slice`; false when `cancel` was set first.
boost::asio::awaitable<bool> wait_unless_cancelled(
    const Waiter& waiter, std::chrono::nanoseconds d, const base::CancelFlag& cancel,
    std::chrono::nanoseconds slice = std::chrono::milliseconds(200));

}  // namespace doc_similarity::box_source
