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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "http/event_stream.hpp"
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
          const size_t need = text.size() + b.size();
          if (need > text.capacity() && announced_ >= need && announced_ / 4 <= text.size()) {
            text.reserve(announced_);
          }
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

// Answers "Expect: 100-continue" before the body is read; false when that write failed.
asio::awaitable<bool> send_continue(beast::tcp_stream& stream, RequestParser& parser,
                                    unsigned version) {
  const auto expect = parser.get()[bhttp::field::expect];
  if (!beast::iequals(expect, "100-continue")) co_return true;
  bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
  auto [wec, wn] = co_await bhttp::async_write(stream, cont, use_tuple);
  co_return !wec;
}

// One read of the body, which must bring a byte within the stall time. A failure is the
// response to send, after which the connection closes.
asio::awaitable<std::optional<Response>> read_body_some(beast::tcp_stream& stream,
                                                        beast::flat_buffer& buffer,
                                                        RequestParser& parser,
                                                        const ServerLimits& limits) {
  boost::system::error_code rec;
  // Bytes already in the buffer are parsed here: the read would take them from there too, and
  // only post its completion.
  const bool parsed = buffer.size() > 0;
  if (parsed) buffer.consume(parser.put(buffer.data(), rec));
  if (!parsed || rec == bhttp::error::need_more) {
    buffer.reserve(buffer.size() + kBodyReadSize);
    stream.expires_after(limits.body_stall_timeout);
    std::tie(rec, std::ignore) = co_await bhttp::async_read_some(stream, buffer, parser, use_tuple);
    stream.expires_never();
  }
  if (rec == bhttp::error::body_limit) co_return Response::text(413, "length limit exceeded");
  if (rec) co_return Response::text(400, "failed to read request body");
  co_return std::nullopt;
}

// The body of a streamed route, read from the connection as its handler asks for it.
class StreamedBody final : public BodyStream {
 public:
  StreamedBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
               const ServerLimits& limits, unsigned version, bool& keep_alive, bool& body_done)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        limits_(limits),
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
      failure = co_await read_body_some(stream_, buffer_, parser_, limits_);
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
    asio::post(stream.get_executor(),
               [&stream, &buffer, &body_done, watch = std::move(watch), stop = stop_] {
                 if (stop->stopped) return;
                 asio::co_spawn(stream.get_executor(),
                                watch_disconnect(stream, buffer, body_done, watch, stop),
                                asio::detached);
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
      std::tie(wec, std::ignore) = co_await asio::async_write(stream, asio::buffer(*piece), use_tuple);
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

// The connections waiting for a request head, oldest first. Out of descriptors, the accept loop
// closes the oldest to make room: a client that holds a connection without a request gives way
// to one that has a request to send.
class WaitingConnections {
 public:
  using Id = uint64_t;

  // Registered on the connection's strand for as long as it waits.
  class Scope {
   public:
    Scope(std::shared_ptr<WaitingConnections> all, beast::tcp_stream& stream)
        : all_(std::move(all)), id_(all_->add(stream)) {}
    ~Scope() { all_->remove(id_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<WaitingConnections> all_;
    Id id_;
  };

  // Closes the connection that has waited longest, on its strand; false when none waits.
  bool close_oldest(const std::shared_ptr<WaitingConnections>& self) {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : waiting_) {
      if (entry.closing) continue;
      entry.closing = true;
      // Still registered when this runs, the connection still waits: its read ends now.
      asio::post(entry.stream->get_executor(), [self, id = id] {
        std::lock_guard lock(self->mutex_);
        auto it = self->waiting_.find(id);
        if (it == self->waiting_.end()) return;
        boost::system::error_code ec;
        it->second.stream->socket().close(ec);
      });
      return true;
    }
    return false;
  }

 private:
  struct Entry {
    beast::tcp_stream* stream;
    bool closing = false;
  };
  Id add(beast::tcp_stream& stream) {
    std::lock_guard lock(mutex_);
    waiting_.emplace(next_, Entry{&stream});
    return next_++;
  }
  void remove(Id id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  }
  std::mutex mutex_;
  std::map<Id, Entry> waiting_;  // ids grow with time: the first waited longest
  Id next_ = 0;
};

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
                                       IdleDeadline& idle) {
  if (buffer.size() > 0) co_return true;
  idle.start();
  auto [ec, n] =
      co_await stream.socket().async_read_some(buffer.prepare(kBodyReadSize), use_tuple);
  idle.stop();
  buffer.commit(n);
  co_return !ec;
}

// Reads the next request head: waits for its first byte on a kept-alive connection, then for the
// whole head within the header time-out.
asio::awaitable<boost::system::error_code> read_head(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser, bool first,
    const ServerLimits& limits, IdleDeadline& idle,
    const std::shared_ptr<WaitingConnections>& waiting) {
  WaitingConnections::Scope scope(waiting, stream);
  if (!first && !co_await wait_for_request(stream, buffer, idle)) {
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
                              ServerLimits limits, std::shared_ptr<WaitingConnections> waiting) {
  // Non-blocking, so that a write or a probe made here never holds the connection's thread.
  boost::system::error_code nb;
  socket.non_blocking(true, nb);
  if (nb) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  IdleDeadline idle(stream.socket(), limits.idle_timeout);
  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);  // the route's limit applies once it is known
    const boost::system::error_code ec =
        co_await read_head(stream, buffer, parser, first, limits, idle, waiting);
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
          ec != beast::error::timeout && ec != asio::error::bad_descriptor) {
        auto res = to_beast(Response::text(400, "bad request"), 11, false);
        co_await bhttp::async_write(stream, res, use_tuple);
      }
      break;
    }
    const unsigned version = parser.get().version();
    bool keep_alive = parser.keep_alive();
    Request req = to_request(parser);

    bool body_read = false;  // the handler asked for the body (a streamed one reads it later)
    bool body_done = false;  // and it has been read: the socket is free for the watch
    std::optional<size_t> limit;
    bool discard = false;
    bool stream_body = false;
    StreamedBody streamed(stream, buffer, parser, limits, version, keep_alive, body_done);
    req.read_body = [&]() -> asio::awaitable<std::optional<Response>> {
      body_read = !stream_body;
      parser.get().body().discard = discard;
      if (!discard) {
        const size_t cap = std::min(limit.value_or(limits.max_body_bytes), limits.max_body_bytes);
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
        if (!co_await send_continue(stream, parser, version)) co_return Response::text(400, "");
        while (!parser.is_done()) {
          if (auto failed = co_await read_body_some(stream, buffer, parser, limits)) {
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
  std::shared_ptr<WaitingConnections> waiting;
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
    lanes = std::make_unique<Lanes>(base::default_thread_count());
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
             std::make_shared<WaitingConnections>(), std::move(lanes)}));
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
      // The connection waits in the backlog until a descriptor is free: one taken from a
      // connection without a request, or, with none, one that another connection gives back.
      if (out_of_descriptors(ec)) {
        const bool shed = impl_->waiting->close_oldest(impl_->waiting);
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
      if (ec) ::close(fd);  // released by the acceptor's socket, taken by no other
    }
    if (ec) {
      impl_->lanes->leave(lane);
      base::log::warn(kTarget, "accept failed", {{"error", ec.message()}});
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    auto task = session(std::move(socket), impl_->app, impl_->limits, impl_->waiting);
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
