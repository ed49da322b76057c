#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "http/event_stream.hpp"
#include "platform/descriptor.hpp"
#include "platform/file_info.hpp"
#include "platform/open_url.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTarget = "http::server";
constexpr auto kWatchInterval = std::chrono::milliseconds(25);
// Spare room kept in the connection's buffer while a body is read: a read fills at most that
// room, which is 512 bytes in a new buffer.
constexpr size_t kBodyReadSize = 64 * 1024;
// The longest request head; a chunk-size line or trailer may not pass it either.
constexpr size_t kHeadLimit = 64 * 1024;
// The smallest step by which a chunked body's hold on the memory budget grows.
constexpr size_t kBodyChargeStep = 1 << 20;
// Out of descriptors, the accept loop waits this long before it tries again; it says so at most
// once a second.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// After closing a waiting connection, the time its descriptor takes to come free.
constexpr auto kShedWait = std::chrono::milliseconds(1);
constexpr auto kAcceptLogInterval = std::chrono::seconds(1);
// How long a closing connection still takes in (and drops) what its client sends, so that the
// client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Makes room in a body's text for `need` bytes: the announced length once a quarter of it has
// arrived, else what the string's own growth gives.
void reserve_body(std::string& text, size_t need, uint64_t announced) {
  if (need > text.capacity() && announced >= need && announced / 4 <= text.size()) {
    text.reserve(announced);
  }
}

// The request body, grown as its bytes arrive, or dropped when the route ignores it. The parser's
// body limit bounds what is kept. The announced length is reserved only once a quarter of it has
// arrived, so a head alone cannot claim memory, and a large body is not doubled into a buffer
// twice its size on the way.
struct RequestBody {
  struct value_type {
    std::string text;
    bool discard = false;
    // Set while a streamed body is read: its bytes go there instead, until it holds
    // `sink_limit` bytes; the rest waits in the connection's buffer.
    std::string* sink = nullptr;
    size_t sink_limit = 0;
    // Bytes read from the socket straight onto the end of `text`, which the parser passes on
    // without their being copied again.
    size_t placed = 0;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length) announced_ = *length;
    }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      size_t n = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        if (body_.placed > 0) {
          const size_t take = std::min(body_.placed, b.size());
          body_.placed -= take;
          n += take;
          if (take < b.size()) break;
          continue;
        }
        if (body_.sink) {
          std::string& out = *body_.sink;
          const size_t room = body_.sink_limit - std::min(body_.sink_limit, out.size());
          const size_t take = std::min(room, b.size());
          out.append(static_cast<const char*>(b.data()), take);
          n += take;
          if (take < b.size()) break;
          continue;
        }
        if (!body_.discard) {
          std::string& text = body_.text;
          reserve_body(text, text.size() + b.size(), announced_);
          text.append(static_cast<const char*>(b.data()), b.size());
        }
        n += b.size();
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    uint64_t announced_ = 0;  // the parser refuses a body longer than its limit
  };
};
using RequestParser = bhttp::request_parser<RequestBody>;

// The memory budget of request bodies, shared by every connection. Bytes are taken in the order
// they are asked for: a request that does not fit holds back the ones behind it, so a large body
// is not starved by a stream of small ones. A request is at most the whole budget.
class BodyBudget {
 public:
  explicit BodyBudget(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

  size_t capacity() const { return capacity_; }

  // Takes `bytes` (at most the capacity), waiting in line for at most `wait`; false when they
  // could not be had by then. Bytes taken go back through give().
  asio::awaitable<bool> take(size_t bytes, std::chrono::steady_clock::duration wait) {
    bytes = std::min(bytes, capacity_);
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && bytes <= capacity_ - used_) {
        used_ += bytes;
        co_return true;
      }
    }
    if (wait <= std::chrono::steady_clock::duration::zero()) co_return false;
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, bytes);
    waiter->timer.expires_after(wait);
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(waiter);
      grant_locked();
    }
    // A coroutine ended while it waits (its connection gone with its event loop) leaves the line,
    // and gives back what was granted to it meanwhile.
    struct Leave {
      BodyBudget& budget;
      const std::shared_ptr<Waiter>& waiter;
      ~Leave() {
        std::lock_guard lock(budget.mutex_);
        if (waiter->settled) return;
        waiter->settled = true;
        if (waiter->granted) {
          budget.used_ -= waiter->bytes;
        } else {
          std::erase(budget.queue_, waiter);
        }
        budget.grant_locked();
      }
    } leave{*this, waiter};
    // A grant cuts the wait short; one made before the wait began still reaches it, being posted
    // to this thread.
    co_await waiter->timer.async_wait(use_tuple);
    std::lock_guard lock(mutex_);
    waiter->settled = true;
    if (waiter->granted) co_return true;
    std::erase(queue_, waiter);
    grant_locked();  // the next in line may fit where this one did not
    co_return false;
  }

  void give(size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    grant_locked();
  }

 private:
  struct Waiter {
    Waiter(const asio::any_io_executor& ex, size_t n) : timer(ex), bytes(n) {}
    asio::steady_timer timer;
    size_t bytes;
    bool granted = false;  // the bytes are counted as used
    bool settled = false;  // the waiting coroutine has taken its outcome
  };
  // Grants the waiters at the head of the line that fit, and wakes them on their own threads.
  void grant_locked() {
    while (!queue_.empty() && queue_.front()->bytes <= capacity_ - used_) {
      std::shared_ptr<Waiter> w = std::move(queue_.front());
      queue_.pop_front();
      used_ += w->bytes;
      w->granted = true;
      // A weak handle: a wake-up left in a stopped event loop must not own the timer.
      asio::post(w->timer.get_executor(), [weak = std::weak_ptr<Waiter>(w)] {
        if (auto live = weak.lock()) live->timer.cancel();
      });
    }
  }
  const size_t capacity_;
  std::mutex mutex_;
  size_t used_ = 0;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// The bytes of one request's body held in the budget; given back when it ends.
class BodyCharge {
 public:
  explicit BodyCharge(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  ~BodyCharge() { release(); }
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;

  // Holds at least `bytes` (at most the whole budget) from now on; false when the budget had no
  // room within `wait`, the bytes held before still held.
  asio::awaitable<bool> hold(size_t bytes, std::chrono::steady_clock::duration wait) {
    bytes = std::min(bytes, budget_->capacity());
    if (bytes <= held_) co_return true;
    const bool taken = co_await budget_->take(bytes - held_, wait);
    if (taken) held_ = bytes;
    co_return taken;
  }
  size_t held() const { return held_; }
  void release() {
    budget_->give(held_);
    held_ = 0;
  }

 private:
  std::shared_ptr<BodyBudget> budget_;
  size_t held_ = 0;
};

Response budget_refusal(std::chrono::steady_clock::duration wait) {
  base::log::warn(kTarget, "request body refused: the memory budget is full");
  const auto secs = std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
  return Response::text(503,
                        "server busy: the request bodies in progress fill the memory "
                        "budget; retry later")
      .with_header("Retry-After", std::to_string(secs));
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

Request to_request(const RequestParser& parser) {
  const auto& h = parser.get();
  Request req;
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  const size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  if (req.path.empty()) req.path = "/";
  for (const auto& field : h) {
    req.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return req;
}

bhttp::response<bhttp::string_body> to_beast(Response&& r, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(r.status);
  for (Header& h : r.headers) out.insert(h.name, h.value);
  out.body() = std::move(r.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

bool has_body(const RequestParser& parser) {
  return parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
}

// The status that refuses the request's transfer codings, or 0 when its body can be read: no
// coding at all, or chunked once and last. A body whose last coding is not chunked has no
// knowable end (400), as has any coding on an HTTP/1.0 request; a coding under the chunked one is
// one the server cannot undo (501). Either way the connection closes, so that none of the body's
// bytes is read as a request.
unsigned refused_coding(const RequestParser& parser) {
  std::vector<std::string_view> codings;
  bool present = false;
  for (const auto& field : parser.get()) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    present = true;
    std::string_view rest = field.value();
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, std::min(comma, rest.find(';')));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings.push_back(item);
    }
  }
  if (!present) return 0;
  if (parser.get().version() < 11 || codings.empty() ||
      !beast::iequals(codings.back(), "chunked")) {
    return 400;
  }
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (beast::iequals(codings[i], "chunked")) return 400;  // chunked twice
  }
  return codings.size() > 1 ? 501 : 0;
}

// Every Expect field of the request asks for "100-continue", the one expectation served.
bool expectation_met(const RequestParser& parser) {
  for (const auto& field : parser.get()) {
    if (field.name() == bhttp::field::expect && !beast::iequals(field.value(), "100-continue")) {
      return false;
    }
  }
  return true;
}

// Answers "Expect: 100-continue" before the body is read; false when that write failed.
asio::awaitable<bool> send_continue(beast::tcp_stream& stream, RequestParser& parser,
                                    unsigned version) {
  const auto expect = parser.get()[bhttp::field::expect];
  if (!beast::iequals(expect, "100-continue")) co_return true;
  bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
  auto [wec, wn] = co_await bhttp::async_write(stream, cont, use_tuple);
  co_return !wec;
}

// Every open connection, for the accept loop to choose one to close when descriptors run out.
// Only a connection that waits for its client may go: for a request, or for the rest of its head
// or body. The one that has sent least for longest goes first: the most bytes short of the
// minimum body rate over the time it has waited; one that is not short of it stays. One whose
// request is in hand (its handler at work, its answer on the way, its body waiting for the memory
// budget) is never closed for another.
class Connections {
 public:
  using Id = uint64_t;
  using Clock = std::chrono::steady_clock;

  // What a connection tells of itself: written on its own thread, read by the accept loop.
  class Record {
   public:
    // Waits for its client from now on, with nothing received yet.
    void await_client() {
      since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      received_.store(0, std::memory_order_relaxed);
      evictable_.store(true, std::memory_order_relaxed);
    }
    void received(uint64_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }
    // Whether it waits for its client (and so may be closed).
    void waits_for_client(bool waits) { evictable_.store(waits, std::memory_order_relaxed); }
    // Closing, it only drops what its client still sends: the first to go.
    void closing() {
      since_.store(Clock::time_point::min().time_since_epoch().count() / 2,
                   std::memory_order_relaxed);
      evictable_.store(true, std::memory_order_relaxed);
    }

   private:
    friend class Connections;
    std::atomic<Clock::rep> since_{0};
    std::atomic<uint64_t> received_{0};
    std::atomic<bool> evictable_{false};
  };

  // Registered on the connection's thread for the connection's life.
  class Scope {
   public:
    Scope(std::shared_ptr<Connections> all, beast::tcp_stream& stream)
        : all_(std::move(all)), id_(all_->add(stream, record_)) {}
    ~Scope() { all_->remove(id_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Record& record() { return record_; }

   private:
    Record record_;
    std::shared_ptr<Connections> all_;
    Id id_;
  };

  explicit Connections(uint64_t min_rate)
      : rate_(static_cast<double>(std::max<uint64_t>(min_rate, 1))) {}

  // Closes the connection that has sent least for longest, on its own thread; false when none
  // may be closed.
  bool close_one(const std::shared_ptr<Connections>& self) {
    std::lock_guard lock(mutex_);
    // A close already on its way gives a descriptor back: a busy lane that has not run it yet is
    // no reason to take another connection.
    if (closes_pending_ > 0) return true;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Entry* worst = nullptr;
    Id worst_id = 0;
    double worst_short = 0;
    for (auto& [id, entry] : entries_) {
      const Record& r = *entry.record;
      if (entry.closing || !r.evictable_.load(std::memory_order_relaxed)) continue;
      const auto waited = std::chrono::duration<double>(
          Clock::duration(now - r.since_.load(std::memory_order_relaxed)));
      const double short_by =
          rate_ * waited.count() - static_cast<double>(r.received_.load(std::memory_order_relaxed));
      // One that keeps the minimum rate keeps its connection.
      if (short_by <= 0) continue;
      if (worst == nullptr || short_by > worst_short) {
        worst = &entry;
        worst_id = id;
        worst_short = short_by;
      }
    }
    if (worst == nullptr) return false;
    worst->closing = true;
    ++closes_pending_;
    // Closed only if it still waits for its client once on its own thread.
    asio::post(worst->stream->get_executor(), [self, id = worst_id] {
      std::lock_guard lock(self->mutex_);
      --self->closes_pending_;
      auto it = self->entries_.find(id);
      if (it == self->entries_.end()) return;
      if (!it->second.record->evictable_.load(std::memory_order_relaxed)) {
        it->second.closing = false;  // a candidate again once it waits for its client
        return;
      }
      boost::system::error_code ec;
      it->second.stream->socket().close(ec);
    });
    return true;
  }

 private:
  struct Entry {
    beast::tcp_stream* stream;
    const Record* record;
    bool closing = false;
  };
  Id add(beast::tcp_stream& stream, const Record& record) {
    std::lock_guard lock(mutex_);
    entries_.emplace(next_, Entry{&stream, &record});
    return next_++;
  }
  void remove(Id id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }
  const double rate_;
  std::mutex mutex_;
  std::map<Id, Entry> entries_;
  Id next_ = 0;
  size_t closes_pending_ = 0;  // posted by close_one, not yet run on their connections' threads
};

// The time spent reading a request's body and what it brought, for its minimum rate.
struct BodyPace {
  Connections::Record& record;
  std::chrono::steady_clock::duration reading{};
  uint64_t received = 0;
  size_t last_read = 0;  // what the last read straight into the text brought
};

// How long the next read of a body may wait: the stall limit, or less where the body would fall
// below the minimum rate; zero once it has.
std::chrono::steady_clock::duration read_allowance(const BodyPace& pace,
                                                   const ServerLimits& limits) {
  using Secs = std::chrono::duration<double>;
  const auto stall = limits.body_stall_timeout;
  if (limits.min_body_rate == 0) return stall;
  // The reading time up to which the bytes so far keep the rate.
  const double kept =
      static_cast<double>(pace.received) / static_cast<double>(limits.min_body_rate);
  const double left =
      std::max(kept, Secs(limits.body_rate_grace).count()) - Secs(pace.reading).count();
  if (left <= 0) return std::chrono::steady_clock::duration::zero();
  if (left >= Secs(stall).count()) return stall;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(Secs(left));
}

// Parses what the buffer holds, at most one element of the body. False when a field of the
// trailer is longer than the parser can keep.
bool parse_body(RequestParser& parser, beast::flat_buffer& buffer, BodyPace& pace,
                boost::system::error_code& ec) {
  size_t n = 0;
  try {
    n = parser.put(buffer.data(), ec);
  } catch (const std::length_error&) {
    return false;
  }
  buffer.consume(n);
  pace.received += n;
  pace.record.received(n);
  return true;
}

// The parser waits on a chunk-size line or a trailer longer than a whole head may be: it would
// hold the connection's buffer without bound.
bool framing_too_long(const RequestParser& parser, const beast::flat_buffer& buffer) {
  return parser.chunked() && buffer.size() > kHeadLimit;
}

Response framing_too_large() { return Response::text(431, "chunk header or trailer too large"); }

// One read of the body, which must bring a byte within the stall time and keep the body's
// minimum rate. A failure is the response to send, after which the connection closes; a body
// too slow loses its connection at once.
asio::awaitable<std::optional<Response>> read_body_some(beast::tcp_stream& stream,
                                                        beast::flat_buffer& buffer,
                                                        RequestParser& parser,
                                                        const ServerLimits& limits,
                                                        BodyPace& pace) {
  boost::system::error_code rec;
  // Bytes already in the buffer are parsed first; a read is made only when they do not suffice.
  bool need_read = buffer.size() == 0;
  if (!need_read) {
    if (!parse_body(parser, buffer, pace, rec)) co_return framing_too_large();
    need_read = rec == bhttp::error::need_more;
  }
  if (need_read) {
    if (framing_too_long(parser, buffer)) co_return framing_too_large();
    const auto allowed = read_allowance(pace, limits);
    if (allowed <= std::chrono::steady_clock::duration::zero()) {
      base::log::debug(kTarget, "request body too slow; connection closed",
                       {{"received", std::to_string(pace.received)}});
      boost::system::error_code ignored;
      stream.socket().close(ignored);
      co_return Response::text(408, "");
    }
    const auto start = std::chrono::steady_clock::now();
    stream.expires_after(allowed);
    RequestBody::value_type& body = parser.get().body();
    if (!parser.chunked() && !body.discard && !body.sink && buffer.size() == 0) {
      // The rest of an announced body goes from the socket onto the end of its text, in reads
      // as large as the text's room and no larger than what is left of the body. The room is
      // zeroed before a read, so a read is at most twice the last one: a body that comes in
      // small pieces is not zeroed again and again.
      std::string& text = body.text;
      const size_t have = text.size();
      const uint64_t left = parser.content_length_remaining().value_or(0);
      const size_t most = std::max(kBodyReadSize, 2 * pace.last_read);
      auto room = [&] {
        return static_cast<size_t>(
            std::min<uint64_t>({left, std::max(kBodyReadSize, text.capacity() - have), most}));
      };
      reserve_body(text, have + room(), *parser.content_length());
      text.resize(have + room());
      auto [ec, n] = co_await stream.async_read_some(
          asio::buffer(text.data() + have, text.size() - have), use_tuple);
      stream.expires_never();
      text.resize(have + n);
      pace.reading += std::chrono::steady_clock::now() - start;
      if (ec) co_return Response::text(400, "failed to read request body");
      pace.last_read = n;
      body.placed = n;
      const size_t parsed = parser.put(asio::buffer(text.data() + have, n), rec);
      body.placed = 0;
      pace.received += parsed;
      pace.record.received(parsed);
    } else {
      // Bytes left unparsed wait for the rest of a chunk-size line or trailer: the read takes
      // no more than lets them pass the limit by one byte, so one that passes it is seen whole.
      const size_t room = parser.chunked() && buffer.size() > 0
                              ? std::min(kBodyReadSize, kHeadLimit + 1 - buffer.size())
                              : kBodyReadSize;
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), use_tuple);
      stream.expires_never();
      buffer.commit(n);
      pace.reading += std::chrono::steady_clock::now() - start;
      if (ec) co_return Response::text(400, "failed to read request body");
      if (!parse_body(parser, buffer, pace, rec)) co_return framing_too_large();
    }
    if (rec == bhttp::error::need_more) {
      if (framing_too_long(parser, buffer)) co_return framing_too_large();
      rec = {};
    }
  }
  if (rec == bhttp::error::body_limit) co_return Response::text(413, "length limit exceeded");
  if (rec) co_return Response::text(400, "failed to read request body");
  co_return std::nullopt;
}

// The body of a streamed route, read from the connection as its handler asks for it.
class StreamedBody final : public BodyStream {
 public:
  StreamedBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
               const ServerLimits& limits, BodyPace& pace, unsigned version, bool& keep_alive,
               bool& body_done)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        limits_(limits),
        pace_(pace),
        version_(version),
        keep_alive_(keep_alive),
        body_done_(body_done) {}

  std::optional<uint64_t> length() const override {
    if (parser_.chunked()) return std::nullopt;
    return parser_.content_length().value_or(0);
  }
  bool ended() const override { return parser_.is_done(); }

  asio::awaitable<std::optional<Response>> read(std::string& out, size_t up_to) override {
    if (failed_) co_return *failed_;
    if (!started_) {
      started_ = true;
      if (!parser_.is_done() && !co_await send_continue(stream_, parser_, version_)) {
        co_return fail(Response::text(400, ""));
      }
    }
    RequestBody::value_type& body = parser_.get().body();
    body.sink = &out;
    body.sink_limit = up_to;
    std::optional<Response> failure;
    while (!failure && out.size() < up_to && !parser_.is_done()) {
      failure = co_await read_body_some(stream_, buffer_, parser_, limits_, pace_);
    }
    body.sink = nullptr;
    if (failure) co_return fail(std::move(*failure));
    if (parser_.is_done()) body_done_ = true;
    co_return std::nullopt;
  }

 private:
  Response fail(Response r) {
    keep_alive_ = false;
    failed_ = r;
    return r;
  }
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  const ServerLimits& limits_;
  BodyPace& pace_;
  unsigned version_;
  bool& keep_alive_;
  bool& body_done_;
  bool started_ = false;
  std::optional<Response> failed_;
};

// What a watch started beside a handler shares with its connection: the connection sets
// `stopped` when the handler has answered, and the watch then ends without touching it again.
struct WatchStop {
  bool stopped = false;
  asio::steady_timer* timer = nullptr;  // the running watch's, to cut its wait short
};

// Polls the socket while a handler runs: a readable socket with no bytes means the peer closed.
// Pipelined bytes are moved into the connection's buffer so they are not mistaken for a close.
// Runs until cancelled (the handler finished), or until `stop` says so.
// Nothing is polled until the body has been read: the socket is the body reader's until then.
// The socket is in non-blocking mode.
asio::awaitable<void> watch_disconnect(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       const bool& body_done, std::shared_ptr<ClientWatch> watch,
                                       std::shared_ptr<WatchStop> stop = nullptr) {
  if (stop && stop->stopped) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  struct Registered {
    WatchStop* stop;
    ~Registered() {
      if (stop) stop->timer = nullptr;
    }
  } registered{stop.get()};
  if (stop) stop->timer = &timer;
  auto& socket = stream.socket();
  bool watching = true;
  for (;;) {
    timer.expires_after(kWatchInterval);
    auto [tec] = co_await timer.async_wait(use_tuple);
    if (tec || (stop && stop->stopped)) co_return;
    if (!watching || !body_done) continue;
    boost::system::error_code ec;
    const size_t pending = socket.available(ec);
    if (ec) {
      watch->mark_gone();
      watching = false;
      continue;
    }
    if (pending > 0) {
      const size_t n = socket.read_some(buffer.prepare(pending), ec);
      buffer.commit(n);
      continue;
    }
    char probe;
    socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {  // eof, reset
      watch->mark_gone();
      watching = false;
    }
  }
}

// The watch of a handler, started only once the handler first waits: one that answers without
// waiting (a small check run on the connection's thread) costs no timer and no watch. Ending the
// scope stops the watch.
class DeferredWatch {
 public:
  DeferredWatch(beast::tcp_stream& stream, beast::flat_buffer& buffer, const bool& body_done,
                std::shared_ptr<ClientWatch> watch)
      : stop_(std::make_shared<WatchStop>()) {
    // Runs when the handler has given the thread back, or after it has answered.
    asio::post(stream.get_executor(), [&stream, &buffer, &body_done, watch = std::move(watch),
                                       stop = stop_] {
      if (stop->stopped) return;
      asio::co_spawn(stream.get_executor(),
                     watch_disconnect(stream, buffer, body_done, watch, stop), asio::detached);
    });
  }
  ~DeferredWatch() {
    stop_->stopped = true;
    if (stop_->timer) stop_->timer->cancel();
  }
  DeferredWatch(const DeferredWatch&) = delete;
  DeferredWatch& operator=(const DeferredWatch&) = delete;

 private:
  std::shared_ptr<WatchStop> stop_;
};

// Writes the events of a server-sent-event answer, one chunk per event or keep-alive comment
// (plain bytes for an HTTP/1.0 client, whose connection then ends), until the stream ends; a
// failed write closes the receiving side. True when the connection may carry another request.
asio::awaitable<bool> write_events(beast::tcp_stream& stream, EventChannel& channel,
                                   std::chrono::steady_clock::duration keep_alive, bool chunked,
                                   bool keep_open) {
  for (;;) {
    const EventChannel::Pulled pulled = co_await channel.next(keep_alive);
    if (pulled.kind == EventChannel::Pulled::Kind::End) break;
    const std::string frame = pulled.kind == EventChannel::Pulled::Kind::Event
                                  ? EventChannel::frame(pulled.data)
                                  : std::string(EventChannel::kKeepAliveFrame);
    boost::system::error_code wec;
    if (chunked) {
      std::tie(wec, std::ignore) =
          co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(frame)), use_tuple);
    } else {
      std::tie(wec, std::ignore) =
          co_await asio::async_write(stream, asio::buffer(frame), use_tuple);
    }
    if (wec) {
      channel.close();
      co_return false;
    }
  }
  if (channel.closed() || !chunked) co_return false;  // the client left, or nothing marks the end
  auto [lec, ln] = co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
  co_return !lec && keep_open;
}

// Sends a server-sent-event answer: the head, then the events while the connection is watched;
// a client that leaves closes the channel's receiving side.
asio::awaitable<bool> send_event_stream(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        Response&& r, unsigned version, bool keep_alive,
                                        const std::shared_ptr<ClientWatch>& watch) {
  const std::shared_ptr<EventChannel> channel = std::move(r.events);
  const bool chunked = version >= 11;
  if (!chunked) keep_alive = false;
  bhttp::response<bhttp::empty_body> head;
  head.version(version);
  head.result(r.status);
  for (Header& h : r.headers) head.insert(h.name, h.value);
  head.keep_alive(keep_alive);
  if (chunked) head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  auto [hec, hn] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
  if (hec) {
    channel->close();
    co_return false;
  }
  watch->on_gone([channel] { channel->close(); });
  using namespace asio::experimental::awaitable_operators;
  static const bool kBodyDone = true;
  auto done = co_await (write_events(stream, *channel, r.keep_alive, chunked, keep_alive) ||
                        watch_disconnect(stream, buffer, kBodyDone, watch));
  co_return done.index() == 0 && std::get<0>(done);
}

// Sends an answer whose body comes from its source: the head, then each piece as it comes
// (chunked when the length is unknown). True when the connection may carry another request.
asio::awaitable<bool> send_source(beast::tcp_stream& stream, Response&& r, unsigned version,
                                  bool keep_alive) {
  const std::shared_ptr<BodySource> source = std::move(r.source);
  const std::optional<uint64_t> length = source->length();
  const bool chunked = !length && version >= 11;
  if (!length && !chunked) keep_alive = false;  // HTTP/1.0: the close marks the end
  bhttp::response<bhttp::empty_body> head;
  head.version(version);
  head.result(r.status);
  for (Header& h : r.headers) head.insert(h.name, h.value);
  head.keep_alive(keep_alive);
  if (length) head.content_length(*length);
  if (chunked) head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  auto [hec, hn] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
  if (hec) co_return false;
  uint64_t sent = 0;
  for (;;) {
    std::optional<std::string> piece = co_await source->next();
    if (!piece) co_return false;
    if (piece->empty()) break;
    sent += piece->size();
    if (length && sent > *length) co_return false;
    boost::system::error_code wec;
    if (chunked) {
      std::tie(wec, std::ignore) =
          co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*piece)), use_tuple);
    } else {
      std::tie(wec, std::ignore) =
          co_await asio::async_write(stream, asio::buffer(*piece), use_tuple);
    }
    if (wec) co_return false;
  }
  if (length && sent != *length) co_return false;
  if (chunked) {
    auto [lec, ln] = co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
    if (lec) co_return false;
  }
  co_return keep_alive;
}

// Half-closes, then drops what the client still sends for a short time before the socket closes.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(kLingerTime);
  char scratch[16 * 1024];
  for (;;) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
    if (rec) break;
  }
}

// The idle limit of a kept-alive connection, kept on one timer that is set again only when it
// fires: a connection whose next request comes before then costs no timer setting per request.
// Past the limit, the wait for the request is cancelled.
class IdleDeadline {
 public:
  IdleDeadline(tcp::socket& socket, std::chrono::steady_clock::duration limit)
      : state_(std::make_shared<State>(socket, limit)) {}
  ~IdleDeadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  IdleDeadline(const IdleDeadline&) = delete;
  IdleDeadline& operator=(const IdleDeadline&) = delete;

  // The connection waits for its next request from now on, for at most the limit.
  void start() {
    state_->deadline = std::chrono::steady_clock::now() + state_->limit;
    state_->waiting = true;
    if (!state_->armed) arm(state_);
  }
  void stop() { state_->waiting = false; }

 private:
  struct State {
    State(tcp::socket& s, std::chrono::steady_clock::duration l)
        : socket(&s), timer(s.get_executor()), limit(l) {}
    tcp::socket* socket;  // none once the connection has ended
    asio::steady_timer timer;
    std::chrono::steady_clock::duration limit;
    std::chrono::steady_clock::time_point deadline;
    bool waiting = false;
    bool armed = false;
  };
  static void arm(const std::shared_ptr<State>& state) {
    state->armed = true;
    state->timer.expires_at(state->deadline);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
      state->armed = false;
      if (ec || !state->socket || !state->waiting) return;
      if (std::chrono::steady_clock::now() < state->deadline) return arm(state);
      boost::system::error_code ignored;
      state->socket->cancel(ignored);
    });
  }
  std::shared_ptr<State> state_;
};

// Waits for the first byte of the next request on a kept-alive connection.
asio::awaitable<bool> wait_for_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       IdleDeadline& idle, Connections::Record& record) {
  if (buffer.size() > 0) co_return true;
  idle.start();
  auto [ec, n] = co_await stream.socket().async_read_some(buffer.prepare(kBodyReadSize), use_tuple);
  idle.stop();
  buffer.commit(n);
  record.received(n);
  co_return !ec;
}

// Reads the next request head: waits for its first byte on a kept-alive connection, then for the
// whole head within the header time-out.
asio::awaitable<boost::system::error_code> read_head(beast::tcp_stream& stream,
                                                     beast::flat_buffer& buffer,
                                                     RequestParser& parser, bool first,
                                                     const ServerLimits& limits, IdleDeadline& idle,
                                                     Connections::Record& record) {
  record.await_client();
  if (!first && !co_await wait_for_request(stream, buffer, idle, record)) {
    co_return asio::error::eof;
  }
  // A head that is all in the buffer already is parsed here: the read would find it there too,
  // and only post its completion.
  if (buffer.size() > 0) {
    boost::system::error_code ec;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec != bhttp::error::need_more && (ec || parser.is_header_done())) co_return ec;
  }
  stream.expires_after(limits.header_timeout);
  auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
  stream.expires_never();
  record.received(n);
  co_return ec;
}

// Sends an answer: written at once as far as the socket takes it (all of it, usually), the rest
// when the socket can take more. A write that completes at once costs no trip through the event
// loop. The socket is in non-blocking mode.
asio::awaitable<boost::system::error_code> write_response(
    beast::tcp_stream& stream, bhttp::response<bhttp::string_body>& out) {
  bhttp::response_serializer<bhttp::string_body> serializer(out);
  boost::system::error_code ec;
  bhttp::write(stream.socket(), serializer, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, serializer, use_tuple);
  }
  co_return ec;
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> app,
                              ServerLimits limits, std::shared_ptr<Connections> connections,
                              std::shared_ptr<BodyBudget> budget) {
  // Non-blocking, so that a write or a probe made here never holds the connection's thread.
  boost::system::error_code nb;
  socket.non_blocking(true, nb);
  if (nb) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  IdleDeadline idle(stream.socket(), limits.idle_timeout);
  Connections::Scope registered(std::move(connections), stream);
  Connections::Record& record = registered.record();
  for (bool first = true;; first = false) {
    BodyCharge charge(budget);  // outlives the request and its answer
    RequestParser parser;
    parser.header_limit(static_cast<uint32_t>(kHeadLimit));
    parser.body_limit(boost::none);  // the route's limit applies once it is known
    const boost::system::error_code ec =
        co_await read_head(stream, buffer, parser, first, limits, idle, record);
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
          ec != beast::error::timeout && ec != asio::error::bad_descriptor) {
        auto res = to_beast(ec == bhttp::error::header_limit
                                ? Response::text(431, "request header fields too large")
                                : Response::text(400, "bad request"),
                            11, false);
        co_await bhttp::async_write(stream, res, use_tuple);
      }
      break;
    }
    const unsigned version = parser.get().version();
    if (const unsigned refused = refused_coding(parser)) {
      auto out =
          to_beast(Response::text(
                       refused, refused == 400 ? "bad request" : "transfer coding not implemented"),
                   version, false);
      co_await write_response(stream, out);
      break;
    }
    if (!expectation_met(parser)) {
      // Nothing of the request is served; its body, if any, is left unread.
      auto out = to_beast(Response::text(417, "expectation failed"), version, false);
      co_await write_response(stream, out);
      break;
    }
    bool keep_alive = parser.keep_alive();
    Request req = to_request(parser);

    bool body_read = false;  // the handler asked for the body (a streamed one reads it later)
    bool body_done = false;  // and it has been read: the socket is free for the watch
    std::optional<size_t> limit;
    bool discard = false;
    bool stream_body = false;
    // The head is in: until the body is read, the request is the server's to serve.
    record.waits_for_client(false);
    BodyPace pace{record};
    StreamedBody streamed(stream, buffer, parser, limits, pace, version, keep_alive, body_done);
    req.read_body = [&]() -> asio::awaitable<std::optional<Response>> {
      body_read = !stream_body;
      parser.get().body().discard = discard;
      if (discard && has_body(parser) &&
          (!parser.content_length() || *parser.content_length() > kDroppedBodyLimit)) {
        body_read = false;  // left unread: the connection closes after the answer
        co_return std::nullopt;
      }
      const size_t cap = std::min(limit.value_or(limits.max_body_bytes), limits.max_body_bytes);
      if (!discard) {
        if (parser.content_length() && *parser.content_length() > cap) {
          keep_alive = false;
          co_return Response::text(413, "length limit exceeded");
        }
        parser.body_limit(cap);
      }
      if (stream_body) {
        req.body_stream = &streamed;
        co_return std::nullopt;
      }
      if (!parser.is_done()) {
        // An announced body is admitted whole before a byte of it is read; a chunked one as it
        // grows, in steps that double.
        if (!discard && parser.content_length()) {
          const bool admitted =
              co_await charge.hold(*parser.content_length(), limits.body_budget_wait);
          if (!admitted) {
            keep_alive = false;
            co_return budget_refusal(limits.body_budget_wait);
          }
        }
        if (!co_await send_continue(stream, parser, version)) co_return Response::text(400, "");
        const std::string& text = parser.get().body().text;
        while (!parser.is_done()) {
          const size_t need = text.size() + buffer.size() + kBodyReadSize;
          if (!discard && !parser.content_length() && need > charge.held()) {
            const size_t step = std::max({need, 2 * charge.held(), kBodyChargeStep});
            const bool admitted =
                co_await charge.hold(std::min(step, cap), limits.body_budget_wait);
            if (!admitted) {
              keep_alive = false;
              co_return budget_refusal(limits.body_budget_wait);
            }
          }
          record.waits_for_client(true);
          auto failed = co_await read_body_some(stream, buffer, parser, limits, pace);
          record.waits_for_client(false);
          if (failed) {
            keep_alive = false;
            co_return std::move(*failed);
          }
        }
      }
      req.body = std::move(parser.get().body().text);
      body_done = true;
      co_return std::nullopt;
    };

    Response res;
    auto resolved = app->resolve(req);
    if (auto* r = std::get_if<Response>(&resolved)) {
      res = std::move(*r);
    } else {
      auto& route = std::get<Router::Resolved>(resolved);
      limit = route.body_limit;
      discard = route.options.discard_body;
      stream_body = route.options.stream_body;
      try {
        if (route.options.watch_disconnect) {
          const DeferredWatch watch(stream, buffer, body_done, req.client);
          res = co_await route.handler(req);
        } else {
          res = co_await route.handler(req);
        }
      } catch (const std::exception& e) {
        base::log::error(kTarget, "handler failed", {{"error", e.what()}});
        res = Response::text(500, "internal error");
      }
      if (req.client->gone()) break;
    }
    // A body left unread (or a streamed one left part read) cannot be skipped safely: answer,
    // then close.
    if (!body_read && has_body(parser) && !parser.is_done()) keep_alive = false;
    if (res.events) {
      // The handler is done with the body: a long stream of events holds none of the budget.
      req.body = std::string();
      charge.release();
      if (!co_await send_event_stream(stream, buffer, std::move(res), version, keep_alive,
                                      req.client)) {
        break;
      }
      continue;
    }
    if (res.source) {
      if (!co_await send_source(stream, std::move(res), version, keep_alive)) break;
      continue;
    }
    auto out = to_beast(std::move(res), version, keep_alive);
    const boost::system::error_code wec = co_await write_response(stream, out);
    if (wec || !keep_alive) break;
  }
  record.closing();
  co_await linger_close(stream);
}

// The event loops the connections run on, one thread each. A connection stays on its lane from
// accept to close: its reads, its handler and its writes run on one thread without a hop through
// a shared queue and the wake-up of another thread, and what its handler touches stays in that
// core's cache from one request to the next. A new connection goes to the lane with the fewest
// open ones, so connections that are open together run side by side.
class Lanes {
 public:
  // Throws when a lane's descriptors or thread cannot be had; the lanes already running stop.
  explicit Lanes(unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        Lane* l = lane.get();
        // Makes the lane's reactor (its epoll, timer and wake-up descriptors) now, not for the
        // first connection, which may come when no descriptor is left.
        tcp::socket reactor_maker(l->io);
        l->thread = std::thread([l] { base::run_io(l->io, 1); });
        lanes_.push_back(std::move(lane));
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  ~Lanes() { stop(); }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // The lane for a new connection, counted in until `leave` is called with it.
  size_t take() {
    const size_t start = next_.fetch_add(1, std::memory_order_relaxed);
    size_t best = start % lanes_.size();
    for (size_t k = 1; k < lanes_.size(); ++k) {
      const size_t i = (start + k) % lanes_.size();
      if (lanes_[i]->open.load(std::memory_order_relaxed) <
          lanes_[best]->open.load(std::memory_order_relaxed)) {
        best = i;
      }
    }
    lanes_[best]->open.fetch_add(1, std::memory_order_relaxed);
    return best;
  }
  void leave(size_t lane) { lanes_[lane]->open.fetch_sub(1, std::memory_order_relaxed); }
  asio::io_context::executor_type executor(size_t lane) { return lanes_[lane]->io.get_executor(); }

 private:
  void stop() {
    for (auto& lane : lanes_) {
      lane->work.reset();
      lane->io.stop();
    }
    for (auto& lane : lanes_) lane->thread.join();
  }

  struct Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::atomic<size_t> open = 0;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> next_ = 0;
};

}  // namespace

struct Server::Impl {
  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> app;
  ServerLimits limits;
  std::shared_ptr<Connections> connections;
  std::shared_ptr<BodyBudget> budget;
  std::unique_ptr<Lanes> lanes;  // goes first
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

base::expected<Server, std::string> Server::bind(asio::io_context& io, const std::string& address,
                                                 std::shared_ptr<const Router> app,
                                                 ServerLimits limits) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos)
    return base::unexpected(std::string("could not resolve to any address"));
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(address.substr(0, colon), address.substr(colon + 1),
                                  tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    return base::unexpected(std::string("could not resolve to any address"));
  // The connection threads and their event loops come first: once the port takes connections,
  // no descriptor is still to be had for serving them.
  std::unique_ptr<Lanes> lanes;
  try {
    // One lane for each CPU the process may run on, not each the machine has: a lane's
    // descriptors are held from start to end.
    lanes = std::make_unique<Lanes>(platform::thread_count());
  } catch (const std::exception& x) {
    return base::unexpected(std::string(x.what()));
  }
  std::string last_error;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(io);
    boost::system::error_code e;
    acceptor.open(entry.endpoint().protocol(), e);
    if (!e) platform::set_close_on_exec(acceptor.native_handle());
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(entry.endpoint(), e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      last_error = e.message();
      continue;
    }
    return Server(std::make_unique<Impl>(
        Impl{io, std::move(acceptor), std::move(app), limits,
             std::make_shared<Connections>(limits.min_body_rate),
             std::make_shared<BodyBudget>(limits.body_budget_bytes), std::move(lanes)}));
  }
  return base::unexpected(last_error);
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

asio::awaitable<void> Server::serve() {
  asio::steady_timer backoff(impl_->io);
  std::optional<std::chrono::steady_clock::time_point> last_logged;
  const tcp protocol = impl_->acceptor.local_endpoint().protocol();
  for (;;) {
    // Accepted on the acceptor's own context: a wait still pending when the server goes holds
    // no socket of a lane, which goes first.
    auto [ec, accepted] = co_await impl_->acceptor.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      const auto now = std::chrono::steady_clock::now();
      if (!last_logged || now - *last_logged >= kAcceptLogInterval) {
        last_logged = now;
        base::log::warn(kTarget, "accept failed", {{"error", ec.message()}});
      }
      // The connection waits in the backlog until a descriptor is free: one taken from the
      // connection that has sent least for longest, or, with none to take, one that another
      // connection gives back.
      if (out_of_descriptors(ec)) {
        const bool shed = impl_->connections->close_one(impl_->connections);
        backoff.expires_after(shed ? kShedWait : kAcceptBackoff);
        co_await backoff.async_wait(use_tuple);
      }
      continue;
    }
    const size_t lane = impl_->lanes->take();
    tcp::socket socket(impl_->lanes->executor(lane));
    const auto fd = accepted.release(ec);
    if (!ec) {
      platform::set_close_on_exec(fd);
      socket.assign(protocol, fd, ec);
      if (ec)
        platform::close_descriptor(fd);  // released by the acceptor's socket, taken by no other
    }
    if (ec) {
      impl_->lanes->leave(lane);
      base::log::warn(kTarget, "accept failed", {{"error", ec.message()}});
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    auto task =
        session(std::move(socket), impl_->app, impl_->limits, impl_->connections, impl_->budget);
    auto done = [lanes = impl_->lanes.get(), lane](std::exception_ptr e) {
      lanes->leave(lane);
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        base::log::error(kTarget, "connection failed", {{"error", ex.what()}});
      }
    };
    asio::co_spawn(executor, std::move(task), std::move(done));
  }
}

}  // namespace http
