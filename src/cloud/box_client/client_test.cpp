/*
 * These tests run client calls against a scripted local Box and check the parsed user, or the
 * kind, status and text of the error. A Fixture holds the box, the harness and the endpoints; a
 * test scripts the answer for a path, starts the box and calls get_me, which drives the awaitable
 * to its end. Response parsing and Retry-After reading are also called directly, without a
 * request. Tests that count log records clear the shared capture first, or records of earlier
 * tests would be counted too.
 */
#include "cloud/box_client/client.hpp"

#include <gtest/gtest.h>

#include "cloud/box_client/box_folder.hpp"
#include "cloud/box_client/box_user.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"

namespace cloud::box_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeBox;
using testing::Harness;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

constexpr std::string_view kUser =
    R"({"type":"user","id":"7","name":"Ada","login":"ada@example.com","avatar_url":"x"})";

struct Fixture {
  Fixture() {
    endpoints = box.endpoints();
    // Short limits keep the stall tests quick: the header's defaults of 30 s and 60 s would
    // outlast the delays scripted below.
    endpoints.connect_timeout = 1000ms;
    endpoints.stall_timeout = 800ms;
  }
  BoxClient client(std::string token = "tok") {
    return BoxClient::new_with_access_token(harness.http(), endpoints, std::move(token));
  }
  // The task borrows the handle, so the handle is kept in a local that lives until harness.run has
  // returned the result.
  base::expected<BoxUser, BoxError> get_me(const BoxClient& c) {
    auto user = c.user();
    return harness.run(user.get_me());
  }

  // Members are destroyed in reverse order, so the harness with its http client goes before the
  // box it talks to.
  FakeBox box;
  Harness harness;
  Endpoints endpoints;
};

TEST(BoxClient, GetMeAnswers) {
  struct Case {
    unsigned status;
    std::string body;
    std::string expect;  // "ok", or the error's display text (a prefix for Json)
  };
  // Any 2xx answer has its body parsed, so 299 succeeds while an empty 204 is a parse error. Other
  // statuses become api errors: an empty `code` is left out of the text, a body that is no Box
  // object is used whole as the message, and a byte that is not UTF-8 becomes U+FFFD.
  const std::vector<Case> cases = {
      {200, std::string(kUser), "ok"},
      {200, std::string(kUser) + "\n", "ok"},
      {299, std::string(kUser), "ok"},
      {200, std::string(kUser) + "x", "json parse error: trailing characters"},
      {200, "", "json parse error: EOF while parsing a value"},
      {204, "", "json parse error: EOF while parsing a value"},
      {300, "", "api error: status=300"},
      {502, "", "api error: status=502"},
      {401, R"({"type":"error","status":401,"code":"unauthorized","message":"Unauthorized"})",
       "api error: status=401, code=unauthorized, message=Unauthorized"},
      {404, R"({"type":"error","status":404})", "api error: status=404"},
      {409, R"({"type":"error","status":409,"code":"","message":"Item \"a\" exists"})",
       "api error: status=409, message=Item \"a\" exists"},
      {500, "<html>\n<b>down</b></html>",
       "api error: status=500, message=<html>\n<b>down</b></html>"},
      {400, "bad \xff byte", "api error: status=400, message=bad \xef\xbf\xbd byte"},
  };
  Fixture f;
  // The scripted handler captures this index by reference, so the loop chooses the next answer by
  // advancing it; the handler must not outlive the test body.
  size_t i = 0;
  f.box.script("GET", "/2.0/users/me", [&](const RecordedRequest&) {
    Reply r;
    r.status = cases[i].status;
    r.body = cases[i].body;
    return r;
  });
  f.box.start();
  for (; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto user = f.get_me(f.client());
    if (cases[i].expect == "ok") {
      ASSERT_TRUE(user) << user.error().message();
      EXPECT_EQ(user->id, "7");
      EXPECT_EQ(user->login, "ada@example.com");
    } else {
      ASSERT_FALSE(user);
      // Only the beginning is compared, because a parse error's text may go on after the part
      // listed in the table.
      EXPECT_TRUE(user.error().message().starts_with(cases[i].expect)) << user.error().message();
    }
  }
}

// The first call gets a Box error object and must log nothing; the second gets HTML and must both
// build an object and log the failed parse.
TEST(BoxClient, ApiErrorsKeepTheBoxObjectOrMakeOne) {
  LogCapture::get().clear();
  const std::string html = "<html><body>Bad gateway</body></html>";
  auto parsed = api_error_from_response(
      409, 3,
      R"({"type":"error","status":409,"code":"conflict","message":"m","context_info":{"a":1}})");
  const ApiError* a = parsed.api_error();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, "conflict");
  EXPECT_EQ(a->error.kind, "error");
  EXPECT_EQ(a->retry_after_secs, 3u);
  // Members the model does not name are kept in `extra` instead of being dropped.
  ASSERT_EQ(a->error.extra.count("context_info"), 1u);
  EXPECT_TRUE(LogCapture::get().records().empty());

  auto made = api_error_from_response(502, std::nullopt, html);
  a = made.api_error();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, std::nullopt);
  // The raw body serves as the message twice, in the error and in the object made for it, while
  // `code` stays empty because the body gave none.
  EXPECT_EQ(a->message, html);
  EXPECT_EQ(a->error.kind, "error");
  EXPECT_EQ(a->error.status, 502);
  EXPECT_EQ(a->error.message, html);
  EXPECT_TRUE(a->error.extra.empty());
  EXPECT_EQ(made.debug(),
            "Api { status: 502, code: None, message: Some(\"" + html +
                "\"), error: BoxApiErrorResponse { kind: \"error\", status: Some(502), code: None, "
                "message: Some(\"" +
                html + "\"), extra: {} }, raw_body: \"" + html + "\", retry_after_secs: None }");
  const auto records = LogCapture::get().records();
  // One record covers both calls: the capture was cleared at the start and the call with valid
  // JSON added nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Error);
  EXPECT_EQ(records[0].target, "box_client::client");
  EXPECT_EQ(records[0].message, "failed to parse box api error response");
  ASSERT_EQ(records[0].fields.size(), 3u);
  EXPECT_EQ(records[0].fields[0].name, "error");
  EXPECT_EQ(records[0].fields[1].value, "502");
  EXPECT_EQ(records[0].fields[2].value, html);
}

// Blanks around the number and a single leading "+" are accepted. UINT64_MAX is the largest value
// read; one more gives nothing rather than a clamped number, as do signs, fractions, dates and
// inner spaces.
TEST(BoxClient, RetryAfterSeconds) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"120", 120},
      {" 120 ", 120},
      {"\t120", 120},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"12\x80", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [value, expect] : cases) {
    EXPECT_EQ(retry_after_secs({{"retry-after", value}}), expect) << value;
  }
  EXPECT_EQ(retry_after_secs({}), std::nullopt);
  // The header name matches in either case, and the first of two values wins: 5, not 9.
  EXPECT_EQ(retry_after_secs({{"Retry-After", "5"}, {"Retry-After", "9"}}), 5u);

  // and through the wire: the 429's header reaches the error
  Fixture f;
  f.box.script("GET", "/2.0/users/me", [](auto&) { return FakeBox::rate_limited(" 120 "); });
  f.box.start();
  auto user = f.get_me(f.client());
  ASSERT_FALSE(user);
  ASSERT_NE(user.error().api_error(), nullptr);
  EXPECT_EQ(user.error().status(), 429);
  EXPECT_EQ(user.error().api_error()->retry_after_secs, 120u);
  EXPECT_EQ(user.error().api_error()->code, "rate_limit_exceeded");
}

TEST(BoxClient, BasesAndTokens) {
  Fixture f;
  f.box.start();
  // trailing slashes go; the request reaches the same path
  auto slashed = BoxClient::new_with_base_urls(f.harness.http(), f.endpoints, "tok",
                                               f.box.api_base() + "//", f.box.upload_base() + "/");
  EXPECT_EQ(slashed.api_base(), f.box.api_base());
  EXPECT_EQ(slashed.upload_base(), f.box.upload_base());
  ASSERT_TRUE(f.get_me(slashed));
  // With the slashes left on, the target would not be exactly this path.
  EXPECT_EQ(f.box.requests().back().target, "/2.0/users/me");
  EXPECT_EQ(f.box.requests().back().header("Authorization"), "Bearer tok");

  // Both bases shrink to nothing, so the URL has neither scheme nor host and the call ends as
  // Http.
  auto bare = BoxClient::new_with_base_urls(f.harness.http(), f.endpoints, "tok", "/", "///");
  EXPECT_EQ(bare.api_base(), "");
  EXPECT_EQ(bare.upload_base(), "");
  auto failed = f.get_me(bare);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), BoxError::Kind::Http);

  // an empty token sends "Bearer " alone; a control character sends nothing
  ASSERT_TRUE(f.get_me(f.client("")));
  // The header is seen here without the space that follows the scheme name.
  EXPECT_EQ(f.box.requests().back().header("Authorization"), "Bearer");
  // The count is taken before the refused tokens and compared after them, which shows that none of
  // the four reached the box.
  const size_t before = f.box.requests().size();
  for (const std::string& token :
       std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f"}) {
    // The explicit length of the "a\0b" case keeps the NUL and what follows it in the token.
    auto refused = f.get_me(f.client(token));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BoxError::Kind::Http);
    // An error text may end up in a log, so it must not repeat the token.
    EXPECT_EQ(refused.error().message().find(token), std::string::npos);
  }
  EXPECT_EQ(f.box.requests().size(), before);
  // a rejected token is Box's 401, which the routes refresh on
  f.box.reject_token("old");
  auto expired = f.get_me(f.client("old"));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().status(), 401);
}

TEST(BoxClient, TransfersEndWithinTheirLimits) {
  Fixture f;
  // The token selects the failure: a head delayed by 5 s, a body that pauses for 5 s after 10
  // bytes, or a connection reset at byte 10.
  f.box.script("GET", "/2.0/users/me", [](const RecordedRequest& r) {
    Reply reply = Reply::json(std::string(kUser));
    const std::string t(r.header("Authorization").value_or(""));
    if (t == "Bearer stall-head") reply.head_delay = 5s;
    if (t == "Bearer stall-body") {
      reply.stall_at = 10;
      reply.stall_for = 5s;
    }
    if (t == "Bearer reset") reply.reset_at = 10;
    return reply;
  });
  f.box.script("GET", "/loop", [&](auto&) { return Reply::redirect(f.box.api_url("/loop")); });
  f.box.start();
  for (std::string token : {"stall-head", "stall-body", "reset"}) {
    const auto start = std::chrono::steady_clock::now();
    auto user = f.get_me(f.client(token));
    ASSERT_FALSE(user) << token;
    EXPECT_EQ(user.error().kind(), BoxError::Kind::Http) << token;
    // The bound lies between the 800 ms stall limit and the 5 s delay, so passing it shows that
    // the client's own limit ended the call and not the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << token;
  }
  // The "#" turns the path appended to the base into a fragment, which is not sent, so the request
  // goes to /loop and is redirected to itself.
  auto looped = BoxClient::new_with_base_urls(f.harness.http(), f.endpoints, "tok",
                                              f.box.api_url("/loop#"), "");
  auto user = f.get_me(looped);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().kind(), BoxError::Kind::Http);
  // Three requests came from the loop above; the redirect chain may add at most eleven, a first
  // request and ten followed redirects.
  EXPECT_LE(f.box.requests().size(), 3u + 11u);
}

TEST(BoxClient, RedirectToAnotherPortDropsTheToken) {
  Fixture f;
  // The content peer listens on another port and is therefore another origin, where the bearer
  // token must not go although the redirect itself is followed.
  f.box.script("GET", "/2.0/users/me",
               [&](auto&) { return Reply::redirect(f.box.content_url("/me")); });
  f.box.content_peer().on("GET", "/me", [](auto&) { return Reply::json(std::string(kUser)); });
  f.box.start();
  ASSERT_TRUE(f.get_me(f.client()));
  const auto content = f.box.content_requests();
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0].header("Authorization"), std::nullopt);
}

// The box is not started, since making a client or a handle sends nothing.
TEST(BoxClient, HandlesLogTheirCreation) {
  Fixture f;
  LogCapture::get().clear();
  auto folder = f.client().folder();
  auto user = f.client().user();
  std::vector<std::string> lines;
  for (const auto& r : LogCapture::get().records()) {
    if (r.target != "box_client::client") continue;
    // This must hold before spans[0] is read on the next line.
    ASSERT_FALSE(r.spans.empty());
    lines.push_back(r.spans[0] + ": " + r.message);
    EXPECT_EQ(r.level, base::log::Level::Debug);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"folder: creating BoxFolder handle",
                                             "user: creating BoxUser handle"}));
  bool made = false;
  for (const auto& s : LogCapture::get().spans()) {
    // Two clients were made since the capture was cleared, so this body may run more than once;
    // the flag catches the case where no such span was found.
    if (s.name != "new_with_access_token") continue;
    made = true;
    ASSERT_EQ(s.fields.size(), 2u);
    EXPECT_EQ(s.fields[0].name, "api_base");
    EXPECT_EQ(s.fields[0].value, f.box.api_base());
  }
  EXPECT_TRUE(made);
}

}  // namespace
}  // namespace cloud::box_client
