/*
 * Checks BoxTokenProvider against a fake Box OAuth server and a clock fixed at kNow, so each
 * expiry is exact. The providers start with the token access-0 and share the fixture's server and
 * refresh gate. The server's count of exchanges tells whether a refresh really went out, and the
 * captured log shows what was reported about it.
 */
#include "apps/doc_similarity/box_source/token.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "cloud/box_client/refresh_gate.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"

namespace doc_similarity::box_source {
namespace {

namespace asio = boost::asio;
namespace box = cloud::box_client;
using box::testing::LogCapture;

constexpr int64_t kNow = 1'800'000'000;

// oauth is built from fake and therefore declared after it. The log capture is emptied first, so
// that records from earlier tests are not mistaken for this one's.
struct Provider : ::testing::Test {
  Provider() : oauth(fake, {"run-client", "run-secret", ""}) {
    LogCapture::get().clear();
    fake.start();
  }

  // expires_at is in absolute Unix seconds. The provider refers to the fixture's gate and
  // io_context, so it must not outlive the fixture.
  std::unique_ptr<BoxTokenProvider> make(std::optional<std::string> refresh_token,
                                         std::optional<int64_t> expires_at) {
    box::BoxCredentials c{"access-0", std::move(refresh_token), expires_at, "run-client",
                          "run-secret"};
    return std::make_unique<BoxTokenProvider>(std::move(c), oauth.token_url(), fake.endpoints(),
                                              gate, harness.io(), [] { return kNow; });
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return harness.run(std::move(task));
  }

  box::testing::Harness harness;
  box::testing::FakeBox fake;
  box::testing::FakeBoxOAuth oauth;
  box::RefreshGate gate;
};

TEST_F(Provider, EnsureFreshRefreshesOnlyATokenCloseToExpiryWithARefreshToken) {
  struct Case {
    bool refresh_token;
    std::optional<int64_t> expires_in;  // from now
    bool refreshes;
  };
  // 299 s is the last value inside the 300 s margin and 300 s the first outside it. The last case
  // is close to expiry but has no refresh token, so nothing is exchanged.
  const Case cases[] = {
      {true, 299, true},           {true, 0, true},    {true, -50, true}, {true, 300, false},
      {true, std::nullopt, false}, {false, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refresh_token << " " << c.expires_in.value_or(-999));
    // The cases share one server, so only the difference in its count belongs to this case.
    const size_t before = oauth.exchanges();
    std::optional<std::string> rt;
    if (c.refresh_token) rt = oauth.issue_refresh_token();
    std::optional<int64_t> expiry;
    if (c.expires_in) expiry = kNow + *c.expires_in;
    auto p = make(rt, expiry);
    auto r = run(p->ensure_fresh());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(oauth.exchanges() - before, c.refreshes ? 1u : 0u);
    EXPECT_EQ(p->access_token() != "access-0", c.refreshes);
    EXPECT_EQ(p->refreshed_tokens().has_value(), c.refreshes);
    if (c.refreshes) {
      const auto record = *p->refreshed_tokens();
      EXPECT_EQ(record.access_token, p->access_token());
      // The fake grants 3600 s, counted from the fixed clock.
      EXPECT_EQ(record.expires_at, kNow + 3600);
      ASSERT_TRUE(record.refresh_token);
      EXPECT_NE(*record.refresh_token, *rt);  // the rotated one
    }
  }
}

TEST_F(Provider, FailedProactiveRefreshWarnsBeforeExpiryAndFailsAfterIt) {
  // Before expiry: WARN and go on with the current token.
  auto early = make("dead-refresh", kNow + 100);
  // The 100 s left are inside the margin, so the exchange is tried, and the server refuses a
  // refresh token it never issued.
  auto r = run(early->ensure_fresh());
  ASSERT_TRUE(r);
  EXPECT_EQ(early->access_token(), "access-0");
  EXPECT_FALSE(early->refreshed_tokens());
  bool warned = false;
  for (const auto& rec : LogCapture::get().records()) {
    // Other records may have been captured too, so the warning is picked out by its text.
    if (rec.message != "proactive box token refresh failed; continuing with current token")
      continue;
    warned = true;
    EXPECT_EQ(rec.level, base::log::Level::Warn);
    EXPECT_EQ(rec.target, "doc_similarity::box_source::token");
    ASSERT_EQ(rec.fields.size(), 1u);
    EXPECT_EQ(rec.fields[0].name, "error");
    EXPECT_EQ(rec.fields[0].value,
              "oauth refresh failed: oauth error: Server returned error response: invalid_grant: "
              "Invalid refresh token");
  }
  EXPECT_TRUE(warned);

  // After expiry: the refresh error.
  auto late = make("dead-refresh", kNow);
  // Zero seconds left already counts as expired, so the same refusal is now returned to the
  // caller.
  auto failed = run(late->ensure_fresh());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, BoxTokenError::Kind::RefreshFailed);
}

TEST_F(Provider, RefreshAfterUnauthorizedOncePerObtainedToken) {
  // No expiry is given, because a refresh after a 401 does not look at it.
  auto p = make(oauth.issue_refresh_token(), std::nullopt);
  auto first = run(p->refresh_after_unauthorized());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, p->access_token());
  // The token that refresh obtained is refused in its turn.
  auto second = run(p->refresh_after_unauthorized());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "still unauthorized after a token refresh");
  // The second call was turned down before it reached the server.
  EXPECT_EQ(oauth.exchanges(), 1u);

  // A proactive refresh does not count as one made for a 401.
  auto q = make(oauth.issue_refresh_token(), kNow + 10);
  ASSERT_TRUE(run(q->ensure_fresh()));
  // The proactive refresh left last_unauthorized_refresh_ empty, so this exchange is allowed.
  EXPECT_TRUE(run(q->refresh_after_unauthorized()));

  auto none = make(std::nullopt, std::nullopt);
  // Nothing was refreshed before, so the first check passes and the error comes from refresh()
  // itself.
  auto no_rt = run(none->refresh_after_unauthorized());
  ASSERT_FALSE(no_rt);
  EXPECT_EQ(no_rt.error().message(), "refresh token is not available");
}

TEST_F(Provider, DeliveredRecordIsClearedButANewerOneStays) {
  auto p = make(oauth.issue_refresh_token(), std::nullopt);
  auto t1 = run(p->refresh());
  ASSERT_TRUE(t1);
  // Sends the rotated refresh token that the first exchange stored, and replaces the record.
  auto t2 = run(p->refresh());
  ASSERT_TRUE(t2);
  EXPECT_NE(*t1, *t2);
  p->clear_delivered_tokens(*t1);  // an older delivery
  ASSERT_TRUE(p->refreshed_tokens());
  EXPECT_EQ(p->refreshed_tokens()->access_token, *t2);
  p->clear_delivered_tokens(*t2);
  EXPECT_FALSE(p->refreshed_tokens());
}

TEST_F(Provider, ConcurrentRefreshesDoNotOverlapAndNoTokenIsLogged) {
  // The delay keeps the first exchange open while the second coroutine starts, so that an overlap
  // could show.
  oauth.delay_token_replies(std::chrono::milliseconds(200));
  const std::string rt = oauth.issue_refresh_token();
  auto p = make(rt, std::nullopt);
  std::optional<base::expected<std::string, BoxTokenError>> a, b;
  auto one = [](BoxTokenProvider& p, std::optional<base::expected<std::string, BoxTokenError>>& out)
      -> asio::awaitable<void> { out.emplace(co_await p.refresh()); };
  auto ta = one(*p, a);
  auto tb = one(*p, b);
  // An exception is dropped here, but a or b then stays empty and the assertions below fail.
  asio::co_spawn(harness.io(), std::move(ta), [](std::exception_ptr) {});
  asio::co_spawn(harness.io(), std::move(tb), [](std::exception_ptr) {});
  auto nothing = []() -> asio::awaitable<int> { co_return 0; };
  // The empty task is there to make the harness run its io_context; the assertions rely on both
  // refreshes having ended when this returns.
  run(nothing());
  ASSERT_TRUE(a && *a);
  // The second went out with the rotated refresh token, after the first had ended.
  ASSERT_TRUE(b && *b) << b->error().message();
  EXPECT_NE(**a, **b);
  // Had both sent the same refresh token, the gate would have made a single exchange.
  EXPECT_EQ(oauth.exchanges(), 2u);
  for (const auto& rec : LogCapture::get().records()) {
    // Both access tokens, the first refresh token and the client secret are searched for in
    // messages and field values alike.
    for (const std::string& secret : {**a, **b, rt, std::string("run-secret")}) {
      EXPECT_EQ(rec.message.find(secret), std::string::npos);
      for (const auto& f : rec.fields) EXPECT_EQ(f.value.find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace doc_similarity::box_source
