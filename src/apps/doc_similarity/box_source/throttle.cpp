/*
 * Paces requests with a token bucket and one shared pause. acquire works out under the lock either
 * a grant or a time to wait, releases the lock, waits, and then starts over, so a pause set
 * meanwhile is honoured. pause_for only moves the deadline, which waiting callers see on their
 * next pass.
 */
#include "apps/doc_similarity/box_source/throttle.hpp"

#include <algorithm>
#include <cmath>

namespace doc_similarity::box_source {

namespace asio = boost::asio;
using std::chrono::nanoseconds;

BoxThrottle::BoxThrottle(const platform::Clock& clock, const Waiter& waiter)
    : clock_(clock), waiter_(waiter), last_refill_(clock.now()) {}

asio::awaitable<bool> BoxThrottle::acquire(const base::CancelFlag& cancel) {
  for (;;) {
    nanoseconds wait{0};
    {
      std::lock_guard lock(mutex_);
      const auto now = clock_.now();
      if (paused_until_ && *paused_until_ > now) {
        // last_refill_ stays put here, so the paused time still refills the bucket.
        wait = *paused_until_ - now;
      } else {
        paused_until_.reset();
        const double elapsed = std::chrono::duration<double>(now - last_refill_).count();
        tokens_ = std::min(kCapacity, tokens_ + std::max(0.0, elapsed) * kRatePerSec);
        last_refill_ = now;
        if (tokens_ >= 1.0) {
          tokens_ -= 1.0;
          co_return true;
        }
        // With 0.5 tokens the wait is 0.5 / 5 s = 100 ms.
        wait = nanoseconds(static_cast<int64_t>(std::ceil((1.0 - tokens_) / kRatePerSec * 1e9)));
      }
    }
    if (!co_await wait_unless_cancelled(waiter_, wait, cancel)) co_return false;
  }
}

void BoxThrottle::pause_for(uint64_t seconds) {
  // Capping while still unsigned keeps UINT64_MAX from turning negative in the signed seconds
  // type.
  const auto d =
      std::chrono::seconds(std::min<uint64_t>(seconds, static_cast<uint64_t>(kMaxPause.count())));
  std::lock_guard lock(mutex_);
  const auto until = clock_.now() + d;
  if (!paused_until_ || *paused_until_ < until) paused_until_ = until;
}

}  // namespace doc_similarity::box_source
