/*
 * Counts the token requests that reach a fake Box to show when RefreshGate shares an exchange,
 * when it reuses kept tokens and when it goes out again. Reply delays use real time to hold an
 * exchange open while other callers arrive; the keep time runs on a fake clock that moves only
 * when a test advances it. Each test uses a fresh gate and fake, so the counts start at zero.
 */
#include "cloud/box_client/refresh_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>

#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"

namespace cloud::box_client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Result = base::expected<BoxOAuthTokens, BoxError>;

// Time stands still unless advance is called, so the real milliseconds a delayed reply takes never
// eat into the keep time.
class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point{};
  }
  void sleep_for(std::chrono::milliseconds) const override {}
  void advance(std::chrono::seconds by) { now_ += by; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// The gate holds a reference to clock, so clock has to be declared before it and outlive it. The
// same goes for box and oauth.
struct Gate : ::testing::Test {
  Gate() : oauth(box, {"gate-client", "gate-secret", "http://127.0.0.1:1/callback"}), gate(clock) {
    box.start();
  }
  BoxOAuthClient client() {
    BoxOAuthConfig config = BoxOAuthConfig::defaults(box.endpoints());
    config.client_id = "gate-client";
    config.client_secret = "gate-secret";
    return *std::move(config).oauth_client(harness.io());
  }
  // `count` refreshes of `token` started together; their results in order.
  std::vector<Result> refresh_together(const BoxOAuthClient& c, const std::string& token,
                                       size_t count) {
    // Sized once up front, because every task holds a reference to its slot and a growing vector
    // would move them.
    std::vector<std::optional<Result>> slots(count);
    for (size_t i = 0; i < count; ++i) {
      // The lambda captures nothing and takes all it needs as parameters: it is gone after each
      // turn of the loop, while its coroutine still runs. What the references point to outlives
      // the run below.
      auto one = [](RefreshGate& g, const BoxOAuthClient& c, const std::string& t,
                    std::optional<Result>& out) -> asio::awaitable<void> {
        out.emplace(co_await g.refresh(c, t));
      };
      auto task = one(gate, c, token, slots[i]);
      asio::co_spawn(harness.io(), std::move(task), [](std::exception_ptr) {});
    }
    auto nothing = []() -> asio::awaitable<int> { co_return 0; };
    // An empty task is enough to drive the io context. The slots are read straight after it, so
    // this relies on run not returning before the spawned refreshes have finished.
    harness.run(nothing());
    std::vector<Result> results;
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
  }

  testing::Harness harness;
  testing::FakeBox box;
  testing::FakeBoxOAuth oauth;
  FakeClock clock;
  RefreshGate gate;
};

TEST_F(Gate, ConcurrentRefreshesOfOneTokenMakeOneExchangeAndShareItsTokens) {
  // Keeps the first exchange open long enough for the other seven callers to find it and wait.
  oauth.delay_token_replies(300ms);
  const BoxOAuthClient c = client();
  const std::string token = oauth.issue_refresh_token();
  auto results = refresh_together(c, token, 8);
  EXPECT_EQ(oauth.token_requests(), 1u);
  ASSERT_TRUE(results[0]) << results[0].error().message();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->access_token, results[0]->access_token);
    EXPECT_EQ(r->refresh_token, results[0]->refresh_token);
  }

  // One that set out with the old token just behind them gets the same tokens.
  clock.advance(59s);
  // 59 s after the tokens were kept is still inside the 60 s, so the request count stays at 1.
  auto late = refresh_together(c, token, 1);
  ASSERT_TRUE(late[0]);
  EXPECT_EQ(late[0]->access_token, results[0]->access_token);
  EXPECT_EQ(oauth.token_requests(), 1u);

  // Past the keep time the old token goes to Box again, which no longer knows it.
  clock.advance(2s);
  // 59 s and 2 s make 61 s, so the entry is dropped and a second request goes out, with a token
  // that is already spent.
  auto stale = refresh_together(c, token, 1);
  ASSERT_FALSE(stale[0]);
  EXPECT_EQ(oauth.token_requests(), 2u);
}

TEST_F(Gate, FailureIsSharedByItsWaitersButNotKept) {
  oauth.delay_token_replies(200ms);
  const BoxOAuthClient c = client();
  auto first = refresh_together(c, "dead-token", 3);
  for (const auto& r : first) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "oauth error: Server returned error response: invalid_grant: Invalid refresh token");
  }
  EXPECT_EQ(oauth.token_requests(), 1u);
  // The clock has not moved, so a kept failure would be returned here; the second request shows
  // that there is none.
  auto again = refresh_together(c, "dead-token", 1);
  EXPECT_FALSE(again[0]);
  EXPECT_EQ(oauth.token_requests(), 2u);
}

// The client id is part of the key, so the second client does not meet the tokens kept for the
// first and makes its own request, which the fake refuses.
TEST_F(Gate, OtherClientIdIsAnotherCredential) {
  const BoxOAuthClient c = client();
  BoxOAuthConfig other_config = BoxOAuthConfig::defaults(box.endpoints());
  other_config.client_id = "someone-else";
  const BoxOAuthClient other = *std::move(other_config).oauth_client(harness.io());
  const std::string token = oauth.issue_refresh_token();
  EXPECT_TRUE(refresh_together(c, token, 1)[0]);
  EXPECT_FALSE(refresh_together(other, token, 1)[0]);
  EXPECT_EQ(oauth.token_requests(), 2u);
}

TEST_F(Gate, SharedTokensGoOnlyToTheSameClientSecret) {
  oauth.delay_token_replies(300ms);
  const BoxOAuthClient c = client();
  BoxOAuthConfig wrong_config = BoxOAuthConfig::defaults(box.endpoints());
  // Same id, endpoint and token, so both clients share a key and only the comparison of
  // credentials keeps them apart.
  wrong_config.client_id = "gate-client";
  wrong_config.client_secret = "not-the-secret";
  const BoxOAuthClient wrong = *std::move(wrong_config).oauth_client(harness.io());
  const std::string token = oauth.issue_refresh_token();

  // While the exchange runs, and after it succeeded: the wrong secret never gets its tokens.
  std::optional<Result> right, during;
  auto one = [](RefreshGate& g, const BoxOAuthClient& client, const std::string& t,
                std::optional<Result>& out) -> asio::awaitable<void> {
    out.emplace(co_await g.refresh(client, t));
  };
  asio::co_spawn(harness.io(), one(gate, c, token, right), [](std::exception_ptr) {});
  // Finds the running exchange under its key but with another credential, so it makes its own
  // request beside it: two so far.
  asio::co_spawn(harness.io(), one(gate, wrong, token, during), [](std::exception_ptr) {});
  auto nothing = []() -> asio::awaitable<int> { co_return 0; };
  harness.run(nothing());
  ASSERT_TRUE(right && *right) << (right ? right->error().message() : "");
  ASSERT_TRUE(during);
  EXPECT_FALSE(*during);

  // Now the tokens are kept rather than under way. The mismatch leads to a third request, and its
  // failure leaves the kept entry as it was.
  auto after = refresh_together(wrong, token, 1);
  EXPECT_FALSE(after[0]);
  EXPECT_EQ(oauth.token_requests(), 3u);
  // The right secret still gets the kept tokens without an exchange.
  auto kept = refresh_together(c, token, 1);
  ASSERT_TRUE(kept[0]);
  EXPECT_EQ(kept[0]->access_token, (*right)->access_token);
  EXPECT_EQ(oauth.token_requests(), 3u);
}

}  // namespace
}  // namespace cloud::box_client
