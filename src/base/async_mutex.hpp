// A first-come-first-served lock for coroutines on an io_context: waiters queue in arrival order
// and wait without holding a thread, and are resumed on their own executors. A waiter can leave
// the queue (or give back a lock it was granted but has not taken) from any thread. It guards no
// data of its own.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // A place in the queue, taken when it is made.
  class Ticket : public std::enable_shared_from_this<Ticket> {
   public:
    explicit Ticket(AsyncMutex* owner) : owner_(owner) {}
    // The lock, or none when the ticket was cancelled before it was granted. The caller keeps
    // the ticket while it waits; this frame holds no owning pointer across the suspension (g++ 12
    // destroys such a local twice).
    boost::asio::awaitable<std::optional<Guard>> wait() {
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
          [this](auto handler) {
            // Held as a copyable resumption that posts the handler to its executor.
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> resume = [held] {
              auto ex = boost::asio::get_associated_executor(*held);
              boost::asio::post(ex, std::move(*held));
            };
            std::unique_lock lock(owner_->mutex_);
            if (granted_ || cancelled_) {
              lock.unlock();
              resume();
              return;
            }
            resume_ = std::move(resume);
          },
          boost::asio::use_awaitable);
      std::lock_guard lock(owner_->mutex_);
      if (!granted_ || cancelled_) co_return std::nullopt;
      taken_ = true;
      co_return Guard(owner_);
    }
    // Leaves the queue; a lock granted but not yet taken passes to the next waiter.
    void cancel() {
      std::unique_lock lock(owner_->mutex_);
      if (cancelled_ || taken_) return;
      cancelled_ = true;
      if (granted_) {
        owner_->release_locked(lock);
        return;
      }
      auto& q = owner_->queue_;
      for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->get() == this) {
          q.erase(it);
          break;
        }
      }
      wake(lock);
    }

   private:
    friend class AsyncMutex;
    void wake(std::unique_lock<std::mutex>& lock) {
      if (!resume_) return;
      std::function<void()> resume = std::exchange(resume_, nullptr);
      lock.unlock();
      resume();
    }
    AsyncMutex* owner_;
    bool granted_ = false;
    bool cancelled_ = false;
    bool taken_ = false;
    std::function<void()> resume_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::shared_ptr<Ticket> enqueue() {
    auto ticket = std::make_shared<Ticket>(this);
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      ticket->granted_ = true;
    } else {
      queue_.push_back(ticket);
    }
    return ticket;
  }
  // Waits for the lock; such a waiter cannot leave the queue. No local of this frame outlives a
  // suspension (g++ 12 destroys such locals twice in some nested awaits).
  boost::asio::awaitable<Guard> lock() {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [held] {
            auto ex = boost::asio::get_associated_executor(*held);
            boost::asio::post(ex, std::move(*held));
          };
          std::unique_lock l(mutex_);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            resume();
            return;
          }
          auto ticket = std::make_shared<Ticket>(this);
          ticket->taken_ = true;  // nobody holds it to cancel it
          ticket->resume_ = std::move(resume);
          queue_.push_back(std::move(ticket));
        },
        boost::asio::use_awaitable);
    co_return Guard(this);
  }
  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void unlock() {
    std::unique_lock lock(mutex_);
    release_locked(lock);
  }
  // The lock passes to the first waiter without being released in between.
  void release_locked(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    std::shared_ptr<Ticket> next = std::move(queue_.front());
    queue_.pop_front();
    next->granted_ = true;
    next->wake(lock);
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Ticket>> queue_;
};

}  // namespace base
