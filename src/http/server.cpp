#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <variant>

#include "base/log.hpp"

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
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Request to_request(const bhttp::request_parser<bhttp::string_body>& parser) {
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

bool has_body(const bhttp::request_parser<bhttp::string_body>& parser) {
  return parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
}

// Polls the socket while a handler runs: a readable socket with no bytes means the peer closed.
// Pipelined bytes are moved into the connection's buffer so they are not mistaken for a close.
// Runs until cancelled (the handler finished).
// Nothing is polled until the body has been read: the socket is the body reader's until then.
asio::awaitable<void> watch_disconnect(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       const bool& body_done, std::shared_ptr<ClientWatch> watch) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto& socket = stream.socket();
  bool watching = true;
  for (;;) {
    timer.expires_after(kWatchInterval);
    auto [tec] = co_await timer.async_wait(use_tuple);
    if (tec) co_return;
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
    socket.non_blocking(true, ec);
    socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    socket.non_blocking(false);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {  // eof, reset
      watch->mark_gone();
      watching = false;
    }
  }
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> app) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);  // the route's limit applies once it is known
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
    if (ec) {
      if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
        auto res = to_beast(Response::text(400, "bad request"), 11, false);
        co_await bhttp::async_write(stream, res, use_tuple);
      }
      break;
    }
    const unsigned version = parser.get().version();
    bool keep_alive = parser.keep_alive();
    Request req = to_request(parser);

    bool body_read = false;  // the handler asked for the body
    bool body_done = false;  // and it has been read: the socket is free for the watch
    std::optional<size_t> limit;
    req.read_body = [&]() -> asio::awaitable<std::optional<Response>> {
      body_read = true;
      if (limit) {
        if (parser.content_length() && *parser.content_length() > *limit) {
          keep_alive = false;
          co_return Response::text(413, "length limit exceeded");
        }
        parser.body_limit(*limit);
      }
      if (!parser.is_done()) {
        const auto expect = parser.get()[bhttp::field::expect];
        if (beast::iequals(expect, "100-continue")) {
          bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, version};
          auto [wec, wn] = co_await bhttp::async_write(stream, cont, use_tuple);
          if (wec) co_return Response::text(400, "");
        }
        buffer.reserve(buffer.size() + kBodyReadSize);
        auto [rec, rn] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
        if (rec == bhttp::error::body_limit) {
          keep_alive = false;
          co_return Response::text(413, "length limit exceeded");
        }
        if (rec) {
          keep_alive = false;
          co_return Response::text(400, "failed to read request body");
        }
      }
      req.body = std::move(parser.get().body());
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
      try {
        if (route.options.watch_disconnect) {
          using namespace asio::experimental::awaitable_operators;
          auto work = route.handler(req);
          auto watcher = watch_disconnect(stream, buffer, body_done, req.client);
          auto first = co_await (std::move(work) || std::move(watcher));
          if (first.index() == 0) res = std::move(std::get<0>(first));
        } else {
          res = co_await route.handler(req);
        }
      } catch (const std::exception& e) {
        base::log::error(kTarget, "handler failed", {{"error", e.what()}});
        res = Response::text(500, "internal error");
      }
      if (req.client->gone()) break;
    }
    // A body left unread cannot be skipped safely: answer, then close.
    if (!body_read && has_body(parser) && !parser.is_done()) keep_alive = false;
    auto out = to_beast(std::move(res), version, keep_alive);
    auto [wec, wn] = co_await bhttp::async_write(stream, out, use_tuple);
    if (wec || !keep_alive) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct Server::Impl {
  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> app;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

base::expected<Server, std::string> Server::bind(asio::io_context& io, const std::string& address,
                                                 std::shared_ptr<const Router> app) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos)
    return base::unexpected(std::string("could not resolve to any address"));
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(address.substr(0, colon), address.substr(colon + 1),
                                  tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
  if (ec || results.empty())
    return base::unexpected(std::string("could not resolve to any address"));
  std::string last_error;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(io);
    boost::system::error_code e;
    acceptor.open(entry.endpoint().protocol(), e);
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(entry.endpoint(), e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
      last_error = e.message();
      continue;
    }
    return Server(std::make_unique<Impl>(Impl{io, std::move(acceptor), std::move(app)}));
  }
  return base::unexpected(last_error);
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

asio::awaitable<void> Server::serve() {
  for (;;) {
    auto [ec, socket] =
        co_await impl_->acceptor.async_accept(asio::make_strand(impl_->io), use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      base::log::warn(kTarget, "accept failed", {{"error", ec.message()}});
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    auto task = session(std::move(socket), impl_->app);
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        base::log::error(kTarget, "connection failed", {{"error", ex.what()}});
      }
    });
  }
}

}  // namespace http
