// The /box routes through the router against FakeBox on loopback: the refresh pattern, the reply
// forms, the operations' own decisions and the name-conflict reading.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "cloud/box_client/refresh_gate.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/app.hpp"
#include "server/tavu_server/routes/box_integration.hpp"
#include "server/tavu_server/routes/box_test_support.hpp"

namespace tavu_server::routes::box_integration {
namespace {

using cloud::box_client::testing::Reply;
using testing_support::BoxRouteRig;
using testing_support::Captured;
using testing_support::kNow;

// A listing page with one entry and no next_marker. The pattern rows script a single 200 per
// listing, so a success relies on this page also being the last one.
const char* kOneItem = R"({"entries":[{"id":"11","type":"file","name":"a.txt"}],"limit":100})";

// ---- the pattern ------------------------------------------------------------------------------

enum class Refresh { Accepted, Refused, Bare };

// One request to /box/list-root-items and all that must follow from it. The first members set up
// the request, the token endpoint and Box; the rest are compared with the reply, the calls that
// reached the fakes and the captured log.
struct PatternRow {
  const char* name;
  // With nullopt the header is not sent at all, which differs from sending a text that is no
  // number.
  std::optional<std::string> expires_at;  // the header's value
  // Whether the request carries x-box-refresh-token. Without it no exchange is possible, so expiry
  // and 401 leave the old token in use.
  bool refresh_token;
  Refresh refresh;
  // An empty list means the listing must not be reached: the script reads the statuses with at(),
  // so a call beyond the last one throws.
  std::vector<unsigned> box_statuses;  // what the listing answers, call after call
  // Expected:
  std::vector<std::string> tokens;  // "old", "new": the token each listing call carried
  // Requests that reached the token endpoint. A refused exchange counts too, so a row can have one
  // exchange and still no new-token headers.
  size_t exchanges;
  // Which x-box-new-* headers the reply must carry. Full means access token, refresh token and
  // lifetime; AccessOnly is for an exchange whose answer held nothing but the access token.
  enum Headers { None, Full, AccessOnly } headers;
  // Read from the body's status, since this route answers HTTP 200 for failures as well.
  bool success;
  std::string message_after_prefix;  // start of the text after "Failed to list root items: "
  // The three log flags tell the paths apart: a refresh before the call, a refresh after Box's
  // 401, and a refused refresh after that 401. A refused refresh before the call sets only the
  // first.
  bool debug_proactive;
  bool debug_401;
  bool warn_refresh;
};

// An expiry header value in seconds relative to kNow, the time each rig is built with, so at(299)
// has exactly 299 s left however long the test runs.
std::string at(int64_t offset) { return std::to_string(kNow + offset); }

// Each row runs against its own rig. The rows fix two rules: a token with less than 300 s left is
// exchanged before Box is called (299 is, 300 is not), and a request makes at most one exchange,
// so a 401 on a token that is already new is final.
TEST(BoxRoutePattern, RefreshAndRetryTable) {
  using H = PatternRow::Headers;
  // Start of the message when Box's own 401 is what the client gets: no refresh token was there to
  // use, or the new token was rejected too.
  const std::string api401 = "api error: status=401";
  // Start of the message when the exchange itself failed. After a 401 this replaces Box's error,
  // as the row "401, refresh refused" shows.
  const std::string oauth = "oauth error: ";
  // An expiry that cannot be read as a signed 64-bit number ("abc", "+", twenty nines) acts like a
  // missing one, so the old token is used. A leading plus and negative numbers are valid and count
  // by value. The most negative number must still read as expired, though taking a positive clock
  // from it would leave the 64-bit range.
  const PatternRow rows[] = {
      {"no expiry",
       std::nullopt,
       true,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"299 s left",
       at(299),
       true,
       Refresh::Accepted,
       {200},
       {"new"},
       1,
       H::Full,
       true,
       "",
       true,
       false,
       false},
      {"300 s left",
       at(300),
       true,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"expired",
       at(-10),
       true,
       Refresh::Accepted,
       {200},
       {"new"},
       1,
       H::Full,
       true,
       "",
       true,
       false,
       false},
      {"expired, no refresh token",
       at(-10),
       false,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"letters",
       "abc",
       true,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"lone plus",
       "+",
       true,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"beyond 64 bits",
       "99999999999999999999",
       true,
       Refresh::Accepted,
       {200},
       {"old"},
       0,
       H::None,
       true,
       "",
       false,
       false,
       false},
      {"plus sign",
       "+" + at(10),
       true,
       Refresh::Accepted,
       {200},
       {"new"},
       1,
       H::Full,
       true,
       "",
       true,
       false,
       false},
      {"negative",
       "-5",
       true,
       Refresh::Accepted,
       {200},
       {"new"},
       1,
       H::Full,
       true,
       "",
       true,
       false,
       false},
      {"most negative",
       "-9223372036854775808",
       true,
       Refresh::Accepted,
       {200},
       {"new"},
       1,
       H::Full,
       true,
       "",
       true,
       false,
       false},
      {"401 then success",
       std::nullopt,
       true,
       Refresh::Accepted,
       {401, 200},
       {"old", "new"},
       1,
       H::Full,
       true,
       "",
       false,
       true,
       false},
      {"401 twice",
       std::nullopt,
       true,
       Refresh::Accepted,
       {401, 401},
       {"old", "new"},
       1,
       H::Full,
       false,
       api401,
       false,
       true,
       false},
      {"401, refresh refused",
       std::nullopt,
       true,
       Refresh::Refused,
       {401},
       {"old"},
       1,
       H::None,
       false,
       oauth,
       false,
       true,
       true},
      {"401 without refresh token",
       std::nullopt,
       false,
       Refresh::Accepted,
       {401},
       {"old"},
       0,
       H::None,
       false,
       api401,
       false,
       false,
       false},
      {"401 after proactive refresh",
       at(299),
       true,
       Refresh::Accepted,
       {401},
       {"new"},
       1,
       H::Full,
       false,
       api401,
       true,
       false,
       false},
      {"proactive refresh refused",
       at(299),
       true,
       Refresh::Refused,
       {},
       {},
       1,
       H::None,
       false,
       oauth,
       true,
       false,
       false},
      {"404",
       std::nullopt,
       true,
       Refresh::Accepted,
       {404},
       {"old"},
       0,
       H::None,
       false,
       "api error: status=404",
       false,
       false,
       false},
      {"401, bare refresh answer",
       std::nullopt,
       true,
       Refresh::Bare,
       {401, 200},
       {"old", "new"},
       1,
       H::AccessOnly,
       true,
       "",
       false,
       true,
       false},
  };
  // A new rig for every row starts the token and request counts at zero, so each row's numbers
  // stand alone.
  for (const PatternRow& row : rows) {
    SCOPED_TRACE(row.name);
    BoxRouteRig rig(kNow);
    std::vector<unsigned> statuses = row.box_statuses;
    // The mutex and the call counter sit behind shared_ptr because the script captures by value: a
    // mutex cannot be copied, and copies of the script must go on counting together.
    auto calls = std::make_shared<std::mutex>();
    auto next = std::make_shared<size_t>(0);
    rig.box.script("GET", "/2.0/folders/0/items", [statuses, calls, next](const auto&) {
      std::lock_guard lock(*calls);
      // The statuses are used up in order, one per call. For {401, 200} the first call is rejected
      // and the retry succeeds; a third would throw here.
      const unsigned status = statuses.at((*next)++);
      if (status == 200) return Reply::json(kOneItem);
      return cloud::box_client::testing::FakeBox::error_reply(
          status, status == 401 ? "unauthorized" : "not_found", "no");
    });
    // The token comes from the fake endpoint, which can then accept it. Its text is also searched
    // for in the log below.
    const std::string refresh = rig.oauth.issue_refresh_token();
    // For Accepted nothing is scripted and the fake endpoint answers by itself.
    if (row.refresh == Refresh::Refused) {
      rig.oauth.script_token_reply(
          Reply::json(R"({"error":"invalid_grant","error_description":"dead"})", 400));
    } else if (row.refresh == Refresh::Bare) {
      // Neither refresh_token nor expires_in is in this answer. The retry must still use the new
      // access token, and the reply must leave out the two headers it has no value for.
      rig.oauth.script_token_reply(
          Reply::json(R"({"access_token":"bare-new","token_type":"bearer"})"));
    }
    std::vector<std::string> headers = rig.box_headers("old");
    if (row.refresh_token) headers.push_back("x-box-refresh-token: " + refresh);
    if (row.expires_at) headers.push_back("x-box-token-expires-at: " + *row.expires_at);

    // The capture is shared by all rows, so lines of the row before would spoil the exact counts
    // below.
    Captured::get().clear();
    http::Response res = rig.call("GET", "/box/list-root-items", headers);
    ASSERT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type").value_or(""), "application/json");

    // Apart from the bare answer, the new token's text is not known beforehand. The reply header
    // supplies it, and the recorded calls are matched against it.
    const auto new_access = res.header("x-box-new-access-token");
    EXPECT_EQ(rig.oauth.token_requests(), row.exchanges);
    std::vector<std::string> carried;
    for (const auto& r : rig.box.requests()) {
      if (r.path != "/2.0/folders/0/items") continue;
      const std::string auth(r.header("authorization").value_or(""));
      if (auth == "Bearer old") {
        carried.push_back("old");
      } else if (new_access && auth == "Bearer " + std::string(*new_access)) {
        carried.push_back("new");
      } else {
        // An unexpected value is kept as it is, so a failed comparison shows what was really sent.
        carried.push_back(auth);
      }
    }
    // Compares order as well as number: {"old", "new"} is one rejected call and one retry, while
    // {"new"} alone shows that the old token was never tried.
    EXPECT_EQ(carried, row.tokens);
    switch (row.headers) {
      case H::None:
        EXPECT_FALSE(new_access);
        EXPECT_FALSE(res.header("x-box-new-refresh-token"));
        EXPECT_FALSE(res.header("x-box-new-expires-in"));
        break;
      case H::Full:
        EXPECT_TRUE(new_access);
        EXPECT_TRUE(res.header("x-box-new-refresh-token"));
        EXPECT_TRUE(res.header("x-box-new-expires-in"));
        break;
      case H::AccessOnly:
        // The one case with a fixed token text, taken from the scripted answer.
        EXPECT_EQ(new_access.value_or(""), "bare-new");
        EXPECT_FALSE(res.header("x-box-new-refresh-token"));
        EXPECT_FALSE(res.header("x-box-new-expires-in"));
        break;
    }
    const auto body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body["status"], row.success ? "success" : "error");
    if (row.success) {
      EXPECT_TRUE(body["message"].is_null());
      EXPECT_EQ(body["items"].size(), 1u);
    } else {
      const std::string message = body["message"];
      const std::string prefix = "Failed to list root items: ";
      // rfind from position 0 tests for a prefix. The detail after it is left open, and the whole
      // message is printed when the test fails.
      EXPECT_EQ(message.rfind(prefix + row.message_after_prefix, 0), 0u) << message;
      // A failed listing still has an items array, empty instead of null.
      EXPECT_EQ(body["items"], nlohmann::json::array());
    }
    // Both debug lines are compared as whole texts, so a change of wording in the routes breaks
    // these counts.
    EXPECT_EQ(Captured::get().count("Box access token close to expiry, proactively refreshing"),
              row.debug_proactive ? 1u : 0u);
    EXPECT_EQ(Captured::get().count("Box API returned 401, refreshing and retrying"),
              row.debug_401 ? 1u : 0u);
    // Counted by prefix because the cause of the refusal follows the fixed part.
    EXPECT_EQ(Captured::get().count_prefix("Box refresh_token failed after 401: oauth error: "),
              row.warn_refresh ? 1u : 0u);
    // No token or secret in any line.
    for (const auto& text : Captured::get().all_text()) {
      EXPECT_EQ(text.find(refresh), std::string::npos) << text;
      EXPECT_EQ(text.find("fake-secret"), std::string::npos) << text;
      if (new_access) {
        EXPECT_EQ(text.find(std::string(*new_access)), std::string::npos) << text;
      }
    }
  }
}

// Compares bodies as text where the exact bytes matter, since parsing would hide member order and
// the difference between a null member and an absent one.
TEST(BoxRoutePattern, ReplyBytesOfEachFormOnSuccessAndFailure) {
  BoxRouteRig rig(kNow);
  rig.box.script("GET", "/2.0/folders/0/items", [](const auto&) { return Reply::json(kOneItem); });
  const auto ok = rig.call("GET", "/box/list-root-items", rig.box_headers("t"));
  // Members that Box did not send are written as null, not dropped, and message is present on
  // success too.
  EXPECT_EQ(
      ok.body,
      R"({"status":"success","items":[{"id":"11","type":"file","etag":null,"sequence_id":null,)"
      R"("name":"a.txt","sha1":null,"file_version":null}],"message":null})");

  rig.box.script("GET", "/2.0/users/me", [](const auto&) {
    return cloud::box_client::testing::FakeBox::error_reply(503, "unavailable", "down");
  });
  // Here the payload member is null on failure, while the listing above uses an empty array.
  const auto me = rig.call("GET", "/box/users/me", rig.box_headers("t"));
  EXPECT_EQ(me.body,
            R"x({"status":"error","user":null,"message":"Failed to get current user: api error: )x"
            R"x(status=503, code=unavailable, message=down"})x");

  // The fake holds the file for exactly one deletion. The first call succeeds and the same call
  // repeated meets a 404, so both outcomes of the form without a payload come from one file.
  rig.box.add_file("f1", "a.txt", "0", "abc");
  const auto deleted = rig.call("DELETE", "/box/files/f1", rig.box_headers("t"));
  EXPECT_EQ(deleted.body, R"({"status":"success","message":null})");
  const auto gone = rig.call("DELETE", "/box/files/f1", rig.box_headers("t"));
  EXPECT_EQ(nlohmann::json::parse(gone.body)["status"], "error");
  EXPECT_EQ(std::string(nlohmann::json::parse(gone.body)["message"])
                .rfind("Failed to delete file: api error: status=404", 0),
            0u);

  const auto unlock_missing = rig.call("DELETE", "/box/files/nope/lock", rig.box_headers("t"));
  auto u = nlohmann::json::parse(unlock_missing.body);
  // The keys are taken from the raw body in the order they were written. nlohmann::json sorts
  // object keys, so the parsed value could not show that order.
  EXPECT_EQ(std::vector<std::string>({"status", "entry", "message"}),
            testing_support::keys(unlock_missing.body));
  EXPECT_TRUE(u["entry"].is_null());
  EXPECT_EQ(std::string(u["message"]).rfind("Failed to unlock file: ", 0), 0u);

  const auto versions_fail = rig.call("GET", "/box/list-file-versions/nope", rig.box_headers("t"));
  EXPECT_EQ(std::vector<std::string>({"status", "versions", "total_count", "message"}),
            testing_support::keys(versions_fail.body));
  auto v = nlohmann::json::parse(versions_fail.body);
  EXPECT_EQ(v["versions"], nlohmann::json::array());
  // A failed version list reports a count of 0, whereas a failed search reports null.
  EXPECT_EQ(v["total_count"], 0);
  EXPECT_EQ(std::string(v["message"]).rfind("Failed to list file versions: ", 0), 0u);
}

// Box's Retry-After of a 429 or 503 goes on to the client beside the failure, whatever the
// route's reply form; an answer without a usable one adds none.
TEST(BoxRoutePattern, BoxsRetryAfterReachesTheClient) {
  using cloud::box_client::testing::FakeBox;
  // A route of ours with the Box call it leads to. Both are needed because method and path differ:
  // the preflight is a POST here and an OPTIONS at Box.
  struct Route {
    const char* method;
    const char* target;
    const char* box_method;
    const char* box_path;
    const char* body;
    unsigned status;  // of the route's failure
  };
  // One route for each reply form. The download answers a failure with status 500; the other three
  // answer 200 and put the error in the body.
  const Route routes[] = {
      {"GET", "/box/list-root-items", "GET", "/2.0/folders/0/items", "", 200},
      {"GET", "/box/users/me", "GET", "/2.0/users/me", "", 200},
      {"GET", "/box/download-file/f1", "GET", "/2.0/files/f1/content", "", 500},
      {"POST", "/box/upload/preflight", "OPTIONS", "/2.0/files/content",
       R"({"folder_id":"0","file_name":"x","file_size":1})", 200},
  };
  // retry_after is what the client must see, with nullopt for no such header.
  struct Answer {
    const char* name;
    Reply reply;
    std::optional<std::string> retry_after;
  };
  // The value is read as a number and written anew, so "+5" arrives as "5". A date is not a usable
  // number and is left out, although the status is 503.
  const Answer answers[] = {
      {"429", FakeBox::rate_limited("12"), "12"},
      {"503", FakeBox::error_reply(503, "unavailable", "down").with_header("Retry-After", "+5"),
       "5"},
      {"503 with a date",
       FakeBox::error_reply(503, "unavailable", "down")
           .with_header("Retry-After", "Fri, 31 Dec 2026 23:59:59 GMT"),
       std::nullopt},
      {"404", FakeBox::error_reply(404, "not_found", "no"), std::nullopt},
  };
  // One rig serves all sixteen pairs. Each pair scripts its Box path again, and the latest script
  // has to be the one that answers.
  BoxRouteRig rig(kNow);
  for (const Route& route : routes) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(route.target) + ", " + a.name);
      const Reply reply = a.reply;
      rig.box.script(route.box_method, route.box_path, [reply](const auto&) { return reply; });
      auto headers = rig.box_headers("t");
      // An empty body text stands for a request without a payload, which then gets no content
      // type.
      if (*route.body) headers.push_back("Content-Type: application/json");
      const auto res = rig.call(route.method, route.target, headers, route.body);
      EXPECT_EQ(res.status, route.status) << res.body;
      EXPECT_NE(res.body.find("error"), std::string::npos) << res.body;
      const auto header = res.header("retry-after");
      // Comparing optionals checks absence as strictly as the value: a header that should not be
      // there fails as well.
      EXPECT_EQ(header ? std::optional<std::string>(*header) : std::nullopt, a.retry_after);
    }
  }
}

TEST(BoxRoutePattern, MissingCredentialsAnswerPlain401AndBodyFaultsComeFirst) {
  BoxRouteRig rig(kNow);
  // No credentials at all, no client secret, an empty client secret, and no access token. The
  // third shows that an empty value counts as missing.
  const std::vector<std::vector<std::string>> incomplete = {
      {},
      {"x-box-access-token: t", "x-box-client-id: fake-client"},
      {"x-box-access-token: t", "x-box-client-id: fake-client", "x-box-client-secret: "},
      {"x-box-client-id: fake-client", "x-box-client-secret: fake-secret"},
  };
  for (const auto& headers : incomplete) {
    const auto res = rig.call("GET", "/box/list-root-items", headers);
    EXPECT_EQ(res.status, 401u);
    EXPECT_EQ(res.header("content-type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(res.body, kMissingCredentials);
  }
  // A search body the reader refuses wins over missing credentials.
  const auto refused = rig.call("POST", "/box/search", {"content-type: application/json"},
                                R"({"query":"x","limit":-1})");
  // The request has two faults, a negative limit for an unsigned member and no credentials. The
  // 422 shows that the body is read before the credentials are checked.
  EXPECT_EQ(refused.status, 422u);
  EXPECT_NE(refused.body, kMissingCredentials);
  // Covers every request of this test: none of the refusals may cost a call to Box.
  EXPECT_TRUE(rig.box.requests().empty());
}

// Requests that need the same exchange must share it and its result. With an exchange each, some
// clients would get different new tokens than others.
TEST(BoxRoutePattern, ConcurrentRequestsWithOneNearlyExpiredTokenMakeOneExchange) {
  BoxRouteRig rig(kNow);
  rig.box.script("GET", "/2.0/folders/0/items", [](const auto&) { return Reply::json(kOneItem); });
  // Keeps the first exchange open for 300 ms so that the other requests arrive while it runs. With
  // an instant answer they might not overlap, and the test would show less.
  rig.oauth.delay_token_replies(std::chrono::milliseconds(300));
  std::vector<std::string> headers = rig.box_headers("old");
  headers.push_back("x-box-refresh-token: " + rig.oauth.issue_refresh_token());
  // 5 s left is below the 300 s limit, so each of the five requests wants a refresh before it
  // calls Box.
  headers.push_back("x-box-token-expires-at: " + at(5));
  auto replies = rig.call_many(5, "GET", "/box/list-root-items", headers);
  EXPECT_EQ(rig.oauth.token_requests(), 1u);
  ASSERT_EQ(replies.size(), 5u);
  for (const auto& r : replies) {
    EXPECT_EQ(nlohmann::json::parse(r.body)["status"], "success");
    for (const char* h :
         {"x-box-new-access-token", "x-box-new-refresh-token", "x-box-new-expires-in"}) {
      // The assertion stops the test before an absent header is dereferenced. In the first round
      // it checks replies[0] itself, which the later rounds compare against.
      ASSERT_TRUE(r.header(h));
      EXPECT_EQ(*r.header(h), *replies[0].header(h));
    }
  }
}

// ---- the operations ---------------------------------------------------------------------------

TEST(BoxOperations, SearchKeepsFilesAndFoldersAndTheTotal) {
  BoxRouteRig rig(kNow);
  // Two of the five entries must go: the web_link, and the one typed "File", because the type is
  // compared with case. Ids 1, 3 and 5 remain in Box's order.
  rig.box.script("GET", "/2.0/search", [](const auto&) {
    return Reply::json(
        R"({"entries":[{"id":"1","type":"file","name":"a"},{"id":"2","type":"web_link","name":"w"},)"
        R"({"id":"3","type":"folder","name":"d"},{"id":"4","type":"File","name":"x"},)"
        R"({"id":"5","type":"file","name":"b"}],"total_count":40,"limit":5,"offset":0})");
  });
  std::vector<std::string> headers = rig.box_headers("t");
  headers.push_back("content-type: application/json");
  const auto res = rig.call("POST", "/box/search", headers, R"({"query":"q"})");
  const auto body = nlohmann::json::parse(res.body);
  ASSERT_EQ(body["status"], "success") << res.body;
  std::vector<std::string> ids;
  for (const auto& item : body["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "5"}));
  // The total is Box's own number and is not lowered to the three items kept.
  EXPECT_EQ(body["total_count"], 40);
  const auto sent = rig.box.requests().back();
  EXPECT_EQ(cloud::box_client::testing::query_value(sent.target, "scope").value_or(""),
            "user_content");
  EXPECT_EQ(cloud::box_client::testing::query_value(sent.target, "query").value_or(""), "q");
  // An absent limit or offset is left out of the Box query, with no default filled in on the way.
  EXPECT_FALSE(cloud::box_client::testing::query_value(sent.target, "limit"));
  EXPECT_FALSE(cloud::box_client::testing::query_value(sent.target, "offset"));

  // An explicit null counts as absent, so only the offset is sent on.
  rig.call("POST", "/box/search", headers, R"({"query":"q","limit":null,"offset":5})");
  const auto second = rig.box.requests().back();
  EXPECT_FALSE(cloud::box_client::testing::query_value(second.target, "limit"));
  EXPECT_EQ(cloud::box_client::testing::query_value(second.target, "offset").value_or(""), "5");

  rig.box.script("GET", "/2.0/search", [](const auto&) {
    return cloud::box_client::testing::FakeBox::error_reply(500, "oops", "bad");
  });
  // This body is an array whose elements fill the members in declaration order, so "q" is the
  // query. The reader accepts it, and the error comes from the scripted 500.
  const auto failed = rig.call("POST", "/box/search", headers, R"(["q"])");
  EXPECT_EQ(testing_support::keys(failed.body),
            (std::vector<std::string>{"status", "items", "total_count", "message"}));
  const auto f = nlohmann::json::parse(failed.body);
  // A failed search has no total to report and says null, not 0.
  EXPECT_TRUE(f["total_count"].is_null());
  EXPECT_EQ(f["items"], nlohmann::json::array());
  EXPECT_EQ(std::string(f["message"]).rfind("Failed to search items: ", 0), 0u);
}

// A query of a megabyte that Box refuses reaches the log cut short, its whole length given, in
// every line the call writes, at every level.
TEST(BoxOperations, ALongQueryReachesTheLogCutShort) {
  BoxRouteRig rig(kNow);
  // Box's own message is long as well, at 50,000 characters, so the limit below holds for the
  // echoed error and not just for the query.
  rig.box.script("GET", "/2.0/search", [](const auto&) {
    return cloud::box_client::testing::FakeBox::error_reply(400, "bad_request",
                                                            "query " + std::string(50'000, 'q'));
  });
  std::vector<std::string> headers = rig.box_headers("t");
  headers.push_back("content-type: application/json");
  testing_support::Captured::get().clear();
  const auto res = rig.call("POST", "/box/search", headers,
                            R"({"query":")" + std::string(1'000'000, 'a') + R"("})");
  EXPECT_NE(res.body.find("Failed to search items: "), std::string::npos);
  const auto lines = testing_support::Captured::get().all_text();
  // Without any captured line the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  bool cut = false;
  for (const auto& line : lines) {
    EXPECT_LT(line.size(), 2'000u) << line.substr(0, 300);
    // The marker that ends a shortened text with its full length. One line with it is enough,
    // because lines without long text have nothing to cut.
    cut = cut || line.find(" characters)") != std::string::npos;
  }
  EXPECT_TRUE(cut);
}

TEST(BoxOperations, VersionsPutTheCurrentVersionFirst) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "report.docx", "0", "current");
  // Three earlier versions beside the current one. Box lists the history without the current
  // version, so the route adds it from the file record and the total becomes 4.
  rig.box.add_versions("f1", 3);
  const auto ok = rig.call("GET", "/box/list-file-versions/f1", rig.box_headers("t"));
  auto body = nlohmann::json::parse(ok.body);
  ASSERT_EQ(body["status"], "success") << ok.body;
  ASSERT_EQ(body["versions"].size(), 4u);
  EXPECT_EQ(body["total_count"], 4);
  const auto file = nlohmann::json::parse(rig.box.item_json("f1"));
  const auto& first = body["versions"][0];
  EXPECT_EQ(first["type"], "file_version");
  EXPECT_EQ(first["id"], file["file_version"]["id"]);
  EXPECT_EQ(first["name"], "report.docx");
  // The added entry has no creation time, unlike its other members, which are filled from the file
  // record.
  EXPECT_TRUE(first["created_at"].is_null());
  // The history follows the added entry, here starting with f1-v1.
  EXPECT_EQ(body["versions"][1]["id"], "f1-v1");

  // The current file cannot be read: the three earlier versions and one warning.
  rig.box.script("GET", "/2.0/files/f1", [](const auto&) {
    return cloud::box_client::testing::FakeBox::error_reply(404, "not_found", "gone");
  });
  // Drops what the first request logged, so that the count of exactly one warning belongs to the
  // next call.
  Captured::get().clear();
  body = nlohmann::json::parse(
      rig.call("GET", "/box/list-file-versions/f1", rig.box_headers("t")).body);
  // Failing to read the file record costs the current version but not the request; the total
  // follows the shorter list, 3 instead of 4.
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["versions"].size(), 3u);
  EXPECT_EQ(body["total_count"], 3);
  EXPECT_EQ(Captured::get().count(
                "list_file_versions: failed to fetch current file info; returning history only "
                "(latest version will be missing from list)"),
            1u);

  // A file record without file_version leaves the list as it is.
  rig.box.script("GET", "/2.0/files/f1", [](const auto&) {
    return Reply::json(R"({"id":"f1","type":"file","name":"report.docx"})");
  });
  body = nlohmann::json::parse(
      rig.call("GET", "/box/list-file-versions/f1", rig.box_headers("t")).body);
  EXPECT_EQ(body["versions"].size(), 3u);
  EXPECT_EQ(body["total_count"], 3);

  // A failing list is the operation's error.
  rig.box.script("GET", "/2.0/files/f1/versions", [](const auto&) {
    return cloud::box_client::testing::FakeBox::error_reply(500, "boom", "x");
  });
  body = nlohmann::json::parse(
      rig.call("GET", "/box/list-file-versions/f1", rig.box_headers("t")).body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_EQ(
      std::string(body["message"]).rfind("Failed to list file versions: api error: status=500", 0),
      0u);
}

TEST(BoxOperations, FolderListingJoinsPagesOfOneHundred) {
  BoxRouteRig rig(kNow);
  rig.box.add_folder("d1", "big");
  // 250 files make two full pages of 100 and a last one of 50, so the join is tested across full
  // pages and with a partial end.
  for (int i = 0; i < 250; ++i)
    rig.box.add_file("x" + std::to_string(i), "n" + std::to_string(i), "d1", "");
  const auto res = rig.call("GET", "/box/list-folder-items/d1", rig.box_headers("t"));
  const auto body = nlohmann::json::parse(res.body);
  ASSERT_EQ(body["status"], "success");
  ASSERT_EQ(body["items"].size(), 250u);
  EXPECT_EQ(body["items"][0]["id"], "x0");
  // With the first id and the size, this shows that the pages are joined in order.
  EXPECT_EQ(body["items"][249]["id"], "x249");
  size_t pages = 0;
  for (const auto& r : rig.box.requests()) {
    // Counts only the listing calls, whatever else the fake has recorded.
    if (r.path != "/2.0/folders/d1/items") continue;
    ++pages;
    EXPECT_EQ(cloud::box_client::testing::query_value(r.target, "limit").value_or(""), "100");
  }
  EXPECT_EQ(pages, 3u);
}

// The process's resident bytes now ("VmRSS") or at their peak ("VmHWM"), which `reset_peak`
// brings down to now.
size_t resident(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The lines read like "VmRSS:", white space, a number and "kB". The substring starts after the
    // field name and one more character, stoull skips further blanks, and 1024 turns the kernel's
    // unit into bytes.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  // Reached when the file cannot be opened or has no such field, as on systems without /proc.
  return 0;
}
// The temporary stream is destroyed at the end of the statement, so the write has reached the
// kernel before the caller measures.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Box hands out full pages of 1,000 entries, each with a new marker, for ever: the listing
// stops at its bound with the route's error, soon and with little memory.
TEST(BoxOperations, AFolderWhosePagesNeverEndIsRefusedSoonAndSmall) {
  BoxRouteRig rig(kNow);
  // Atomic because the fake answers its requests apart from the code of the test that reads the
  // count at the end.
  std::atomic<size_t> served{0};
  rig.box.script("GET", "/2.0/folders/d1/items", [&](const auto&) {
    const size_t n = ++served;
    nlohmann::json entries = nlohmann::json::array();
    for (size_t i = 0; i < 1000; ++i) {
      // Ids never repeat: page 1 has 1000 to 1999, page 2 has 2000 to 2999. The listing therefore
      // cannot stop because it has seen an entry before.
      const std::string id = std::to_string(n * 1000 + i);
      entries.push_back({{"type", "file"},
                         {"id", id},
                         {"etag", "0"},
                         {"name", "contract draft " + id + " (reviewed).docx"}});
    }
    // Each marker is new as well (m1, m2 and so on), which leaves the bound on entries as the
    // thing that must end the listing.
    return Reply::json(nlohmann::json{
        {"entries", entries}, {"limit", 1000}, {"next_marker", "m" + std::to_string(n)}}
                           .dump());
  });
  // The peak is reset before the start value is read. Otherwise an earlier test's peak would be
  // counted as growth of this one.
  reset_peak();
  const size_t before = resident("VmRSS:");
  const auto started = std::chrono::steady_clock::now();
  const auto res = rig.call("GET", "/box/list-folder-items/d1", rig.box_headers("t"));
  const auto took = std::chrono::steady_clock::now() - started;
  // The fake runs in this process too, so the growth includes the pages it builds and not just
  // what the route keeps.
  const size_t growth = resident("VmHWM:") - before;
  const auto body = nlohmann::json::parse(res.body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_NE(std::string(body["message"]).find("folder listing too large: more than 50000 entries"),
            std::string::npos)
      << body["message"];
  // Fifty pages hold exactly 50,000 entries, which is still allowed. The 51st page goes over the
  // bound and no further page is requested.
  EXPECT_EQ(served.load(), 51u);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed chunks resident
  // 64 shifted left by 20 is 64 MiB.
  EXPECT_LT(growth, size_t{64} << 20);
#endif
  std::printf(
      "endless pages: answered after %lld ms, resident peak %.1f MiB above the start\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      static_cast<double>(growth) / (1 << 20));
}

// Box has no separate call for these removals: each becomes an update of the file with one member
// set to null, and the file in Box's answer is returned as entry.
TEST(BoxOperations, UnlockAndSharedLinkRemovalReturnTheChangedFile) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "a.txt", "0", "abc");
  for (const char* path : {"/box/files/f1/lock", "/box/files/f1/shared-link"}) {
    const auto res = rig.call("DELETE", path, rig.box_headers("t"));
    const auto body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body["status"], "success") << res.body;
    EXPECT_EQ(body["entry"]["id"], "f1");
    // The latest recorded request is the update just made, as the loop sends one route call at a
    // time.
    const auto sent = rig.box.requests().back();
    EXPECT_EQ(sent.method, "PUT");
    // The path's ending selects the expected body. The explicit null matters, since leaving the
    // member out would ask for no change.
    EXPECT_EQ(sent.body,
              std::string(path).ends_with("lock") ? R"({"lock":null})" : R"({"shared_link":null})");
  }
  const auto me =
      nlohmann::json::parse(rig.call("GET", "/box/users/me", rig.box_headers("t")).body);
  EXPECT_EQ(me["status"], "success");
  EXPECT_TRUE(me["user"].is_object());
}

// ---- name conflicts ---------------------------------------------------------------------------

TEST(BoxNameConflicts, ExtractionTable) {
  using cloud::box_client::BoxError;
  // Builds the error as the routes meet it, from a raw 409 body, so reading that body is part of
  // what the table tests.
  auto api = [](std::string body) {
    return box_state::RouteError::of(
        cloud::box_client::api_error_from_response(409, std::nullopt, body));
  };
  // A text id is what makes a conflict: without one the result is nullopt. The other members are
  // lenient: a sha1 that is not a text is dropped, and a missing code becomes item_name_in_use.
  // From a list only the first element is taken, so ids 7 and 8 give 7. Errors that are not Box
  // API answers give nullopt.
  struct Case {
    const char* name;
    box_state::RouteError error;
    std::optional<BoxNameConflict> want;
  } cases[] = {
      {"object",
       api(R"({"type":"error","status":409,"code":"item_name_in_use","context_info":{"conflicts":{"id":"9","sha1":"ab"}}})"),
       BoxNameConflict{"9", "ab", "item_name_in_use"}},
      {"list, first element",
       api(R"({"type":"error","status":409,"code":"conflict_x","context_info":{"conflicts":[{"id":"7"},{"id":"8"}]}})"),
       BoxNameConflict{"7", std::nullopt, "conflict_x"}},
      {"empty list", api(R"({"type":"error","context_info":{"conflicts":[]}})"), std::nullopt},
      {"no id", api(R"({"type":"error","context_info":{"conflicts":{"sha1":"ab"}}})"),
       std::nullopt},
      {"id not a text", api(R"({"type":"error","context_info":{"conflicts":{"id":9}}})"),
       std::nullopt},
      {"no code", api(R"({"type":"error","context_info":{"conflicts":{"id":"5","sha1":3}}})"),
       BoxNameConflict{"5", std::nullopt, "item_name_in_use"}},
      {"not an API error", box_state::RouteError::of(BoxError::http("down")), std::nullopt},
      {"no Box error", box_state::RouteError{std::nullopt, "text"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole optional, so a conflict where none is wanted fails just like a wrong
    // member.
    EXPECT_EQ(name_conflict_from_error(c.error), c.want);
  }
}

}  // namespace
}  // namespace tavu_server::routes::box_integration
