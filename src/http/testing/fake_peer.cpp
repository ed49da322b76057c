/*
 * Runs an HTTP/1.1 server on the loopback interface that records each request it parses and
 * replies with whatever a registered handler returns, including deliberate delays, stalls, resets
 * and odd framing. One background thread runs an accept loop and a coroutine for each connection,
 * which reads a request, looks up its handler, records the request, calls the handler and writes
 * the reply. The handlers, the recorded requests and the connection count are shared with the
 * test's threads under one mutex. The port is bound on construction, so addresses can be built
 * before start() begins serving.
 */
#include "http/testing/fake_peer.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.hpp"

namespace http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string reason(unsigned status) {
  const auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  return text.empty() ? "Status" : std::string(text);
}

// 1xx, 204 and 304 responses end at their head in HTTP, so for them send() writes no body and
// head_text() adds no framing header.
bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// The first match wins when a name repeats. The view points into the vector's own strings, so it
// must not outlive them or be kept across a change to the headers.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string head_text(const Reply& r, uint64_t length, bool body_allowed) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const Header& h : r.headers) head += h.name + ": " + h.value + "\r\n";
  // A framing header set by the handler suppresses the generated one, so a reply can announce a
  // length other than the one sent. Only the header is affected: send() chunks the body according
  // to `chunked` alone.
  if (body_allowed && !find_header(r.headers, "content-length") &&
      !find_header(r.headers, "transfer-encoding")) {
    head += r.chunked ? "Transfer-Encoding: chunked\r\n"
                      : "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (r.close) head += "Connection: close\r\n";
  return head + "\r\n";
}

}  // namespace

std::optional<std::string_view> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

Reply Reply::json(std::string body, unsigned status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r.with_header("Content-Type", "application/json");
}

Reply Reply::text(std::string body, unsigned status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r.with_header("Content-Type", "text/plain; charset=utf-8");
}

Reply Reply::redirect(std::string location, unsigned status) {
  Reply r;
  r.status = status;
  return r.with_header("Location", std::move(location));
}

// Appends without looking for an existing name, so adding the same name twice sends two header
// lines, in the order they were added.
Reply& Reply::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

struct FakePeer::Impl {
  // Declared before the io_context: the connections it destroys last still count themselves out.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, PeerHandler> handlers;
  PeerHandler fallback = [](const RecordedRequest&) { return Reply::text("not found", 404); };
  std::vector<RecordedRequest> requests;
  size_t open = 0;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread thread;

  // The exact path first, then the longest "<prefix>/*" that holds it.
  PeerHandler handler_for(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    if (auto it = handlers.find({r.method, r.path}); it != handlers.end()) return it->second;
    // Position 0 has to end the loop explicitly: 0 - 1 would wrap to npos, and rfind would start
    // again from the end of the path.
    for (size_t slash = r.path.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : r.path.rfind('/', slash - 1)) {
      auto it = handlers.find({r.method, r.path.substr(0, slash) + "/*"});
      if (it != handlers.end()) return it->second;
    }
    return fallback;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      auto serving = serve(std::move(socket));
      // Each connection runs as its own coroutine, so a slow reply does not hold up accepting. An
      // exception from a handler ends only that connection and is logged here.
      asio::co_spawn(io, std::move(serving), [](std::exception_ptr e) {
        if (e) base::log::error("http::testing", "fake peer connection failed");
      });
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    {
      std::lock_guard lock(mutex);
      ++open;
    }
    // Counts the connection out however the coroutine ends: by a return, by an exception, or when
    // its suspended frame is destroyed.
    struct Count {
      Impl& self;
      ~Count() {
        std::lock_guard lock(self.mutex);
        --self.open;
      }
    } count{*this};
    // A head and its body go out in separate writes: without this the second waits for the
    // client's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Kept outside the loop because a read may take in the start of the next pipelined request,
    // which the next parser must then find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Lifts Beast's default limit on request bodies, so large uploads reach the handler.
      parser.body_limit(std::numeric_limits<uint64_t>::max());
      auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser, use_tuple);
      if (ec) co_return;
      const auto& m = parser.get();
      RecordedRequest request;
      request.method = std::string(m.method_string());
      request.target = std::string(m.target());
      // "/cb?code=1" gives the path "/cb"; without a '?' find returns npos and the whole target is
      // taken.
      request.path = request.target.substr(0, request.target.find('?'));
      for (const auto& field : m) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      }
      request.body = m.body();
      request.arrived = std::chrono::steady_clock::now();
      const bool keep_alive = m.keep_alive();
      const bool head_only = request.method == "HEAD";
      const PeerHandler handler = handler_for(request);
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a test woken by wait_for() may see a request whose
        // reply has not been sent yet.
        requests.push_back(request);
      }
      arrived.notify_all();
      // Runs on the only io thread: a handler that blocks holds up every other connection as well.
      const Reply reply = handler(request);
      if (!co_await send(socket, reply, !head_only && status_has_body(reply.status))) co_return;
      if (!keep_alive || reply.close) {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  // Waits `d`; false at once if the client closes the connection meanwhile.
  asio::awaitable<bool> pause(tcp::socket& socket, std::chrono::milliseconds d) {
    using namespace asio::experimental::awaitable_operators;
    // The expiry is fixed once, so going round the loop again after a spurious wake-up does not
    // lengthen the wait.
    asio::steady_timer timer(io, d);
    for (;;) {
      auto woken = co_await (timer.async_wait(use_tuple) ||
                             socket.async_wait(tcp::socket::wait_read, use_tuple));
      if (woken.index() == 0) co_return true;
      char byte;
      // Peeking tells a close (0) from waiting data without consuming it, so a pipelined request
      // stays in the socket for the next read.
      const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) co_return false;
      if (n > 0) {  // a pipelined request: only the time counts now
        // Unread data keeps the socket readable, so racing it again would spin. From here on a
        // close by the client goes unnoticed until the timer ends.
        co_await timer.async_wait(use_tuple);
        co_return true;
      }
    }
  }

  // Sends the head and the body with the reply's faults; false once the connection is done.
  asio::awaitable<bool> send(tcp::socket& socket, const Reply& r, bool with_body) {
    if (r.head_delay.count() > 0 && !co_await pause(socket, r.head_delay)) co_return false;
    // The body is sent `repeat` times over without being built in memory. An empty body makes the
    // total 0, which skips the loop and its modulo by the body size.
    const uint64_t total = static_cast<uint64_t>(r.body.size()) * r.repeat;
    const std::string head = head_text(r, total, with_body);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
    if (ec || !with_body) co_return !ec;
    uint64_t sent = 0;
    bool stalled = false;
    while (sent < total) {
      if (r.reset_at && sent >= *r.reset_at) {
        // Lingering for zero seconds makes close() drop unsent data and send a reset instead of an
        // orderly end. The position counts body bytes, not chunk framing, and one at or past the
        // total is never reached inside this loop.
        socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();
        co_return false;
      }
      if (r.stall_at && !stalled && sent >= *r.stall_at) {
        stalled = true;
        if (!co_await pause(socket, r.stall_for)) co_return false;
      }
      // Each write stops at the nearest of the total, a pending fault, the slow piece size and the
      // end of the current body copy. With body "abc", repeat 4 and a stall at 4, the writes are 3
      // bytes, then 1, then the stall, then 2 to finish the second copy, then 3 and 3.
      uint64_t limit = total;
      if (r.reset_at) limit = std::min(limit, std::max(sent, *r.reset_at));
      if (r.stall_at && !stalled) limit = std::min(limit, *r.stall_at);
      if (r.slow_piece > 0) limit = std::min(limit, sent + r.slow_piece);
      const size_t offset = static_cast<size_t>(sent % r.body.size());
      const size_t piece =
          static_cast<size_t>(std::min<uint64_t>(limit - sent, r.body.size() - offset));
      if (piece == 0) continue;
      std::string frame;
      if (r.chunked) {
        char size[32];
        // Chunk sizes are hexadecimal: a piece of 26 bytes is preceded by "1a". Every piece
        // becomes a chunk of its own.
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        frame = size;
      }
      std::vector<asio::const_buffer> buffers;
      if (!frame.empty()) buffers.push_back(asio::buffer(frame));
      buffers.push_back(asio::buffer(r.body.data() + offset, piece));
      if (r.chunked) buffers.push_back(asio::buffer("\r\n", 2));
      auto [wec, wn] = co_await asio::async_write(socket, buffers, use_tuple);
      if (wec) co_return false;
      sent += piece;
      if (r.slow_piece > 0 && sent < total && !co_await pause(socket, r.slow_gap)) {
        co_return false;
      }
    }
    if (r.chunked) {
      auto [cec, cn] = co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), use_tuple);
      if (cec) co_return false;
    }
    co_return true;
  }
};

FakePeer::FakePeer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which is read back below, so several peers can run
  // side by side. Connections made before start() wait in the listen queue.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
}

FakePeer::~FakePeer() {
  // Stopping makes run() return with coroutines still suspended. The join must come before the
  // members are destroyed, since the thread uses them until then; the leftover coroutines go with
  // the io_context.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Call at most once: assigning over a thread that is still joinable terminates the program. The
// accept loop is queued first because run() returns at once when it has no work.
void FakePeer::start() {
  auto accepting = impl_->accept_loop();
  asio::co_spawn(impl_->io, std::move(accepting), [](std::exception_ptr e) {
    if (e) base::log::error("http::testing", "fake peer stopped accepting");
  });
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

uint16_t FakePeer::port() const { return impl_->port; }

std::string FakePeer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void FakePeer::on(std::string method, std::string path, PeerHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakePeer::otherwise(PeerHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts all requests since construction, not just new ones. On timeout it returns what has
// arrived, possibly fewer than `count`, so the caller must check the size.
std::vector<RecordedRequest> FakePeer::wait_for(size_t count,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
  return impl_->requests;
}

// Includes kept-alive connections that are idle between requests.
size_t FakePeer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

}  // namespace http::testing
