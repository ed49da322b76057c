/*
 * Checks the token step, the reply builders and the error mapping against a fake identity
 * endpoint, comparing statuses, headers and exact JSON text. The Frame fixture starts the fake,
 * points a SharePointState at it and runs resolve_access_token to completion on a Runner; the
 * fake's list of token requests then shows whether a refresh was sent. The builders are plain
 * functions and are tested without the fixture. Two further groups cover the base address settings
 * and the ordering of the lock. No test calls Graph itself, since the token step is run without an
 * operation after it.
 */
#include "server/tavu_server/routes/sharepoint_integration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>

#include "base/async_mutex.hpp"
#include "cloud/sharepoint/testing/fake_identity.hpp"
#include "cloud/sharepoint/testing/runner.hpp"

namespace tavu_server::routes::sharepoint_integration {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sharepoint::SharePointError;
using sharepoint::testing::FakeIdentity;
using sharepoint::testing::LogCapture;
using sharepoint::testing::Runner;

// Wall-clock time in whole seconds, rounded down, to match the Unix seconds of the expiry header.
uint64_t now_secs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Returns a copy that does not depend on the reply, and nullopt for a missing header, so that
// absence never equals an expected text.
std::optional<std::string> header_of(const http::Response& r, std::string_view name) {
  auto h = r.header(name);
  if (!h) return std::nullopt;
  return std::string(*h);
}

TEST(TokenHeaders, ExpiryReading) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // The two long numbers lie on either side of the 64-bit limit: the one ending in 615 is
  // UINT64_MAX and is read, the next one is refused. The sign cases show that a single "+" is
  // dropped and must be followed by a digit.
  for (const Case& c :
       {Case{"+42", 42}, Case{"42", 42}, Case{"0", 0}, Case{"18446744073709551615", UINT64_MAX},
        Case{"18446744073709551616", {}}, Case{"-5", {}}, Case{"abc", {}}, Case{"", {}},
        Case{"+", {}}, Case{"1.5", {}}, Case{" 1", {}}, Case{"++1", {}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_expiry(c.text), c.value);
  }
  EXPECT_TRUE(usable_header_value("a b\tc~"));
  // The two bytes of the accented letter lie above 0x7E. In the next check 0x7F is the first value
  // past "~", the last one allowed.
  EXPECT_FALSE(usable_header_value("caf\xC3\xA9"));
  EXPECT_FALSE(usable_header_value("a\x7F"));
}

// Gives each test its own fake endpoint and state, so recorded requests and switched options do
// not carry over between tests.
struct Frame : ::testing::Test {
  Frame() {
    identity.start();
    SharePointSettings settings;
    // Taken from the fake after it has started, so that refreshes made through this state show up
    // in identity.token_requests().
    settings.authority = identity.authority();
    settings.scopes = identity.app().scopes;
    settings.graph_base_url = "http://127.0.0.1:1/v1.0";
    state = std::make_shared<SharePointState>(runner.io, identity.app().client_id, settings);
  }

  std::variant<ResolvedToken, http::Response> resolve(std::vector<http::Header> headers) {
    http::Request request;
    request.headers = std::move(headers);
    // The coroutine borrows request, so run must give back the finished result before this
    // function returns.
    return runner.run([&] { return resolve_access_token(*state, request); });
  }

  FakeIdentity identity;
  Runner runner;
  // Declared last and so destroyed first, before the runner whose io it was built on.
  std::shared_ptr<SharePointState> state;
};

// A refresh takes both a refresh token and a readable expiry that is past or close. With either
// one missing, the old access token goes on unchanged and no request is sent.
TEST_F(Frame, RefreshesOnlyInsideTheWindow) {
  struct Case {
    const char* name;
    std::optional<std::string> expiry;
    bool with_refresh;
    bool refreshes;
  };
  const uint64_t now = now_secs();
  // The boundary is approached from both sides: 299 seconds ahead refreshes, 301 does not. The
  // second case uses 301 so that one tick of the clock before the check still leaves 300 seconds.
  // "zero" is a valid time long past, unlike "abc" or "-5", which count as no expiry.
  const Case cases[] = {
      {"299 s ahead", std::to_string(now + 299), true, true},
      {"300 s ahead", std::to_string(now + 301), true, false},
      {"past", std::to_string(now - 1000), true, true},
      {"zero", "0", true, true},
      {"past without refresh token", std::to_string(now - 10), false, false},
      {"no expiry", std::nullopt, true, false},
      {"unreadable expiry", "abc", true, false},
      {"negative expiry", "-5", true, false},
      {"expiry beyond 64 bits", "18446744073709551616", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<http::Header> headers = {{"x-sharepoint-access-token", "old-access"}};
    std::string refresh;
    if (c.with_refresh) {
      refresh = identity.issue_refresh_token();
      headers.push_back({"x-sharepoint-refresh-token", refresh});
    }
    // Without an expiry the header is left out altogether, which is a different input from an
    // unreadable one.
    if (c.expiry) headers.push_back({"x-sharepoint-token-expires-at", *c.expiry});
    // The fake serves all the cases and its list keeps growing, so each case is judged by the
    // difference.
    const size_t before = identity.token_requests().size();
    auto r = resolve(headers);
    // Both outcomes resolve to a token; refreshing or not never turns into an error reply here.
    ASSERT_TRUE(std::holds_alternative<ResolvedToken>(r));
    const auto& token = std::get<ResolvedToken>(r);
    EXPECT_EQ(identity.token_requests().size() - before, c.refreshes ? 1u : 0u);
    if (!c.refreshes) {
      EXPECT_EQ(token.refresh.kind, TokenRefresh::Kind::Unchanged);
      EXPECT_EQ(token.access_token, "old-access");
      continue;
    }
    ASSERT_EQ(token.refresh.kind, TokenRefresh::Kind::Refreshed);
    // A search limited to position 0, which makes this a test for the prefix.
    EXPECT_EQ(token.access_token.rfind("AT-", 0), 0u);
    // The endpoint hands out a new refresh token, so a client that kept the old one would be out
    // of date.
    EXPECT_NE(token.refresh.refresh_token, refresh);
    // Differs from the 3600 used when the answer has no lifetime, so this proves the value was
    // read from the answer.
    EXPECT_EQ(token.refresh.expires_in, 3599u);
    const std::string form = identity.token_requests().back().body;
    // Fixes the order of the form fields and the encoding of the spaces between scopes as "+". The
    // refresh token is inserted as it is, so it must contain nothing that needs escaping.
    EXPECT_NE(form.find("grant_type=refresh_token&refresh_token=" + refresh +
                        "&scope=Sites.ReadWrite.All+Files.ReadWrite.All+User.Read+offline_access"),
              std::string::npos)
        << form;
  }
}

TEST_F(Frame, MissingTokensRevocationAndFailures) {
  // Already expired, so each request below that has a refresh token attempts a refresh.
  const std::string past = std::to_string(now_secs() - 5);
  // No usable access token: 401, nothing else read.
  for (auto headers : {std::vector<http::Header>{},
                       std::vector<http::Header>{{"x-sharepoint-access-token", "t\xC3\xA9"}}}) {
    auto r = resolve(headers);
    ASSERT_TRUE(std::holds_alternative<http::Response>(r));
    const auto& reply = std::get<http::Response>(r);
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(
        reply.body,
        R"({"status":"error","code":null,"message":"missing x-sharepoint-access-token header"})");
  }
  // Both requests were refused before the token step, so the endpoint has seen nothing.
  EXPECT_TRUE(identity.token_requests().empty());

  // An empty refresh token is sent; the endpoint refuses it as an invalid grant: revoked.
  LogCapture::get().take();
  // The empty access token counts as present, so the request gets past the 401 for a missing
  // header and reaches the token step.
  auto revoked = resolve({{"x-sharepoint-access-token", ""},
                          {"x-sharepoint-refresh-token", ""},
                          {"x-sharepoint-token-expires-at", past}});
  ASSERT_TRUE(std::holds_alternative<http::Response>(revoked));
  const auto& reply = std::get<http::Response>(revoked);
  EXPECT_EQ(reply.status, 401u);
  EXPECT_EQ(
      reply.body,
      R"({"status":"error","code":"invalid_grant","message":"refresh_token revoked; client must re-authenticate"})");
  EXPECT_EQ(header_of(reply, "x-sharepoint-clear-tokens"), "1");
  // A revoked grant only clears; it must not offer new tokens in the same reply.
  EXPECT_FALSE(header_of(reply, "x-sharepoint-new-access-token"));
  bool warned = false;
  for (const auto& rec : LogCapture::get().take()) {
    if (rec.message == "refresh_token revoked; clearing client storage") {
      warned = true;
      EXPECT_TRUE(rec.in_span("ensure_fresh_token"));
      EXPECT_EQ(*rec.field("description"), "AADSTS70008: refresh token revoked");
    }
  }
  EXPECT_TRUE(warned);

  // Answers without refresh token or lifetime keep the request's token and 3600.
  identity.omit_refresh_token(true);
  identity.omit_expires_in(true);
  // Issued by the fake so that it is accepted. The header checked below must then repeat this same
  // text.
  const std::string kept = identity.issue_refresh_token();
  auto r = resolve({{"x-sharepoint-access-token", "a"},
                    {"x-sharepoint-refresh-token", kept},
                    {"x-sharepoint-token-expires-at", past}});
  ASSERT_TRUE(std::holds_alternative<ResolvedToken>(r));
  // Sent through a real builder, so the check covers what a client would receive and not just the
  // struct.
  http::Response ok = success_reply(std::get<ResolvedToken>(r).refresh);
  EXPECT_EQ(header_of(ok, "x-sharepoint-new-refresh-token"), kept);
  EXPECT_EQ(header_of(ok, "x-sharepoint-new-expires-in"), "3600");
  EXPECT_EQ(header_of(ok, "x-sharepoint-new-access-token"),
            std::get<ResolvedToken>(r).access_token);

  // Another refusal, or an endpoint that cannot be reached: the old token goes on.
  identity.script_token_reply(
      http::testing::Reply::json(R"({"error":"temporarily_unavailable"})", 503));
  auto other = resolve({{"x-sharepoint-access-token", "old"},
                        {"x-sharepoint-refresh-token", "r"},
                        {"x-sharepoint-token-expires-at", past}});
  ASSERT_TRUE(std::holds_alternative<ResolvedToken>(other));
  EXPECT_EQ(std::get<ResolvedToken>(other).access_token, "old");
  // Replaces the fixture's state for the rest of the test. Nothing is expected to listen on port
  // 1, so the refresh fails at the connection and not with an answer.
  SharePointSettings unreachable;
  unreachable.authority = "http://127.0.0.1:1";
  state = std::make_shared<SharePointState>(runner.io, "id", unreachable);
  // Empties the log, so that the fallback message found below belongs to the next request.
  LogCapture::get().take();
  auto down = resolve({{"x-sharepoint-access-token", "old"},
                       {"x-sharepoint-refresh-token", "r"},
                       {"x-sharepoint-token-expires-at", past}});
  ASSERT_TRUE(std::holds_alternative<ResolvedToken>(down));
  // A failed attempt looks the same to the caller as no attempt; the log record is what tells them
  // apart.
  EXPECT_EQ(std::get<ResolvedToken>(down).refresh.kind, TokenRefresh::Kind::Unchanged);
  bool fell_back = false;
  for (const auto& rec : LogCapture::get().take()) {
    fell_back |= rec.message == "refresh_access_token failed; falling back to current token";
  }
  EXPECT_TRUE(fell_back);
}

TEST(Replies, TokenHeaders) {
  TokenRefresh refreshed{TokenRefresh::Kind::Refreshed, "new-a", "new-r", 120};
  http::Response r = http::Response::json(200, "{}");
  // Planted beforehand to show that the new value replaces an existing header; the count further
  // down would be 2 if it were appended.
  r.with_header("x-sharepoint-new-access-token", "stale");
  insert_token_headers(r, refreshed);
  EXPECT_EQ(header_of(r, "x-sharepoint-new-access-token"), "new-a");
  EXPECT_EQ(header_of(r, "x-sharepoint-new-refresh-token"), "new-r");
  EXPECT_EQ(header_of(r, "x-sharepoint-new-expires-in"), "120");
  size_t count = 0;
  for (const auto& h : r.headers) count += h.name == "x-sharepoint-new-access-token";
  EXPECT_EQ(count, 1u);

  // A value that cannot be a header is left out; the others are set.
  TokenRefresh bad{TokenRefresh::Kind::Refreshed, "a\r\nInjected: 1", "r", 1};
  http::Response b = http::Response::json(200, "{}");
  insert_token_headers(b, bad);
  // The CR LF in the token would end the header and begin another, so settable turns it down.
  EXPECT_FALSE(header_of(b, "x-sharepoint-new-access-token"));
  EXPECT_EQ(header_of(b, "x-sharepoint-new-refresh-token"), "r");

  http::Response revoked = http::Response::json(200, "{}");
  insert_token_headers(revoked, TokenRefresh::revoked());
  EXPECT_EQ(header_of(revoked, "x-sharepoint-clear-tokens"), "1");
  http::Response same = http::Response::json(200, "{}");
  insert_token_headers(same, TokenRefresh::unchanged("a"));
  // The one header left is the content type that Response::json sets.
  EXPECT_EQ(same.headers.size(), 1u);

  // A failed Graph call after a refresh still reports the new tokens.
  http::Response failed = failure_reply(SharePointError::http("boom"), refreshed);
  // An Http error maps to 502, and the token headers do not alter that status.
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(header_of(failed, "x-sharepoint-new-access-token"), "new-a");
}

TEST(Replies, ErrorMapping) {
  auto api = [](uint16_t status, std::optional<std::string> code,
                std::optional<std::string> message) {
    sharepoint::GraphApiFailure f;
    f.status = status;
    f.code = std::move(code);
    f.message = std::move(message);
    return SharePointError::graph_api(std::move(f));
  };
  struct Case {
    const char* name;
    SharePointError error;
    unsigned status;
    std::string body;
  };
  // Covers each kind with its exact body. The Graph rows test the range for passing a status on:
  // 404 and 503 lie within 400 to 599, while 304 and 600 lie outside and become 502. The 503 row
  // also has no message, which brings in the fallback text.
  const Case cases[] = {
      {"GraphSdk", SharePointError::graph_sdk({"Connect", "could not connect"}), 502,
       R"({"status":"error","code":null,"message":"could not connect"})"},
      {"Http", SharePointError::http("get_me request failed"), 502,
       R"({"status":"error","code":null,"message":"get_me request failed"})"},
      {"OAuth", SharePointError::oauth("timed out waiting for OAuth callback"), 502,
       R"({"status":"error","code":null,"message":"timed out waiting for OAuth callback"})"},
      {"invalid grant", SharePointError::oauth_invalid_grant("expired"), 401,
       R"({"status":"error","code":"invalid_grant","message":"expired"})"},
      {"too large", SharePointError::upload_too_large(5000000, 4194304), 413,
       R"({"status":"error","code":"uploadTooLarge","message":"5000000 bytes exceeds max 4194304"})"},
      {"UrlParse", SharePointError::url_parse("bad url"), 500,
       R"({"status":"error","code":null,"message":"bad url"})"},
      {"Io", SharePointError::io("Address already in use"), 500,
       R"({"status":"error","code":null,"message":"Address already in use"})"},
      {"not empty", SharePointError::folder_not_empty(3), 409,
       R"({"status":"error","code":"folderNotEmpty","message":")" +
           SharePointError::folder_not_empty(3).message() + "\"}"},
      {"Graph 404", api(404, "itemNotFound", "The resource could not be found."), 404,
       R"({"status":"error","code":"itemNotFound","message":"The resource could not be found."})"},
      {"Graph 503 without message", api(503, std::nullopt, std::nullopt), 503,
       R"({"status":"error","code":null,"message":"graph api error"})"},
      {"Graph 304", api(304, "notModified", "m"), 502,
       R"({"status":"error","code":"notModified","message":"m"})"},
      {"Graph 600", api(600, "x", "m"), 502, R"({"status":"error","code":"x","message":"m"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r = graph_error_reply(c.error);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
    // No TokenRefresh is involved here, so the header can only come from the mapping, and only the
    // invalid grant may set it.
    EXPECT_EQ(header_of(r, "x-sharepoint-clear-tokens").has_value(),
              c.error.kind() == SharePointError::Kind::OAuthInvalidGrant);
  }
  sharepoint::oauth::TokenSuccessBody tokens;
  tokens.access_token = "a";
  EXPECT_EQ(
      login_token_json(tokens),
      R"({"access_token":"a","refresh_token":null,"expires_in":3600,"scope":null,"token_type":null})");
  // An explicit zero has to survive, where the absent lifetime above became 3600.
  tokens.expires_in = 0;
  tokens.scope = "s";
  EXPECT_EQ(
      login_token_json(tokens),
      R"({"access_token":"a","refresh_token":null,"expires_in":0,"scope":"s","token_type":null})");
}

TEST(Settings, BaseAddresses) {
  struct Case {
    const char* text;
    bool usable;
  };
  for (const Case& c :
       {Case{"https://graph.microsoft.com/v1.0", true}, Case{"http://127.0.0.1:8080/v1.0", true},
        Case{"http://localhost:1", true}, Case{"http://[::1]:1", true},
        Case{"http://graph.example/v1.0", false}, Case{"http://10.0.0.1/", false},
        Case{"ftp://x/", false}, Case{"graph.microsoft.com", false}, Case{"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(usable_base_address(c.text), c.usable);
  }
  settings::SharePoint given;
  given.authority = "http://login.example";
  auto bad = sharepoint_settings(given);
  ASSERT_FALSE(bad);
  // The message must begin with the name of the setting, so that whoever configures the server can
  // see which one was refused.
  EXPECT_EQ(bad.error().rfind("SHAREPOINT_AUTHORITY ", 0), 0u);
  auto defaults = sharepoint_settings({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->scopes, "Sites.ReadWrite.All Files.ReadWrite.All User.Read offline_access");
  EXPECT_EQ(defaults->graph_base_url, "https://graph.microsoft.com/v1.0");

  Runner runner;
  SharePointState state(runner.io, "cid");
  // Two configurations from one state must be separate copies: changing the scopes of the first
  // may not show in the second or in the state.
  auto a = state.oauth_config();
  auto b = state.oauth_config();
  a.scopes = "changed";
  EXPECT_EQ(b.scopes, state.scopes());
  EXPECT_FALSE(b.timeout);
  EXPECT_EQ(b.redirect_url, "http://localhost");
  EXPECT_EQ(b.tenant, "organizations");
}

// Turns follow the order of enqueue, not the order in which the tickets are awaited, and a
// cancelled ticket gives up its place.
TEST(LoginLock, FifoAndCancellable) {
  Runner runner;
  base::AsyncMutex mutex;
  std::vector<int> order;
  std::mutex order_mutex;
  auto first = mutex.enqueue();
  auto second = mutex.enqueue();
  auto third = mutex.enqueue();
  auto fourth = mutex.enqueue();
  // The mutex was free, so the first ticket was granted at once and only the other three wait.
  EXPECT_EQ(mutex.waiting(), 3u);
  third->cancel();  // leaves the queue
  EXPECT_EQ(mutex.waiting(), 2u);
  // By reference: g++ 12 destroys a coroutine's by-value shared_ptr parameter twice.
  auto hold = [&](const std::shared_ptr<base::AsyncMutex::Ticket>& t,
                  int id) -> asio::awaitable<int> {
    auto guard = co_await t->wait();
    // A cancelled ticket gets no guard. The negative id makes that visible in the sum.
    if (!guard) co_return -id;
    {
      // Protects the vector in case tasks run on different threads. The inner block releases it
      // before the timer wait, so it is not held across a suspension.
      std::lock_guard lock(order_mutex);
      order.push_back(id);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The guard is kept during this pause, so the other tasks have to queue behind it.
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return id;
  };
  std::atomic<int> sum{0};
  auto all = [&]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto add = [&sum](std::exception_ptr, int v) { sum += v; };
    // Started in the order 4, 2, 3, 1 on purpose, so that the expected result cannot come from the
    // start order. The tickets are passed by reference and must outlive the tasks.
    asio::co_spawn(ex, hold(fourth, 4), add);
    asio::co_spawn(ex, hold(second, 2), add);
    asio::co_spawn(ex, hold(third, 3), add);
    asio::co_spawn(ex, hold(first, 1), add);
    co_return 0;
  };
  runner.run(all);  // returns once every task has ended
  // Ticket 3 was cancelled and adds -3, so the total is 4.
  EXPECT_EQ(sum.load(), 4 + 2 - 3 + 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  // Free again; a granted but untaken lock passes on when cancelled.
  auto granted = mutex.enqueue();
  auto next = mutex.enqueue();
  // The lock passes straight to the next ticket, which leaves nobody waiting.
  granted->cancel();
  EXPECT_EQ(mutex.waiting(), 0u);
  next->cancel();  // already granted and untaken: released
  // Taking the lock once more proves that both cancellations released it; otherwise this wait
  // would not end.
  EXPECT_EQ(runner.run([&]() -> asio::awaitable<int> {
    auto g = co_await mutex.lock();
    co_return 7;
  }),
            7);
}

}  // namespace
}  // namespace tavu_server::routes::sharepoint_integration
