#include "base/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace base {
namespace {

template <class T>
T run_coroutine(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.run();
  return std::move(*out);
}

TEST(RunBlocking, ReturnsTheValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  auto task = []() -> boost::asio::awaitable<expected<std::thread::id, TaskPanic>> {
    auto work = [] { return std::this_thread::get_id(); };
    auto task = run_blocking(std::move(work), nullptr);
    co_return co_await std::move(task);
  };
  auto r = run_coroutine(task());
  ASSERT_TRUE(r);
  EXPECT_NE(*r, caller);
}

TEST(RunBlocking, CatchesAFaultAtTheJoin) {
  auto task = []() -> boost::asio::awaitable<expected<int, TaskPanic>> {
    auto work = []() -> int { throw std::runtime_error("engine fault"); };
    auto task = run_blocking(std::move(work), nullptr);
    co_return co_await std::move(task);
  };
  auto r = run_coroutine(task());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "engine fault");
  EXPECT_TRUE(r.error().text.starts_with("task "));
  EXPECT_TRUE(r.error().text.ends_with(" panicked with message \"engine fault\""));
}

TEST(RunBlocking, JobsOneAfterAnotherRunOnOneThread) {
  auto task = []() -> boost::asio::awaitable<expected<bool, TaskPanic>> {
    std::thread::id first;
    for (int i = 0; i < 20; ++i) {
      auto work = [] { return std::this_thread::get_id(); };
      auto task = run_blocking(std::move(work), nullptr);
      auto id = co_await std::move(task);
      if (!id) co_return unexpected(id.error());
      if (i == 0) first = *id;
      if (*id != first) co_return false;
    }
    co_return true;
  };
  auto r = run_coroutine(task());
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

// Waits until `jobs` jobs have started; counts in `met` the jobs that saw all of them start. A
// coroutine function rather than a capturing lambda: the frame must not refer to a lambda that
// ends with the loop pass that spawned it.
boost::asio::awaitable<void> meet_all(size_t jobs, std::atomic<size_t>* started,
                                      std::atomic<size_t>* met) {
  auto work = [jobs, started, met] {
    started->fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started->load() < jobs && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (started->load() == jobs) met->fetch_add(1);
  };
  auto task = run_blocking(std::move(work), nullptr);
  co_await std::move(task);
}

TEST(RunBlocking, MoreJobsThanWarmThreadsRunSideBySide) {
  // Every job waits until all have started: they finish only if none waits behind another.
  const size_t jobs = 2 * default_thread_count() + 3;
  std::atomic<size_t> started{0};
  std::atomic<size_t> met{0};
  boost::asio::io_context io;
  for (size_t i = 0; i < jobs; ++i) {
    boost::asio::co_spawn(io, meet_all(jobs, &started, &met), boost::asio::detached);
  }
  io.run();
  EXPECT_EQ(met.load(), jobs);
  // The warm threads are all idle again: a job after them still finds one.
  EXPECT_TRUE(WarmThread::take().has_value());
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  std::vector<std::atomic<int>> seen(1000);
  parallel_for(seen.size(), [&](size_t i) { seen[i]++; });
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
}

TEST(RunIo, AFaultThatEscapesAHandlerLeavesTheRuntimeRunning) {
  boost::asio::io_context io;
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    boost::asio::post(io, [] { throw std::runtime_error("escaped"); });
    boost::asio::post(io, [&] { ++ran; });
  }
  run_io(io, 2);
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace base
