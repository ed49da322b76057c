// Test helpers: a clock that only moves when a wait moves it, and the waiter that does so.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "apps/doc_similarity/box_source/waiter.hpp"
#include "platform/platform.hpp"

namespace doc_similarity::box_source::testing {

class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point wall_now() const override { return {}; }
  void sleep_for(std::chrono::milliseconds d) const override { advance(d); }
  void advance(std::chrono::nanoseconds d) const {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Each wait returns at once, moves the clock by its length and is recorded.
class FakeWaiter final : public Waiter {
 public:
  explicit FakeWaiter(const FakeClock& clock) : clock_(clock) {}
  boost::asio::awaitable<void> wait(std::chrono::nanoseconds d) const override {
    clock_.advance(d);
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(d);
    }
    co_return;
  }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::chrono::nanoseconds total() const {
    std::chrono::nanoseconds sum{0};
    for (auto w : waits()) sum += w;
    return sum;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    waits_.clear();
  }

 private:
  const FakeClock& clock_;
  mutable std::mutex mutex_;
  mutable std::vector<std::chrono::nanoseconds> waits_;
};

}  // namespace doc_similarity::box_source::testing
