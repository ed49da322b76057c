/*
 * Checks the pacing of BoxThrottle, mostly on a fake clock that the fake waiter advances, so hours
 * pass at once and the recorded waits show what was held back. In those tests each acquire runs to
 * its end before the next one begins. The last test uses the real clock and timer instead and
 * takes about four seconds.
 */
#include "apps/doc_similarity/box_source/throttle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "apps/doc_similarity/box_source/testing_clock.hpp"

namespace doc_similarity::box_source {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeWaiter;

// Drives one coroutine to its end on an io_context of its own. An exception from the task is
// rethrown out of io.run(), so the dereference is reached only with a result in place.
bool run(asio::awaitable<bool> task) {
  asio::io_context io;
  std::optional<bool> out;
  auto keep = [](asio::awaitable<bool> t, std::optional<bool>& o) -> asio::awaitable<void> {
    o = co_await std::move(t);
  };
  auto task2 = keep(std::move(task), out);
  asio::co_spawn(io, std::move(task2), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return *out;
}

// The order of the members matters: waiter refers to clock, and throttle to both.
struct Throttle : ::testing::Test {
  FakeClock clock;
  FakeWaiter waiter{clock};
  BoxThrottle throttle{clock, waiter};
};

TEST_F(Throttle, BurstOfTenThenFiveASecond) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(throttle.acquire()));
  EXPECT_TRUE(waiter.waits().empty());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(throttle.acquire()));
  // Five more cost one second of waiting, in steps of a fifth.
  const auto total = waiter.total();
  EXPECT_GE(total, 999ms);
  EXPECT_LE(total, 1001ms);
  // A long idle spell refills no more than the capacity.
  waiter.clear();
  clock.advance(1h);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(throttle.acquire()));
  EXPECT_TRUE(waiter.waits().empty());
  // The eleventh request has to wait; without the cap the idle hour would have left 3600 * 5 =
  // 18000 tokens.
  ASSERT_TRUE(run(throttle.acquire()));
  EXPECT_FALSE(waiter.waits().empty());
}

TEST_F(Throttle, PauseHoldsBackLaterRequestsAndIsCapped) {
  struct Case {
    std::vector<uint64_t> pauses;
    std::chrono::seconds waited;
  };
  const Case cases[] = {
      {{3}, 3s},    {{5, 2}, 5s},  // a shorter pause does not cut a longer one
      {{2, 5}, 5s}, {{UINT64_MAX}, 600s}, {{0}, 0s},
  };
  for (const Case& c : cases) {
    clock.advance(1h);  // a full bucket
    waiter.clear();
    // The fake clock stands still between these calls, so the total waited is the longest pause
    // alone.
    for (uint64_t p : c.pauses) throttle.pause_for(p);
    ASSERT_TRUE(run(throttle.acquire()));
    EXPECT_EQ(waiter.total(), c.waited);
  }
}

// Sets its flag during its third wait.
class CancellingWaiter final : public Waiter {
 public:
  explicit CancellingWaiter(const Waiter& inner) : inner_(inner) {}
  boost::asio::awaitable<void> wait(std::chrono::nanoseconds d) const override {
    if (++waits_ == 3) flag.cancel();
    co_await inner_.wait(d);
  }
  const base::CancelFlag flag = base::CancelFlag::make();

 private:
  const Waiter& inner_;
  mutable int waits_ = 0;
};

TEST_F(Throttle, CancelEndsAPause) {
  const CancellingWaiter cancelling{waiter};
  BoxThrottle paused{clock, cancelling};
  paused.pause_for(600);
  // With a flag the pause is waited in 200 ms slices; the flag set in the third is seen before a
  // fourth, after 600 ms.
  EXPECT_FALSE(run(paused.acquire(cancelling.flag)));
  EXPECT_EQ(waiter.waits().size(), 3u);
  EXPECT_LT(waiter.total(), 1s);
  // Without a cancel the pause is still there.
  waiter.clear();
  // The deadline was left standing: 600 s less the 0.6 s already waited leaves 599.4 s.
  ASSERT_TRUE(run(paused.acquire()));
  EXPECT_GT(waiter.total(), 599s);
}

TEST(ThrottleRealTime, ThirtyRequestsComeTenAtOnceThenFiveASecond) {
  BoxThrottle throttle;
  asio::io_context io;
  std::vector<std::chrono::steady_clock::time_point> times;
  auto go = [](BoxThrottle& t,
               std::vector<std::chrono::steady_clock::time_point>& out) -> asio::awaitable<void> {
    for (int i = 0; i < 30; ++i) {
      co_await t.acquire();
      out.push_back(std::chrono::steady_clock::now());
    }
  };
  auto task = go(throttle, times);
  asio::co_spawn(io, std::move(task), asio::detached);
  io.run();
  ASSERT_EQ(times.size(), 30u);
  EXPECT_LT(times[9] - times[0], 100ms);
  const auto rest = times[29] - times[9];
  // Twenty more requests at 5 a second take 4 s; the bounds leave room for timer lateness.
  EXPECT_GT(rest, 3800ms);
  EXPECT_LT(rest, 4600ms);
}

}  // namespace
}  // namespace doc_similarity::box_source
