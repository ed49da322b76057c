/*
 * Runs a real server on the loopback interface, sends it hand-written HTTP bytes and checks the
 * raw bytes that come back. A fixture test fills a Router, passes it to `start`, which binds a
 * port and runs the io_context on a second thread, and then talks to that port with blocking
 * sockets. Routes have to be registered before `start`, which takes the router over as const.
 * Handlers run on the server's side while the assertions run on the test's thread, so the counters
 * and flags they share are atomics. The two ServerBind tests call `Server::bind` directly and run
 * no event loop of their own.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Member order matters: `server_` is declared after `io_`, so it is destroyed before the
// io_context it was bound to. The thread has to be joined before either goes, which `TearDown`
// does, since destroying a joinable std::thread ends the process.
class ServerFixture : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros need it. When the bind fails, the thread is not
  // started and `port_` stays 0.
  void start(Router router, ServerLimits limits = {}) {
    auto app = std::make_shared<const Router>(std::move(router));
    // Port 0 lets the kernel pick a free port, so tests that run at the same time do not collide;
    // `port()` then tells which one it was.
    auto bound = Server::bind(io_, "127.0.0.1:0", app, limits);
    ASSERT_TRUE(bound) << bound.error();
    server_.emplace(std::move(*bound));
    port_ = server_->port();
    // Spawned before the thread starts: `run()` returns at once when the io_context has no work,
    // and the accept loop is that work.
    asio::co_spawn(io_, server_->serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // `stop()` may be called from another thread and makes `run()` return even while connections
    // are open; without it the join would wait for the accept loop, which does not end by itself.
    io_.stop();
    // Not joinable when `start` was not called or its bind failed.
    if (thread_.joinable()) thread_.join();
  }

  // Sends raw bytes and reads until the server closes or `until` responses were seen.
  std::string exchange(const std::string& bytes, int responses, bool close_write = false) {
    // The client's own io_context is never run: blocking calls work without it, and the client
    // stays independent of the server's loop.
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(s, asio::buffer(bytes));
    // Ends the sending side alone: the server sees the end of input, while its answers can still
    // be read.
    if (close_write) s.shutdown(tcp::socket::shutdown_send);
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    // Counts status lines, not finished answers, and interim ones do not count towards
    // `responses`. With `responses` 1 and "HTTP/1.1 100 Continue" received, the count is 1 and the
    // target 1 + 1, so reading goes on to the final status line. With 0 the loop does not run and
    // the socket closes at once. An "HTTP/1.0" status line is not counted, so such an exchange
    // reads until the server closes.
    while (count(out, "HTTP/1.1 ") < responses + count(out, "HTTP/1.1 100")) {
      const size_t n = s.read_some(asio::buffer(buf), ec);
      // A close or a reset is no failure here: the caller gets what arrived until then and judges
      // by that.
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }
  static int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  // Run by `thread_` alone; the test's own sockets use separate contexts.
  asio::io_context io_;
  // Optional because a Server comes from `bind` and has no public constructor to make an empty
  // one.
  std::optional<Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// The "got:" prefix marks where the body starts in the raw answer, so a test can tell which
// request an answer belongs to and whether its body was cut or shifted.
Handler echo() {
  return [](Request& req) -> asio::awaitable<Response> {
    co_return Response::text(200, "got:" + req.body);
  };
}

// The same, counting the requests it serves.
Handler counted_echo(std::atomic<int>& served) {
  // Holds a reference, so the counter must outlive the requests that reach this handler. It is
  // raised before the answer exists, so a client that has seen the answer also sees the new count.
  return [&served](Request& req) -> asio::awaitable<Response> {
    ++served;
    co_return Response::text(200, "got:" + req.body);
  };
}

// Both requests go out in one write, so the second may already be with the server while the first
// is served. The bodies differ in length, 1 and 2 bytes: a body read one byte too long or too
// short would spoil the second request's head.
TEST_F(ServerFixture, KeepAliveAndPipelinedRequestsAnswerInOrder) {
  Router r;
  r.route("POST", "/echo", echo());
  start(std::move(r));
  const std::string out = exchange(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\na"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nbc",
      2);
  const size_t first = out.find("got:a");
  const size_t second = out.find("got:bc");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
}

// An answer larger than the socket takes at once goes out in order and whole, however late the
// client reads it, watched or not, with the next request on the same connection after it.
// Pieces in order; the last of them cut short when `fail_at_end`.
class Pieces final : public BodySource {
 public:
  // `length` is what the source announces and is not checked against the pieces, so a test can
  // announce 9 bytes and supply 5.
  Pieces(std::vector<std::string> pieces, std::optional<uint64_t> length, bool fail_at_end)
      : pieces_(std::move(pieces)), length_(length), fail_(fail_at_end) {}
  std::optional<uint64_t> length() const override { return length_; }
  // A non-empty string is the next piece, an empty one the end, and nullopt a failure. The pieces
  // themselves must therefore not be empty. Each is handed out whole, and with `fail_` set the
  // failure takes the place of the end.
  asio::awaitable<std::optional<std::string>> next() override {
    if (at_ < pieces_.size()) co_return pieces_[at_++];
    if (fail_) co_return std::nullopt;
    co_return std::string();
  }

 private:
  std::vector<std::string> pieces_;
  std::optional<uint64_t> length_;
  bool fail_;
  // Moves forward only, so one object serves one answer.
  size_t at_ = 0;
};

// A body that comes from a source: with its length, chunked without one, and a source that
// fails closes the connection short of the announced length.
TEST_F(ServerFixture, SourcedBodiesGoOutAsTheyArrive) {
  Router r;
  // Builds a handler from a length and a failure flag. The handler makes a new Pieces for each
  // request, because a used one stands at its end.
  auto sourced = [](std::optional<uint64_t> length, bool fail) {
    return [length, fail](Request&) -> asio::awaitable<Response> {
      // The response's own body stays empty; its bytes come from `source`.
      Response res = Response::bytes(200, "application/octet-stream", "");
      res.source = std::make_shared<Pieces>(std::vector<std::string>{"ab", "cde"}, length, fail);
      co_return res;
    };
  };
  r.route("GET", "/sized", sourced(5, false));
  r.route("GET", "/chunked", sourced(std::nullopt, false));
  r.route("GET", "/broken", sourced(9, true));
  r.route("POST", "/echo", echo());
  start(std::move(r));
  const std::string sized = exchange(
      "GET /sized HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\n"
      "Content-Length: 1\r\n\r\nz",
      2);
  EXPECT_NE(sized.find("Content-Length: 5\r\n"), std::string::npos) << sized;
  // The second answer's status line follows "abcde" directly, so the sized body went out as
  // exactly its 5 bytes, with no chunk framing around them.
  EXPECT_NE(sized.find("\r\n\r\nabcdeHTTP/1.1 200"), std::string::npos) << sized;
  EXPECT_NE(sized.find("got:z"), std::string::npos) << sized;
  const std::string chunked = exchange("GET /chunked HTTP/1.1\r\nHost: x\r\n\r\n", 1);
  EXPECT_NE(chunked.find("Transfer-Encoding: chunked"), std::string::npos) << chunked;
  const std::string broken =
      exchange("GET /broken HTTP/1.1\r\nHost: x\r\n\r\nGET /sized HTTP/1.1\r\nHost: x\r\n\r\n", 2);
  // The head with its length of 9 has gone out before the source fails after 5 bytes, so the
  // status can no longer change and closing is what tells the client that the body is short.
  EXPECT_NE(broken.find("Content-Length: 9"), std::string::npos) << broken;
  EXPECT_EQ(count(broken, "HTTP/1.1 "), 1) << broken;  // closed after the cut, nothing more
  // The pieces handed out before the failure still reach the client.
  EXPECT_EQ(broken.substr(broken.size() - 5), "abcde");
}

TEST_F(ServerFixture, LargeAnswersReachALateReaderWholeAndInOrder) {
  const size_t big = 8 << 20;
  std::string pattern(big, '\0');
  // 7 and 26 share no factor, so the letters run through the whole alphabet before they repeat: a,
  // h, o, v, c and so on. A lost or doubled stretch shifts the pattern and shows, unless its
  // length is a multiple of 26.
  for (size_t i = 0; i < big; ++i) pattern[i] = static_cast<char>('a' + i * 7 % 26);
  auto answer = [&](Request& req) -> asio::awaitable<Response> {
    co_return Response::text(200, req.body == "big" ? pattern : "small");
  };
  Router r;
  r.route("POST", "/plain", answer);
  // The same handler under the disconnect watch, so that the watch and a long write are tried
  // together.
  r.route("POST", "/watched", answer, RouteOptions{.watch_disconnect = true});
  start(std::move(r));
  for (const std::string path : {"/plain", "/watched"}) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    // The second request asks for "Connection: close", which gives the read below an end to run
    // to.
    asio::write(
        s, asio::buffer("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nbig" +
                        "POST " + path +
                        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        "Content-Length: 5\r\n\r\nsmall"));
    // Gives the server time to fill the socket buffers with the 8 MiB answer before the client
    // takes its first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string out;
    boost::system::error_code ec;
    // Reads until the server closes; `ec` takes the end of file that would otherwise be thrown.
    asio::read(s, asio::dynamic_buffer(out), ec);
    const size_t first = out.find("\r\n\r\n");
    ASSERT_NE(first, std::string::npos) << path;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(out.compare(first + 4, big, pattern) == 0) << path;
    // `substr` throws when its start lies past the end, so the start is capped: a short answer
    // leaves `rest` empty and fails the checks below instead.
    const std::string rest = out.substr(std::min(out.size(), first + 4 + big));
    EXPECT_EQ(rest.rfind("HTTP/1.1 200", 0), 0u) << path;
    EXPECT_TRUE(rest.ends_with("\r\n\r\nsmall")) << path << ": " << rest;
  }
}

TEST_F(ServerFixture, HeaderValuesWithBytesAbove127PassUnchangedBothWays) {
  Router r;
  r.route("GET", "/h", [](Request& req) -> asio::awaitable<Response> {
    // 0xFF occurs in no valid UTF-8 text, so this value passes only if header bytes are not
    // checked or converted as UTF-8.
    co_return Response::text(200, "").with_header(
        "x-out", "t\xC3\xA9\xFF\t=" + std::string(req.header("x-in").value_or("")));
  });
  start(std::move(r));
  // The blanks around the value, two before and one after, are not part of it, while the one
  // inside is. The answer must hold "a\xE9 b\x80" directly after the "=".
  const std::string out = exchange("GET /h HTTP/1.1\r\nHost: x\r\nx-in:  a\xE9 b\x80 \r\n\r\n", 1);
  EXPECT_NE(out.find("\r\nx-out: t\xC3\xA9\xFF\t=a\xE9 b\x80\r\n"), std::string::npos) << out;
}

TEST_F(ServerFixture, ExpectContinueAndBodyLimit) {
  Router small;
  // Each limit is set on its own router before the merge, and the checks below show that it stays
  // with its route: 5 bytes are too many for /small, while /big takes 3,000,000.
  small.route("POST", "/small", echo()).body_limit(4);
  Router big;
  big.route("POST", "/big", echo()).body_limit(std::nullopt);
  big.merge(std::move(small));
  start(std::move(big));
  // The body is sent without waiting for the "100 Continue", so the interim answer and the final
  // one both come back from a single write.
  const std::string cont = exchange(
      "POST /big HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nxyz", 1);
  EXPECT_NE(cont.find("HTTP/1.1 100 Continue"), std::string::npos) << cont;
  EXPECT_NE(cont.find("got:xyz"), std::string::npos) << cont;

  const std::string refused =
      exchange("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n12345", 1);
  EXPECT_NE(refused.find("HTTP/1.1 413"), std::string::npos) << refused;

  const std::string large(3'000'000, 'a');
  const std::string ok =
      exchange("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" + large, 1);
  EXPECT_NE(ok.find("HTTP/1.1 200"), std::string::npos);
}

// A head, chunk-size line or trailer past 64 KiB is answered 431 and the connection closed; one
// within it is served. An expectation other than 100-continue is answered 417, unserved.
TEST_F(ServerFixture, OverlongFramingAndUnknownExpectationsAreAnswered) {
  std::atomic<int> served{0};
  Router r;
  r.route("POST", "/echo", counted_echo(served));
  start(std::move(r));
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Builds whole lines until at least `bytes` are reached: the name and its "v"s fill 48 bytes and
  // CRLF makes 50. "x-t0: " takes 6, so 42 "v"s follow. 100,000 bytes are 2,000 lines and 60,000
  // are 1,200, on either side of the 65,536-byte limit, with no single line near it.
  auto fields = [](size_t bytes) {  // header lines of 50 bytes each
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i) {
      std::string line = "x-t" + std::to_string(i) + ": ";
      line += std::string(48 - line.size(), 'v') + "\r\n";
      out += line;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string request;
    const char* status;  // the status line's start
    // Whether the handler runs at all on this connection, the follow-up request included.
    bool served;
  };
  // The cases reach the limit by different paths: one long field, many short ones, and a
  // chunk-size line. The last case is a served one whose first status line is the interim 100,
  // with the expectation written in mixed case.
  const Case cases[] = {
      {"head of 100 KB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nx-big: " + std::string(100'000, 'a') +
           "\r\nContent-Length: 1\r\n\r\na",
       "HTTP/1.1 431", false},
      {"trailer field of 100 KB",
       chunked + "3\r\nabc\r\n0\r\nx-t: " + std::string(100'000, 'a') + "\r\n\r\n", "HTTP/1.1 431",
       false},
      {"trailer of 100 KB in short fields",
       chunked + "3\r\nabc\r\n0\r\n" + fields(100'000) + "\r\n", "HTTP/1.1 431", false},
      {"trailer of 60 KB", chunked + "3\r\nabc\r\n0\r\n" + fields(60'000) + "\r\n", "HTTP/1.1 200",
       true},
      {"chunk extension of 100 KB",
       chunked + "3;x=" + std::string(100'000, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 431",
       false},
      {"Expect: 200-ok",
       "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 417", false},
      {"empty Expect", "POST /echo HTTP/1.1\r\nHost: x\r\nExpect:\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 417", false},
      {"a second Expect",
       "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nExpect: x\r\n"
       "Content-Length: 3\r\n\r\nabc",
       "HTTP/1.1 417", false},
      {"Expect: 100-Continue",
       "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 100 Continue", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    served = 0;
    // A follow-up request on the same connection shows whether it stayed open.
    const std::string out =
        exchange(c.request + "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok", 2);
    // `rfind` with position 0 can match only at the very start, so this reads "begins with".
    EXPECT_EQ(out.rfind(c.status, 0), 0u) << out.substr(0, 300);
    // For a refused case the count must be 0, so the follow-up was not served either; a served
    // case counts both requests.
    EXPECT_EQ(served > 0, c.served);
    EXPECT_EQ(out.find("got:ok") != std::string::npos, c.served) << out.substr(0, 300);
  }
}

// Transfer codings on a kept-alive connection: a last coding other than chunked, chunked twice or
// any coding on HTTP/1.0 is answered 400, a coding under chunked 501, and the connection closes
// with nothing after the head read as a request, not even a well-formed one.
TEST_F(ServerFixture, RefusedTransferCodingsCloseTheConnectionUnread) {
  std::atomic<int> served{0};
  Router r;
  r.route("POST", "/echo", counted_echo(served));
  start(std::move(r));
  // Sent twice after each case's body. It is well formed, so a server that read on after refusing
  // a head would serve it and raise the count.
  const std::string next = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok";
  const std::string chunks = "2\r\nab\r\n0\r\n\r\n";
  struct Case {
    const char* codings;  // the Transfer-Encoding lines
    const char* status;
  };
  // The accepted forms show what is tolerated: an empty list element, a parameter after "chunked",
  // blanks and mixed case. A coding split over two header lines is treated like the same list on
  // one line.
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: identity\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked, gzip\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: \r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding: foo, chunked\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 501"},
      {"Transfer-Encoding: ,chunked;x=1 \r\n", "HTTP/1.1 200"},
      {"Transfer-Encoding: Chunked\r\n", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    served = 0;
    const std::string out = exchange("POST /echo HTTP/1.1\r\nHost: x\r\n" + std::string(c.codings) +
                                         "\r\n" + chunks + next + next,
                                     3);
    EXPECT_EQ(out.rfind(c.status, 0), 0u) << out.substr(0, 300);
    if (std::string_view(c.status) == "HTTP/1.1 200") {
      // The chunked request and the two that follow it: the end of the chunked body was found
      // exactly.
      EXPECT_EQ(served, 3);
      EXPECT_NE(out.find("got:ab"), std::string::npos) << out;
    } else {
      EXPECT_EQ(served, 0);
      // The exchange asked for three answers, so it returned with one because the connection
      // closed.
      EXPECT_EQ(count(out, "HTTP/1.1 "), 1) << out;
      EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
    }
  }
  // HTTP/1.0 knows no transfer coding: its body has no end to be found.
  served = 0;
  const std::string old = exchange(
      "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
          chunks + next,
      2);
  // `exchange` does not count "HTTP/1.0" status lines, so it came back because the server closed,
  // although the client had asked for keep-alive.
  EXPECT_EQ(old.rfind("HTTP/1.0 400", 0), 0u) << old.substr(0, 300);
  EXPECT_EQ(served, 0);
}

TEST_F(ServerFixture, UnknownPathAndMethodAnswerWithoutReadingTheBody) {
  Router r;
  r.route("POST", "/health", echo());
  start(std::move(r));
  EXPECT_NE(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 1).find("HTTP/1.1 405"),
            std::string::npos);
  // Ten bytes are announced and none sent, so an answer that waited for the body would not come.
  // The connection has to close afterwards, because the missing bytes would otherwise be taken
  // from the next request.
  const std::string missing =
      exchange("POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 1);
  EXPECT_NE(missing.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(missing.find("Connection: close"), std::string::npos) << missing;
}

TEST_F(ServerFixture, ClientThatLeavesIsSeenByAWatchedHandler) {
  std::atomic<bool> saw_gone{false};
  Router r;
  r.route(
      "POST", "/slow",
      [&](Request& req) -> asio::awaitable<Response> {
        // Made on the coroutine's own executor: waiting on it suspends this handler without
        // blocking the thread that runs it.
        asio::steady_timer t(co_await asio::this_coro::executor);
        // Looks every 10 ms and gives up after 200 turns, about 2 seconds, so a close that goes
        // unnoticed fails the test instead of hanging it.
        for (int i = 0; i < 200 && !req.client->gone(); ++i) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(asio::use_awaitable);
        }
        saw_gone = req.client->gone();
        co_return Response::text(200, "done");
      },
      RouteOptions{.watch_disconnect = true});
  start(std::move(r));
  {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(s, asio::buffer(
                       std::string("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")));
    // Lets the request reach its handler before the socket closes at the end of the scope;
    // otherwise the client could be gone before the watch begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }  // closes
  // The handler finishes on the server's side after the client has left, so there is no answer to
  // wait for and the flag is polled, again for about 2 seconds.
  for (int i = 0; i < 200 && !saw_gone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(saw_gone);
}

TEST_F(ServerFixture, PipelinedRequestIsNotMistakenForAClose) {
  std::atomic<int> gone_count{0};
  Router r;
  r.route(
      "POST", "/slow",
      [&](Request& req) -> asio::awaitable<Response> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        // Long enough for the second request, sent in the same write, to be waiting on the
        // connection while this handler runs. The watch must tell such bytes from an end of input.
        t.expires_after(std::chrono::milliseconds(150));
        co_await t.async_wait(asio::use_awaitable);
        if (req.client->gone()) ++gone_count;
        co_return Response::text(200, "slow:" + req.body);
      },
      RouteOptions{.watch_disconnect = true});
  start(std::move(r));
  const std::string out = exchange(
      "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n1"
      "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n2",
      2);
  EXPECT_NE(out.find("slow:1"), std::string::npos) << out;
  EXPECT_NE(out.find("slow:2"), std::string::npos) << out;
  EXPECT_EQ(gone_count.load(), 0);
}

TEST_F(ServerFixture, BodiesGrowAsTheyArriveUnderTheCapOrAreDropped) {
  Router r;
  r.route("POST", "/echo", echo());
  r.route("POST", "/drop", echo(), RouteOptions{.discard_body = true});
  // Without a route limit, the server's `max_body_bytes` is the one that decides.
  r.body_limit(std::nullopt);
  // The cap lies between the two lengths tried below: 1,000,000,000,000 is let in and must not be
  // allocated ahead of its bytes, while 1,000,000,000,002 is one past the cap and gets 413.
  start(std::move(r), ServerLimits{.max_body_bytes = 1'000'000'000'001});
  // Announced far beyond memory, three bytes sent, then the client leaves.
  exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\nabc", 0, true);
  EXPECT_NE(exchange("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000002\r\n\r\n", 1)
                .find("HTTP/1.1 413"),
            std::string::npos);
  // A route that takes no body drops a few bytes and keeps the connection; a larger body, or a
  // chunked one, is not read: answered, then the connection closes.
  const std::string dropped = exchange(
      "POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok",
      2);
  // The handler saw an empty body, so the next status line follows "got:" directly.
  EXPECT_NE(dropped.find("got:HTTP/1.1 200"), std::string::npos) << dropped;
  EXPECT_NE(dropped.find("got:ok"), std::string::npos) << dropped;
  // No body is sent for either head, so the bytes of the next request stand where the body should
  // be. The server must not take them for a request, and closing is what rules that out.
  for (const std::string head : {"Content-Length: 3000000", "Transfer-Encoding: chunked"}) {
    const std::string unread = exchange("POST /drop HTTP/1.1\r\nHost: x\r\n" + head + "\r\n\r\n" +
                                            "POST /echo HTTP/1.1\r\nHost: x\r\n"
                                            "Content-Length: 2\r\n\r\nok",
                                        2);
    EXPECT_EQ(unread.rfind("HTTP/1.1 200", 0), 0u) << head << ": " << unread;
    EXPECT_NE(unread.find("Connection: close"), std::string::npos) << head << ": " << unread;
    EXPECT_EQ(unread.find("got:ok"), std::string::npos) << head << ": " << unread;
  }
}

TEST_F(ServerFixture, AnnouncedBodyEndsInOneBufferOfItsLengthAndChunkedBodiesStillGrow) {
  Router r;
  r.route("POST", "/cap", [](Request& req) -> asio::awaitable<Response> {
    // Capacity equal to size means the buffer was made for the announced length; one grown step by
    // step would normally end with spare room.
    co_return Response::text(200, "len:" + std::to_string(req.body.size()) + " fits:" +
                                      (req.body.capacity() == req.body.size() ? "1" : "0"));
  });
  r.body_limit(std::nullopt);
  start(std::move(r));
  const std::string body(3'000'000, 'a');
  const std::string announced =
      exchange("POST /cap HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" + body, 1);
  EXPECT_NE(announced.find("len:3000000 fits:1"), std::string::npos) << announced;
  std::string chunked = "POST /cap HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 0x186a0 is 100,000, so 30 chunks bring 3,000,000 bytes. Their total is not known ahead, so the
  // check below asks for the length and not for an exact fit.
  for (size_t i = 0; i < 30; ++i) chunked += "186a0\r\n" + body.substr(0, 100'000) + "\r\n";
  const std::string out = exchange(chunked + "0\r\n\r\n", 1);
  EXPECT_NE(out.find("len:3000000"), std::string::npos) << out;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 127 from being sign-extended and flipping the high bits. The
  // multiplication wraps, which is defined for unsigned types, and makes the result depend on the
  // order of the bytes. Both sides use this function, so it matters only that they agree.
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

TEST_F(ServerFixture, ALongAnnouncedBodyArrivesByteForByteAndTheNextRequestAfterIt) {
  Router r;
  r.route("POST", "/sum", [](Request& req) -> asio::awaitable<Response> {
    co_return Response::text(
        200, "len:" + std::to_string(req.body.size()) + " sum:" + std::to_string(fnv1a(req.body)));
  });
  r.route("POST", "/echo", echo());
  r.body_limit(std::nullopt);
  start(std::move(r));
  for (const size_t size : {size_t{70'000}, size_t{3'000'001}}) {
    std::string body(size, '\0');
    // The values run from 0 to 250: byte 1 is 7919 % 251 = 138 and byte 2 is 25. The `i / 4096`
    // term shifts each block of 4096 by one more, so that blocks left out, repeated or swapped
    // change the sum.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
    const std::string out =
        exchange("POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                     "\r\n\r\n" + body +
                     "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: "
                     "2\r\n\r\nok",
                 2);
    // The answer carries a length and a sum, so the body need not be sent back to be compared.
    EXPECT_NE(out.find("len:" + std::to_string(size) + " sum:" + std::to_string(fnv1a(body))),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("got:ok"), std::string::npos) << out;
  }
}

// Reads the body in pieces of at most 1000 bytes; a read failure is recorded and answered.
Handler streamed_echo(std::atomic<unsigned>& failed) {
  return [&failed](Request& req) -> asio::awaitable<Response> {
    // Filled for routes registered with `stream_body`, the kind this handler is put on.
    BodyStream& body = *req.body_stream;
    const std::string length = body.length() ? std::to_string(*body.length()) : "none";
    std::string all;
    std::string piece;
    for (;;) {
      // The size checks below need the piece to hold this read's bytes alone.
      piece.clear();
      // A value here means that the read failed, and is itself the answer to send. Its status is
      // recorded first, since a client that has left will not see the answer.
      if (auto refused = co_await body.read(piece, 1000)) {
        failed = refused->status;
        co_return std::move(*refused);
      }
      if (piece.size() > 1000) co_return Response::text(500, "overran");
      all += piece;
      // A read fills its piece unless the body ends, so a short piece is the last. 2500 bytes come
      // as 1000, 1000 and 500; a body of exactly 2000 would take a third, empty read.
      if (piece.size() < 1000) break;
    }
    // Reports the last three bytes, or fewer for a shorter body: `min` keeps the start from
    // wrapping below zero.
    co_return Response::text(200, "len:" + length + " got:" + std::to_string(all.size()) +
                                      " ended:" + (body.ended() ? "1" : "0") + " " +
                                      all.substr(all.size() - std::min<size_t>(all.size(), 3)));
  };
}

TEST_F(ServerFixture, StreamedBodiesAreReadByTheHandlerInPieces) {
  std::atomic<unsigned> failed{0};
  std::atomic<int> early_calls{0};
  Router r;
  r.route("POST", "/stream", streamed_echo(failed), RouteOptions{.stream_body = true});
  r.route(
      "POST", "/early",
      [&](Request&) -> asio::awaitable<Response> {
        ++early_calls;
        co_return Response::text(401, "no");
      },
      RouteOptions{.stream_body = true});
  r.body_limit(4000);
  r.route("POST", "/echo", echo());
  start(std::move(r));
  std::string body(2500, 'x');
  // Marks the tail, so that "end" in the answer shows that the last bytes came last.
  body.replace(2497, 3, "end");

  // Announced: "100 Continue" once the handler reads, the whole body, and the connection stays.
  const std::string announced = exchange(
      "POST /stream HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2500\r\n\r\n" +
          body + "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok",
      2);
  EXPECT_NE(announced.find("HTTP/1.1 100 Continue"), std::string::npos) << announced;
  EXPECT_NE(announced.find("len:2500 got:2500 ended:1 end"), std::string::npos) << announced;
  EXPECT_NE(announced.find("got:ok"), std::string::npos) << announced;

  // Chunked: no length, read to its end.
  const std::string chunked = exchange(
      "POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5dc\r\n" +
          body.substr(0, 1500) + "\r\n3e8\r\n" + body.substr(1500) + "\r\n0\r\n\r\n",
      1);
  // 0x5dc is 1500 and 0x3e8 is 1000, so the handler's second read of 1000 bytes runs across the
  // border between the two chunks.
  EXPECT_NE(chunked.find("len:none got:2500 ended:1 end"), std::string::npos) << chunked;

  // A reply before the body: no "100 Continue", and the connection closes.
  const std::string early = exchange(
      "POST /early HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n", 1);
  // The interim answer is tied to the first read, and this handler answers without one.
  EXPECT_EQ(early.find("100 Continue"), std::string::npos) << early;
  EXPECT_NE(early.find("HTTP/1.1 401"), std::string::npos) << early;
  EXPECT_NE(early.find("Connection: close"), std::string::npos) << early;
  // Shows that the 401 came from the handler, which had the request while its body was still
  // unsent.
  EXPECT_EQ(early_calls.load(), 1);

  // Past the route's limit: announced, refused before the handler; chunked, the read fails.
  EXPECT_NE(exchange("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", 1)
                .find("HTTP/1.1 413"),
            std::string::npos);
  // The handler records a failed read, so 0 here means that the announced 5000 bytes, past the
  // limit of 4000, did not reach it as one.
  EXPECT_EQ(failed.load(), 0u);
  // 0x1388 is 5000. A chunked body has no length to refuse up front, so the limit of 4000 shows
  // while the handler reads.
  const std::string over =
      exchange("POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" +
                   std::string(5000, 'y') + "\r\n0\r\n\r\n",
               1);
  EXPECT_NE(over.find("HTTP/1.1 413"), std::string::npos) << over;
  // Reads the status and sets it back to 0, which the wait further down needs in order to notice
  // the next failure.
  EXPECT_EQ(failed.exchange(0), 413u);

  // A client that breaks off mid-body: the handler's read fails.
  exchange("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\nabc", 1, true);
  // The failure is recorded on the server's side at its own time, so it is polled for up to about
  // 2 seconds.
  for (int i = 0; i < 200 && failed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failed.load(), 400u);
}

TEST_F(ServerFixture, IdleHalfSentAndStalledConnectionsAreClosed) {
  Router r;
  r.route("POST", "/echo", echo());
  using std::chrono::milliseconds;
  start(std::move(r), ServerLimits{.header_timeout = milliseconds(200),
                                   .idle_timeout = milliseconds(200),
                                   .body_stall_timeout = milliseconds(200)});
  // The inputs stop at different points: before the first byte, within the head, within the body,
  // and after a complete request. The first two come under the header timeout, the third under the
  // stall timeout and the last under the idle one.
  for (const std::string bytes :
       {"", "POST /ec", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab",
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\na"}) {
    const auto start = std::chrono::steady_clock::now();
    exchange(bytes, 2);  // returns when the server closes
    // The limits are 200 ms; the bound of 150 leaves slack for timing and still shows that the
    // server did not close at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150)) << bytes;
  }
}

// The idle limit counts from the end of each answer: a client that sends its requests closer
// together than the limit keeps the connection far past it, and loses it once it pauses longer.
TEST_F(ServerFixture, IdleLimitCountsFromEachAnswer) {
  Router r;
  r.route("POST", "/echo", echo());
  using std::chrono::milliseconds;
  start(std::move(r), ServerLimits{.idle_timeout = milliseconds(200)});
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  std::string out;
  boost::system::error_code ec;
  // Six rounds of 120 ms make at least 720 ms, over three times the limit, with each pause below
  // it. A limit counted from the start of the connection would cut it at about the second request.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(milliseconds(120));
    const std::string body = std::to_string(i);
    asio::write(
        s, asio::buffer("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n" + body), ec);
    ASSERT_FALSE(ec) << "request " << i;
    char buf[1024];
    // Waits for the whole answer, so that the next pause starts after it. The digit changes each
    // round, so an earlier answer cannot match.
    while (!ec && !out.ends_with("got:" + body))
      out.append(buf, s.read_some(asio::buffer(buf), ec));
    ASSERT_FALSE(ec) << "request " << i << ": " << out;
  }
  const auto paused = std::chrono::steady_clock::now();
  char byte;
  s.read_some(asio::buffer(&byte, 1), ec);  // ends when the server closes
  // End of file, not a reset: the server closes in an orderly way.
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_GE(std::chrono::steady_clock::now() - paused, milliseconds(150));
}

// The event loops, each holding its descriptors from start to end, are as many as the CPUs the
// process may run on: one CPU allowed, a few descriptors in all, however many the machine has.
TEST(ServerBind, EventLoopsFollowTheCpusTheProcessMayUse) {
  // Counts the entries of Linux's /proc/self/fd. The descriptor used for listing is in both counts
  // and cancels out in the difference.
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  // Takes the first CPU from the allowed set, since CPU 0 may lie outside it, for example in a
  // container, and pinning to it would then fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  asio::io_context io;
  const auto before = open_descriptors();
  auto bound = Server::bind(io, "127.0.0.1:0", std::make_shared<const Router>(), {});
  // Taken while `bound` is alive and holds its descriptors.
  const auto added = open_descriptors() - before;
  // Restored before the results are checked, so that a failed check does not leave the tests after
  // this one pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_TRUE(bound) << bound.error();
  // One lane's epoll, timer and wake-up, the listener and the io_context's own reactor.
  EXPECT_LE(added, 8) << "descriptors added by a server allowed one CPU";
}

TEST(ServerBind, ReportsResolutionAndBindFailures) {
  asio::io_context io;
  auto app = std::make_shared<const Router>();
  auto bad = Server::bind(io, "no-such-host:1", app);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "could not resolve to any address");
  auto first = Server::bind(io, "127.0.0.1:0", app);
  ASSERT_TRUE(first);
  // `first` is still alive and holds the port, so the second bind to it has to fail. Its text
  // comes from the system and is not compared.
  auto second = Server::bind(io, "127.0.0.1:" + std::to_string(first->port()), app);
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace http

namespace http {
namespace {

TEST_F(ServerFixture, WatchedRouteReadsABodyThatArrivesSlowly) {
  Router r;
  r.route(
      "POST", "/watched",
      [](Request& req) -> asio::awaitable<Response> {
        co_return Response::text(200, "len:" + std::to_string(req.body.size()));
      },
      RouteOptions{.watch_disconnect = true});
  r.body_limit(std::nullopt);
  start(std::move(r));
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  const size_t total = 400'000;
  // The head goes out alone, so the server knows the route and its watch before the body arrives.
  asio::write(s, asio::buffer("POST /watched HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(total) + "\r\n\r\n"));
  const std::string piece(total / 4, 'x');
  for (int i = 0; i < 4; ++i) {
    asio::write(s, asio::buffer(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the watch polls in between
  }
  std::string out;
  char buf[1024];
  boost::system::error_code ec;
  // Reads until the 10 characters of "len:400000" can be there, since the number may be split
  // between reads. While "len:" is missing, the first test is true and the sum with npos is not
  // evaluated.
  while (out.find("len:") == std::string::npos || out.size() < out.find("len:") + 10) {
    const size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  EXPECT_NE(out.find("len:400000"), std::string::npos) << out;
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Holds its request, and so the body's share of the budget, until `release` is set.
Handler holding(std::atomic<bool>& release, std::atomic<int>& entered) {
  return [&release, &entered](Request& req) -> asio::awaitable<Response> {
    // Raised before the wait, so a test can tell that the request was admitted and its body is
    // being held.
    ++entered;
    asio::steady_timer t(co_await asio::this_coro::executor);
    // Sleeps in steps of 5 ms on a timer rather than blocking, so the server can go on with other
    // connections meanwhile.
    while (!release) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return Response::text(200, "held:" + std::to_string(req.body.size()));
  };
}

TEST_F(ServerFixture, BodiesWaitForRoomInTheMemoryBudgetOrAreRefusedWithNothingDone) {
  using std::chrono::milliseconds;
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  Router r;
  r.route("POST", "/hold", holding(release, entered));
  r.body_limit(std::nullopt);
  start(std::move(r),
        ServerLimits{.body_budget_bytes = 1000, .body_budget_wait = milliseconds(300)});
  const auto post = [](size_t n) {
    return "POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'b');
  };

  // The first request holds 600 bytes of the budget while its handler runs.
  std::string first;
  // On a thread of its own, since this exchange returns only after `release` is set.
  std::thread first_client([&] { first = exchange(post(600), 1); });
  for (int i = 0; i < 400 && entered == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(entered.load(), 1);

  // No room for another 600 within the wait: 503, no "100 Continue", the handler never runs.
  const struct {
    const char* name;
    std::string request;
  } refused[] = {
      {"announced",
       "POST /hold HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 600\r\n\r\n"},
      {"chunked", "POST /hold HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
                      std::string(600, 'c') + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : refused) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = exchange(c.request, 1);
    // The wait is 300 ms; 250 leaves slack and shows that the server did wait before it refused.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250)) << c.name;
    EXPECT_EQ(out.rfind("HTTP/1.1 503", 0), 0u) << c.name << ": " << out;
    EXPECT_NE(out.find("Retry-After: 1\r\n"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("Connection: close"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("memory budget"), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.find("100 Continue"), std::string::npos) << c.name << ": " << out;
  }
  // Still the first request alone: neither refused body reached the handler.
  EXPECT_EQ(entered.load(), 1);

  // Room that comes within the wait admits the waiting body.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(100));
    release = true;
  });
  // 600 of the 1000 bytes are held, so this body needs 200 more than are free. They come free
  // after about 100 ms, well inside the wait of 300.
  const std::string second = exchange(post(600), 1);
  releaser.join();
  // Joined before `first` is read, since the other thread writes it.
  first_client.join();
  EXPECT_NE(first.find("held:600"), std::string::npos) << first;
  EXPECT_NE(second.find("held:600"), std::string::npos) << second;

  // Everything came back: the whole budget, and a body larger than it, are admitted (alone).
  for (const size_t n : {size_t{1000}, size_t{5000}}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(exchange(post(n), 1).find("held:" + std::to_string(n)), std::string::npos) << n;
    // Less than the 300 ms wait, so neither body was admitted by waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250)) << n;
  }
}

// A body must keep the minimum rate past its grace time, however steadily its bytes come; one
// that keeps it is read whole, however long it takes.
TEST_F(ServerFixture, ABodyBelowTheMinimumRateLosesItsConnection) {
  using std::chrono::milliseconds;
  Router r;
  r.route("POST", "/echo", [](Request& req) -> asio::awaitable<Response> {
    co_return Response::text(200, "len:" + std::to_string(req.body.size()));
  });
  r.body_limit(std::nullopt);
  // The stall timeout is left long, so that in the slow case the rate is what closes the
  // connection.
  start(std::move(r), ServerLimits{.body_stall_timeout = std::chrono::seconds(60),
                                   .min_body_rate = 20'000,
                                   .body_rate_grace = milliseconds(300)});
  const struct {
    size_t piece;  // sent every 20 ms
    bool kept;
  } cases[] = {{100, false}, {2000, true}};
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    const size_t total = 100'000;
    asio::write(s, asio::buffer("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(total) + "\r\n\r\n"));
    // One loop both sends and watches for an answer or a close, so neither call may block.
    s.non_blocking(true);
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    boost::system::error_code ec;
    bool closed = false;
    for (size_t sent = 0;
         !closed && std::chrono::steady_clock::now() - start < milliseconds(3000);) {
      if (sent < total) {
        const std::string piece(std::min(c.piece, total - sent), 'p');
        // On an error `write_some` returns 0, so bytes that were not taken are not counted and are
        // sent in a later round.
        sent += s.write_some(asio::buffer(piece), ec);
      }
      std::this_thread::sleep_for(milliseconds(20));
      char buf[1024];
      const size_t n = s.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      // "Would block" means that nothing has arrived yet; any other error is taken as the
      // connection's end.
      closed = ec && ec != asio::error::would_block;
      if (out.find("len:") != std::string::npos) break;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.kept) {
      EXPECT_NE(out.find("len:100000"), std::string::npos) << out;
      EXPECT_GE(took, milliseconds(800));  // far past the grace time
    } else {
      EXPECT_TRUE(closed) << out;
      EXPECT_EQ(out.find("len:"), std::string::npos) << out;
      EXPECT_GE(took, milliseconds(250));
      // At its pace the slow body would need 1,000 rounds, 20 seconds, so an end within 2 seconds
      // comes from the server.
      EXPECT_LT(took, milliseconds(2000));
    }
  }
}

}  // namespace
}  // namespace http
