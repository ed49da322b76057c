// The body of a server-sent-event answer: an unbounded queue of event data between any number of
// senders, on any thread, and the one connection that writes them. A send never waits. The
// connection closes the receiving side when a write fails or the client leaves; from then on
// every send is dropped and senders can see it. The stream ends once the last sender is gone and
// the queue is drained.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace http {

class EventChannel;

// One producer's handle; copies share it. The channel's sending side ends when the handles of
// every sender made by EventChannel::sender are gone.
class EventSender {
 public:
  EventSender() = default;
  // Queues one event's data (the text after "data: "); false when the receiver is closed and
  // the event was dropped.
  bool send(std::string data) const;
  bool receiver_closed() const;

 private:
  friend class EventChannel;
  struct Handle;
  explicit EventSender(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  static std::shared_ptr<EventChannel> create();

  EventSender sender();
  // Closes the receiving side: queued and later events are dropped, the writer wakes and ends.
  void close();
  bool closed() const;
  // Runs `callback` once when the receiving side closes (at once when it already is), on the
  // closing thread, outside the channel's lock.
  void on_closed(std::function<void()> callback);

  struct Pulled {
    enum class Kind { Event, KeepAlive, End };
    Kind kind = Kind::End;
    std::string data;
  };
  // The next event; KeepAlive when none came within `keep_alive`; End when the receiver is
  // closed, or when every sender is gone and the queue is empty. One caller at a time, on the
  // caller's executor.
  boost::asio::awaitable<Pulled> next(std::chrono::steady_clock::duration keep_alive);

  // The bytes of one event and of the keep-alive comment.
  static std::string frame(const std::string& data) { return "data: " + data + "\n\n"; }
  static constexpr const char* kKeepAliveFrame = ":\n\n";

 private:
  friend class EventSender;
  struct Waiter;
  EventChannel() = default;
  bool push(std::string data);
  void sender_gone();
  void wake_locked();

  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  size_t senders_ = 0;
  bool closed_ = false;
  std::shared_ptr<Waiter> waiter_;  // set while next() waits
  std::vector<std::function<void()>> on_closed_;
};

}  // namespace http
