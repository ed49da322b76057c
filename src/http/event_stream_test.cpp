/*
 * Tests the event channel at two levels. The first tests read it directly: drain runs next in a
 * coroutine and collects what it yields up to the end. The others put it behind a real server on a
 * loopback port, where a producer thread sends events and a plain socket reads the raw bytes, so
 * chunk framing, keep-alives and a leaving client are seen as they appear on the connection.
 */
#include "http/event_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "http/server.hpp"
#include "http/testing/socket.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Kind = EventChannel::Pulled::Kind;

// Collects results until End or until `at_most` of them, so a channel that never ends cannot hang
// the test on keep-alives. Blocks the calling thread, as the io_context runs here.
std::vector<EventChannel::Pulled> drain(const std::shared_ptr<EventChannel>& channel,
                                        std::chrono::milliseconds keep_alive, size_t at_most) {
  asio::io_context io;
  std::vector<EventChannel::Pulled> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (out.size() < at_most) {
          out.push_back(co_await channel->next(keep_alive));
          if (out.back().kind == Kind::End) break;
        }
      },
      asio::detached);
  io.run();
  return out;
}

TEST(EventChannel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto channel = EventChannel::create();
  {
    EventSender a = channel->sender();
    EventSender b = channel->sender();
    EXPECT_TRUE(a.send("1"));
    EXPECT_TRUE(b.send("2"));
    // The thread takes over `a`, so once the block closes and `b` is gone, this is the one sender
    // that holds the stream open.
    std::thread late([a = std::move(a)] {
      std::this_thread::sleep_for(300ms);
      a.send("3");
    });
    late.detach();
  }
  // The pause of 300 ms fits at most about 15 keep-alives of 20 ms, well below the limit of 100.
  const auto got = drain(channel, 20ms, 100);
  std::vector<std::string> seen;
  for (const auto& p : got) {
    seen.push_back(p.kind == Kind::Event ? p.data : p.kind == Kind::KeepAlive ? ":" : "end");
  }
  // At least "1", "2", one keep-alive, "3" and the end. The number of keep-alives depends on
  // timing, so the last two are checked from the back.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), "1");
  EXPECT_EQ(seen[1], "2");
  EXPECT_EQ(seen[2], ":");  // no event for the keep-alive interval
  EXPECT_EQ(seen[seen.size() - 2], "3");
  EXPECT_EQ(seen.back(), "end");
}

TEST(EventChannel, ClosedReceiverDropsSendsAndEnds) {
  auto channel = EventChannel::create();
  EventSender s = channel->sender();
  EXPECT_TRUE(s.send("queued"));
  EXPECT_FALSE(s.receiver_closed());
  channel->close();
  EXPECT_TRUE(s.receiver_closed());
  EXPECT_FALSE(s.send("late"));
  const auto got = drain(channel, 1s, 3);
  // Only End comes out: closing threw away the event that was already queued.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::End);
}

// Runs a server on its own thread, with the handler under test at "/events" and a fixed answer at
// "/plain". Tests talk to it through blocking sockets from the test thread.
class EventServer : public ::testing::Test {
 protected:
  void start(Handler handler) {
    Router r;
    r.route("GET", "/events", std::move(handler));
    r.route("GET", "/plain",
            [](Request&) -> asio::awaitable<Response> { co_return Response::text(200, "plain"); });
    auto bound = Server::bind(io_, "127.0.0.1:0", std::make_shared<const Router>(std::move(r)));
    ASSERT_TRUE(bound) << bound.error();
    server_.emplace(std::move(*bound));
    asio::co_spawn(io_, server_->serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Stopping the context lets the server thread return although serve is still pending. The
    // producers are joined after it, because handlers add to that vector on the server thread.
    // Each producer has to finish by itself.
    io_.stop();
    if (thread_.joinable()) thread_.join();
    for (auto& t : producers_) t.join();
  }
  tcp::socket connect() {
    tcp::socket s(client_io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    return s;
  }
  // A handler whose producer thread runs `produce` with the sender.
  Handler producing(std::function<void(EventSender)> produce) {
    return [this, produce](Request&) -> asio::awaitable<Response> {
      auto channel = EventChannel::create();
      // The thread owns the sender, so the stream ends when `produce` returns and drops it.
      producers_.emplace_back(produce, channel->sender());
      co_return Response::event_stream(channel, 30ms);
    };
  }

  asio::io_context io_;
  asio::io_context client_io_;
  std::optional<Server> server_;
  std::thread thread_;
  std::vector<std::thread> producers_;
  // Atomic because a producer thread writes these while the test thread reads them.
  std::atomic<bool> saw_close_{false};
  std::atomic<int> sent_after_close_{0};
};

using testing::read_until;

TEST_F(EventServer, StreamsChunkedEventsWithKeepAliveThenServesTheNextRequest) {
  start(producing([](EventSender s) {
    s.send(R"({"a":1})");
    // Four times the 30 ms keep-alive interval, so at least one comment should fall between the
    // two events.
    std::this_thread::sleep_for(120ms);
    s.send(R"({"b":2})");
  }));
  tcp::socket s = connect();
  // Both requests go out in one write, so the second already waits on the connection while the
  // stream is being written.
  asio::write(s, asio::buffer(std::string("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"
                                          "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n")));
  const std::string out = read_until(s, "plain");
  const size_t head_end = out.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << out;
  const std::string head = out.substr(0, head_end);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  // Each event and comment is a chunk of its own.
  EXPECT_NE(out.find("f\r\ndata: {\"a\":1}\n\n\r\n"), std::string::npos) << out;
  // Chunk sizes are hexadecimal: the keep-alive comment is a colon and two line feeds, 3 bytes.
  EXPECT_NE(out.find("3\r\n:\n\n\r\n"), std::string::npos) << out;
  // The size "f" is 15: 6 for "data: ", 7 for the JSON and 2 line feeds. The zero chunk must
  // follow the last event, and the next answer must start right behind it, or the connection could
  // not be reused.
  const size_t b = out.find("f\r\ndata: {\"b\":2}\n\n\r\n0\r\n\r\nHTTP/1.1 200");
  EXPECT_NE(b, std::string::npos) << out;
  EXPECT_NE(out.find("plain", b), std::string::npos);
}

TEST_F(EventServer, AClientThatLeavesClosesTheReceivingSide) {
  start(producing([this](EventSender s) {
    // The time limit ends the thread even if the close is never noticed, so the join in TearDown
    // returns.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (s.receiver_closed()) {
        // A send after the close was seen must report a drop; the counter records it if one does
        // not.
        if (s.send("late")) ++sent_after_close_;
        saw_close_ = true;
        return;
      }
      s.send("tick");
      std::this_thread::sleep_for(10ms);
    }
  }));
  {
    tcp::socket s = connect();
    asio::write(s, asio::buffer(std::string("GET /events HTTP/1.1\r\nHost: x\r\n\r\n")));
    // Waits for a first event, so the client leaves in the middle of a running stream. The socket
    // closes at the end of this block.
    read_until(s, "data: tick");
  }
  // The server learns of the departure only while it works on the connection, so this polls for up
  // to about 2 s.
  for (int i = 0; i < 200 && !saw_close_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(saw_close_);
  EXPECT_EQ(sent_after_close_, 0);
}

}  // namespace
}  // namespace http
