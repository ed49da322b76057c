/*
 * Runs the blocking download function against a local fake peer, with the io_context on a second
 * thread, and checks a redirect, an error status, the body limit and the stall time-out. A second
 * test stops the io_context first and expects the call to give up.
 */
#include "server/tavu_server/pdfium_download.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "http/client.hpp"
#include "http/testing/fake_peer.hpp"

namespace tavu_server {
namespace {

using namespace std::chrono_literals;
using http::testing::FakePeer;
using http::testing::Reply;

// The server's arrangement: the io_context on threads of its own, the caller waiting on another.
TEST(PdfiumFetch, GetsThroughTheClientWhileTheRuntimeRunsElsewhere) {
  FakePeer peer;
  peer.on("GET", "/releases/chromium%2F7690/archive.tgz",
          [&](auto&) { return Reply::redirect(peer.url("/mirror/archive.tgz")); });
  peer.on("GET", "/mirror/archive.tgz", [](auto&) { return Reply::text("archive bytes"); });
  peer.on("GET", "/missing", [](auto&) { return Reply::text("no such release", 404); });
  peer.on("GET", "/big", [](auto&) { return Reply::text(std::string(5000, 'x')); });
  peer.on("GET", "/stall", [](auto&) {
    Reply r = Reply::text(std::string(4000, 'x'));
    r.stall_at = 1000;
    r.stall_for = 3s;
    return r;
  });
  peer.start();

  boost::asio::io_context io;
  // Keeps run() from returning while there is no work yet, that is, before the first fetch spawns
  // its coroutine.
  auto work = boost::asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });
  {
    http::Client client(io);
    http::ClientRequest limits;
    limits.stall_timeout = 300ms;
    const auto fetch = pdfium_fetch(client, io, limits);

    auto redirected = fetch(peer.url("/releases/chromium%2F7690/archive.tgz"), 1000);
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(redirected->status, 200u);
    EXPECT_EQ(redirected->body, "archive bytes");

    auto missing = fetch(peer.url("/missing"), 1000);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404u);

    // The limit is one byte below the 5000-byte body, so the fetch must fail rather than hand over
    // a shortened body.
    auto big = fetch(peer.url("/big"), 4999);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("response body over ", 0), 0u) << big.error();

    const auto started = std::chrono::steady_clock::now();
    auto stalled = fetch(peer.url("/stall"), 1 << 20);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().rfind("no data moved for ", 0), 0u) << stalled.error();
    // The peer pauses for 3 s and the stall limit is 300 ms. Ending below 2.5 s shows that the
    // time-out ended the call, not the peer's resuming.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  }
  work.reset();
  // Joining works only after the guard is reset, as run() would otherwise wait for more work.
  runtime.join();
}

TEST(PdfiumFetch, AStoppedRuntimeEndsTheWait) {
  boost::asio::io_context io;
  http::Client client(io);
  // Stopped before the call, so the spawned coroutine never runs and the wait loop must find the
  // stop itself.
  io.stop();
  auto fetched = pdfium_fetch(client, io, {})("http://127.0.0.1:9/archive.tgz", 1000);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "the runtime stopped");
}

}  // namespace
}  // namespace tavu_server
