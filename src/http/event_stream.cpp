/*
 * Passes events from sender threads to one reading coroutine through a queue guarded by a mutex. A
 * send goes through the sender's handle to push, which appends the event and wakes the reader;
 * next takes the front event or sleeps on a timer. That timer has two uses: running out means a
 * keep-alive is due, and being cancelled means there is something to look at. Closing, and the
 * loss of the last sender, wake the reader the same way.
 */
#include "http/event_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {

namespace asio = boost::asio;

// Copies of a sender share one handle, so the channel counts it once and sender_gone runs when the
// last copy goes. The handle also keeps the channel alive.
struct EventSender::Handle {
  std::shared_ptr<EventChannel> channel;
  ~Handle() { channel->sender_gone(); }
};

struct EventChannel::Waiter {
  explicit Waiter(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
};

bool EventSender::send(std::string data) const {
  return handle_ && handle_->channel->push(std::move(data));
}

bool EventSender::receiver_closed() const { return !handle_ || handle_->channel->closed(); }

std::shared_ptr<EventChannel> EventChannel::create() {
  return std::shared_ptr<EventChannel>(new EventChannel());
}

EventSender EventChannel::sender() {
  {
    std::lock_guard lock(mutex_);
    // Counted before the handle exists, because the handle's destructor takes one off again.
    ++senders_;
  }
  return EventSender(std::make_shared<EventSender::Handle>(shared_from_this()));
}

void EventChannel::close() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    wake_locked();
    callbacks.swap(on_closed_);
  }
  // Runs after the lock is released: the mutex is not recursive, so a callback that asked the
  // channel whether it is closed would deadlock under it.
  for (auto& callback : callbacks) callback();
}

void EventChannel::on_closed(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      on_closed_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

bool EventChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool EventChannel::push(std::string data) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(data));
  wake_locked();
  return true;
}

void EventChannel::sender_gone() {
  std::lock_guard lock(mutex_);
  --senders_;
  if (senders_ == 0) wake_locked();
}

// The waiting reader's wait is cancelled on its own executor; a wake that arrives after it has
// stopped waiting only makes it look at the queue once more.
void EventChannel::wake_locked() {
  if (!waiter_) return;
  // The handler holds its own reference, so the timer still exists if next has returned by the
  // time it runs.
  asio::post(waiter_->timer.get_executor(), [w = waiter_] { w->timer.cancel(); });
}

asio::awaitable<EventChannel::Pulled> EventChannel::next(
    std::chrono::steady_clock::duration keep_alive) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  // Set once, outside the loop, so a wake that brings no event does not lengthen the keep-alive
  // interval.
  waiter->timer.expires_after(keep_alive);
  // A reader destroyed mid-wait (its executor shutting down) is never woken afterwards.
  struct Unregister {
    EventChannel& channel;
    const std::shared_ptr<Waiter>& waiter;
    ~Unregister() {
      std::lock_guard lock(channel.mutex_);
      if (channel.waiter_ == waiter) channel.waiter_.reset();
    }
  } unregister{*this, waiter};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      waiter_.reset();
      if (closed_) co_return Pulled{Pulled::Kind::End, {}};
      // The queue is checked before the sender count, so events left by the last sender are still
      // delivered before End.
      if (!queue_.empty()) {
        Pulled p{Pulled::Kind::Event, std::move(queue_.front())};
        queue_.pop_front();
        co_return p;
      }
      if (senders_ == 0) co_return Pulled{Pulled::Kind::End, {}};
      waiter_ = waiter;
    }
    auto [ec] = co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      std::lock_guard lock(mutex_);
      waiter_.reset();
      if (closed_) co_return Pulled{Pulled::Kind::End, {}};
      if (queue_.empty() && senders_ > 0) co_return Pulled{Pulled::Kind::KeepAlive, {}};
    }
    // Woken, or the time ran out with something to report: look at the queue again.
    if (ec && ec != asio::error::operation_aborted) co_return Pulled{Pulled::Kind::End, {}};
    // An abandoned wait (the writer itself cancelled) must not spin.
    if (ec == asio::error::operation_aborted) {
      // A wake and a cancelled coroutine both end the wait with operation_aborted; only the
      // cancellation state tells them apart.
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        std::lock_guard lock(mutex_);
        waiter_.reset();
        co_return Pulled{Pulled::Kind::End, {}};
      }
    }
  }
}

}  // namespace http
