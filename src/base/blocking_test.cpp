#include "base/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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
