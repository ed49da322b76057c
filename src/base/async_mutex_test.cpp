/*
 * Spawns coroutines that contend for one AsyncMutex and counts how many are inside the locked
 * section at once. Each holder yields in the middle of its section, so the other coroutines get a
 * chance to run while the lock is held.
 */
#include "base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <vector>

namespace base {
namespace {

namespace asio = boost::asio;

// Suspends by posting the resumption to the coroutine's own executor, behind handlers already
// queued there.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  for (int i = 0; i < 5; ++i) {
    auto task = [&, i]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      ++inside;
      most_inside = std::max(most_inside, inside);
      order.push_back(i);
      co_await yield_once();  // others run and queue up meanwhile
      // Must precede the guard's destruction at the end of the body, which hands the lock to the
      // next waiter.
      --inside;
    };
    asio::co_spawn(io, task, asio::detached);
  }
  // One thread runs every task, so the plain counters need no lock.
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most_inside, 1);
}

TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  std::mutex check;
  int inside = 0;
  int total = 0;
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    auto task = [&]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      {
        // This scope ends before the yield: the coroutine may resume on another pool thread, and a
        // std::mutex must be unlocked by the thread that locked it.
        std::lock_guard l(check);
        if (++inside > 1) overlapped = true;
      }
      co_await yield_once();
      std::lock_guard l(check);
      --inside;
      ++total;
    };
    asio::co_spawn(pool, task, asio::detached);
  }
  pool.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total, 200);
}

}  // namespace
}  // namespace base
