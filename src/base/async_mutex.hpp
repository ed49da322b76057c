// A first-come-first-served lock for coroutines: lock() suspends the caller until the lock is
// free and gives a guard that releases it. Waiters are resumed on their own executors, in the
// order they asked. Thread-safe. A waiter cannot be cancelled while it waits.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_ != nullptr) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  boost::asio::awaitable<Guard> lock() {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::unique_lock l(mutex_);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, std::move(handler));
            return;
          }
          // Type-erased as a copyable resumption that posts the handler to its executor.
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          waiters_.emplace_back([held] {
            auto ex = boost::asio::get_associated_executor(*held);
            boost::asio::post(ex, std::move(*held));
          });
        },
        boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void unlock() {
    std::unique_lock l(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes to the first waiter without being released in between.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    next();
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace base
