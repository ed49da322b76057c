// The pacer of every Box request of one index run: a bucket of 10 requests refilled at 5 a
// second, and a pause that a 429 sets for all of the run's requests, later sources included.
// Thread-safe; its lock is held only while the bucket is computed, never across a wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "apps/doc_similarity/box_source/waiter.hpp"
#include "platform/platform.hpp"

namespace doc_similarity::box_source {

class BoxThrottle {
 public:
  static constexpr double kCapacity = 10.0;
  static constexpr double kRatePerSec = 5.0;
  // The longest single pause, whatever Box asks for.
  static constexpr std::chrono::seconds kMaxPause{600};

  // Full, not paused, last refilled now.
  explicit BoxThrottle(const platform::Clock& clock = platform::system_clock(),
                       const Waiter& waiter = steady_waiter());

  // Returns when one request may be sent (true), or false when `cancel` was set while it waited
  // (the pause of a 429 or an empty bucket).
  boost::asio::awaitable<bool> acquire(const base::CancelFlag& cancel = base::kNoCancel);

  // Holds back every later request until now + the given seconds (at most kMaxPause), unless
  // an earlier pause lasts longer.
  void pause_for(uint64_t seconds);

 private:
  const platform::Clock& clock_;
  const Waiter& waiter_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
  double tokens_ = kCapacity;
  std::chrono::steady_clock::time_point last_refill_;
};

}  // namespace doc_similarity::box_source
