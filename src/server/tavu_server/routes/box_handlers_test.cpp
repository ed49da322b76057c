// The /box handlers beyond the first share, through the router against FakeBox: what each adds
// to the frame (its input, its route check, its reply kind), and the strict base64 decoder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "server/tavu_server/routes/box_base64.hpp"
#include "server/tavu_server/routes/box_integration.hpp"
#include "server/tavu_server/routes/box_test_support.hpp"

namespace tavu_server::routes::box_integration {
namespace {

using cloud::box_client::testing::FakeBox;
using cloud::box_client::testing::query_value;
using cloud::box_client::testing::Reply;
using testing_support::BoxRouteRig;
using testing_support::keys;
using testing_support::kNow;
const std::string kJson = "content-type: application/json";

// Takes the header list by value, so the caller's list stays as it was and can be reused. The
// extra lines go at the end, and a name that is already present is not replaced.
std::vector<std::string> with(std::vector<std::string> headers,
                              std::initializer_list<std::string> more) {
  headers.insert(headers.end(), more);
  return headers;
}

// A body that is not JSON makes the parser throw, which gtest reports as a failure of the running
// test. Use it only for replies that are expected to carry a JSON envelope, so not for downloads
// or 400 texts.
nlohmann::json parsed(const http::Response& r) { return nlohmann::json::parse(r.body); }

// ---- base64 -----------------------------------------------------------------------------------

std::string encode(const std::string& bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8. An
  // empty input gives an empty string.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a terminating NUL after the text. It lands on the string's own
  // terminator, so the buffer needs no extra byte, and the returned length does not count it.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Each row pins one rule of the decoder or the order in which two faults are reported. For unused
// bits, "QR==" has R = 17 = 010001: the low four bits must be zero but hold 1, so R (byte 82,
// offset 1) is the fault. In "QUJ=", J = 9 = 001001 leaves its low two bits as 01.
TEST(BoxBase64, FaultTable) {
  struct Row {
    const char* name;
    std::string text;
    // The fault text includes the byte as a decimal number and its zero-based offset, so a changed
    // wording in the decoder breaks these rows.
    std::string fault;  // empty: decodes to `bytes`
    std::string bytes;
  } rows[] = {
      {"empty", "", "", ""},
      {"three bytes", "QUJD", "", "ABC"},
      {"two padding", "QQ==", "", "A"},
      {"one padding", "QUI=", "", "AB"},
      {"line break", "QUJD\nQUJD", "Invalid symbol 10, offset 4.", ""},
      {"space", "QU JD", "Invalid symbol 32, offset 2.", ""},
      {"url-safe minus", "QU-D", "Invalid symbol 45, offset 2.", ""},
      {"url-safe underscore", "QU_D", "Invalid symbol 95, offset 2.", ""},
      {"padding inside", "QQ==QUJD", "Invalid symbol 61, offset 2.", ""},
      {"three padding", "Q===", "Invalid symbol 61, offset 1.", ""},
      {"lone character", "QUJDQ", "Invalid input length: 5", ""},
      {"lone character padded", "QUJDQ=", "Invalid input length: 6", ""},
      {"missing padding (2)", "QQ", "Invalid padding", ""},
      {"missing padding (3)", "QUI", "Invalid padding", ""},
      {"short padding", "QQ=", "Invalid padding", ""},
      {"padding after a full group", "QUJD=", "Invalid padding", ""},
      {"unused bits (2 chars)", "QR==", "Invalid last symbol 82, offset 1.", ""},
      {"unused bits (3 chars)", "QUJ=", "Invalid last symbol 74, offset 2.", ""},
      {"first wrong character wins over padding", "Q!I", "Invalid symbol 33, offset 1.", ""},
      {"length 4k+1: a bad last character first", "Q!JD*", "Invalid symbol 42, offset 4.", ""},
      {"length 4k+1: '=' last keeps the order", "Q!JD=", "Invalid symbol 33, offset 1.", ""},
      {"non-ASCII", "QU\xC3\xA9", "Invalid symbol 195, offset 2.", ""},
      {"non-ASCII last of 4k+1", "QUJ\xC3\xA9", "Invalid symbol 169, offset 4.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = decode_base64(row.text);
    // The fault column picks the branch, so `bytes` is not compared in rows that expect a fault.
    if (row.fault.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, row.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.fault);
    }
  }
}

// Checks the decoder against an independent encoder, which the hand-written table cannot do for
// arbitrary bytes. The fixed seed gives the same 300 inputs on each run, so a failure can be
// reproduced.
TEST(BoxBase64, RoundTripsAgainstOpenSsl) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 199, which allows for the empty text and for endings with no, one or
    // two padding characters.
    std::string bytes(rng() % 200, '\0');
    // The cast keeps the low eight bits of each draw, so NUL and bytes above 127 can occur too.
    for (char& c : bytes) c = static_cast<char>(rng());
    auto r = decode_base64(encode(bytes));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, bytes);
  }
}

// ---- the frame on each reply kind -------------------------------------------------------------

enum class Scenario { Proactive, RetryAfter401, RefusedAfter401 };

// One route per reply kind. `name` is more than a trace label: the test compares it with
// "download" to choose between the JSON and the raw-body expectations, so renaming that row
// changes what is checked.
struct KindRow {
  const char* name;
  const char* method;
  const char* target;
  std::string body;
};

// Runs five kinds of reply through three token situations. Proactive exchanges the token before
// calling Box, RetryAfter401 does so after Box refuses the old token, and RefusedAfter401 has the
// exchange itself fail. The outcome should differ by kind only in how the reply is shaped.
TEST(BoxHandlerFrame, EachReplyKindThroughRefreshRetryAndRefusal) {
  const std::string content = encode("hello");
  const KindRow kinds[] = {
      {"entry", "GET", "/box/files/f1", ""},
      {"status", "DELETE", "/box/folders/d1", ""},
      {"preflight", "POST", "/box/upload/preflight",
       R"({"folder_id":"0","file_name":"new.txt","file_size":5})"},
      {"upload", "POST", "/box/upload",
       R"({"folder_id":"0","file_name":"new.txt","content":")" + content + R"("})"},
      {"download", "GET", "/box/download-file/f1", ""},
  };
  for (const KindRow& kind : kinds) {
    for (Scenario sc : {Scenario::Proactive, Scenario::RetryAfter401, Scenario::RefusedAfter401}) {
      SCOPED_TRACE(std::string(kind.name) + " / " + std::to_string(static_cast<int>(sc)));
      // A fresh rig for each combination keeps the request and token counts below at zero to start
      // with, and undoes the folder deletion made by the "status" row.
      BoxRouteRig rig(kNow);
      rig.box.add_file("f1", "a.txt", "0", "abc");
      rig.box.add_folder("d1", "dir");
      // With "old" refused by Box, a success is possible only if the handler switches to the new
      // token.
      rig.box.reject_token("old");
      const std::string refresh = rig.oauth.issue_refresh_token();
      auto headers = with(rig.box_headers("old"), {kJson, "x-box-refresh-token: " + refresh});
      // Only this scenario sends an expiry time. The other two leave it out, so the handler learns
      // that the token is stale from the 401.
      if (sc == Scenario::Proactive)
        headers.push_back("x-box-token-expires-at: " + std::to_string(kNow + 60));
      if (sc == Scenario::RefusedAfter401) {
        // Makes the token endpoint answer with an OAuth error, even though the refresh token in
        // the headers was properly issued.
        rig.oauth.script_token_reply(Reply::json(R"({"error":"invalid_grant"})", 400));
      }
      const auto res = rig.call(kind.method, kind.target, headers, kind.body);
      size_t calls = 0;
      // Counts requests to the Box API only. `rfind(prefix, 0)` is 0 exactly when the path starts
      // with the prefix, so token exchanges under "/oauth2/" add 0 and other paths add 1.
      for (const auto& r : rig.box.requests()) calls += r.path.rfind("/oauth2/", 0) != 0;
      // Holds in all three scenarios, since a refused exchange counts as well: the handler must
      // not try the exchange a second time.
      EXPECT_EQ(rig.oauth.token_requests(), 1u);
      if (sc == Scenario::RefusedAfter401) {
        // The one call is the first attempt with the old token. After a refused exchange there is
        // nothing to retry with.
        EXPECT_EQ(calls, 1u);
        EXPECT_FALSE(res.header("x-box-new-access-token"));
        // A download has no JSON envelope to carry an error, so its failure shows as status 500
        // with plain text. The other kinds answer 200 and put the failure in "status" and
        // "message".
        if (std::string(kind.name) == "download") {
          EXPECT_EQ(res.status, 500u);
          EXPECT_EQ(res.body.rfind("Failed to download file: oauth error: ", 0), 0u) << res.body;
        } else {
          EXPECT_EQ(res.status, 200u);
          EXPECT_EQ(parsed(res)["status"], "error");
          EXPECT_NE(std::string(parsed(res)["message"]).find("oauth error: "), std::string::npos);
        }
        continue;
      }
      // A proactive exchange comes before the only Box call. In the retry case the refused call
      // and its repetition make two.
      EXPECT_EQ(calls, sc == Scenario::Proactive ? 1u : 2u);
      // Fatal on purpose, because the header is dereferenced a few lines below.
      ASSERT_TRUE(res.header("x-box-new-access-token"));
      EXPECT_TRUE(res.header("x-box-new-refresh-token"));
      EXPECT_EQ(res.status, 200u);
      const std::string last_auth(rig.box.requests().back().header("authorization").value_or(""));
      // Ties the two ends together: the token handed back to the client is the one used on the
      // last Box request.
      EXPECT_EQ(last_auth, "Bearer " + std::string(*res.header("x-box-new-access-token")));
      if (std::string(kind.name) == "download") {
        EXPECT_EQ(res.body, "abc");
        EXPECT_EQ(res.header("content-type").value_or(""), "application/octet-stream");
      } else {
        EXPECT_EQ(parsed(res)["status"], "success") << res.body;
      }
    }
  }
}

// Five requests carry the same refresh token. If each ran its own exchange, the token endpoint
// would see five requests instead of one.
TEST(BoxHandlerFrame, ConcurrentRequestsWithOneNearlyExpiredTokenShareOneExchange) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "a.txt", "0", "abc");
  // The slow reply keeps the first exchange in flight long enough for the other requests to arrive
  // and join it. Without the delay the test could pass or fail by timing alone.
  rig.oauth.delay_token_replies(std::chrono::milliseconds(300));
  auto headers =
      with(rig.box_headers("old"), {"x-box-refresh-token: " + rig.oauth.issue_refresh_token(),
                                    "x-box-token-expires-at: " + std::to_string(kNow + 1)});
  const auto replies = rig.call_many(5, "GET", "/box/files/f1", headers);
  EXPECT_EQ(rig.oauth.token_requests(), 1u);
  for (const auto& r : replies) {
    EXPECT_EQ(parsed(r)["status"], "success");
    // Each caller has to receive the shared result, not just the one whose request started the
    // exchange.
    EXPECT_EQ(r.header("x-box-new-access-token"), replies[0].header("x-box-new-access-token"));
  }
}

// Each request here has faults at two stages, and the status shows which stage ran first: 422 for
// the body, 401 for credentials, 400 for the route's own check. Refresh comes last, so that a
// request bound to fail does not spend a refresh token.
TEST(BoxHandlerFrame, ChecksRunBodyThenCredentialsThenRouteCheckThenRefresh) {
  BoxRouteRig rig(kNow);
  // Bad base64 with a missing secret: the credentials' 401.
  auto r = rig.call("POST", "/box/upload",
                    {kJson, "x-box-access-token: t", "x-box-client-id: fake-client"},
                    R"({"folder_id":"0","file_name":"x","content":"@@"})");
  // "@@" is not base64, so a handler that decoded before checking credentials would answer 400
  // here.
  EXPECT_EQ(r.status, 401u);
  EXPECT_EQ(r.body, kMissingCredentials);
  // An unreadable body wins over missing credentials.
  r = rig.call("POST", "/box/upload", {kJson}, R"({"folder_id":"0","file_name":"x"})");
  // The body lacks "content" and the request has no Box headers at all, yet the body fault is the
  // one reported.
  EXPECT_EQ(r.status, 422u);
  // A bad access with a token near expiry: 400, no exchange, no token headers.
  auto near =
      with(rig.box_headers("t"), {kJson, "x-box-refresh-token: " + rig.oauth.issue_refresh_token(),
                                  "x-box-token-expires-at: " + std::to_string(kNow)});
  // "Company" differs from an accepted value only in its capital letter, which shows that the
  // match is case-sensitive.
  r = rig.call("PUT", "/box/files/f1/shared-link", near, R"({"access":"Company"})");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body,
            "Invalid shared link access: Company. Expected one of: open, company, collaborators");
  // Bad base64 with a token near expiry: 400, no exchange.
  r = rig.call("POST", "/box/upload", near,
               R"({"folder_id":"0","file_name":"x","content":"QUJD\nQUJD"})");
  EXPECT_EQ(r.status, 400u);
  // The raw string literal sends a backslash and an "n". JSON parsing turns them into the single
  // byte 10, which then sits at offset 4, after "QUJD".
  EXPECT_EQ(r.body, "Invalid base64 content: Invalid symbol 10, offset 4.");
  // The rig is shared by the whole test, so these two zeros cover all the requests above, not just
  // the last one.
  EXPECT_EQ(rig.oauth.token_requests(), 0u);
  EXPECT_TRUE(rig.box.requests().empty());
}

// ---- per route --------------------------------------------------------------------------------

TEST(BoxHandlers, RefreshRoute) {
  BoxRouteRig rig(kNow);
  // The client headers are absent as well, so this message also shows that the empty-token check
  // comes before the credentials check.
  auto r = rig.call("POST", "/box/refresh-access-token", {kJson}, R"({"refresh_token":""})");
  EXPECT_EQ(r.body,
            R"({"status":"error","access_token":"","refresh_token":null,"expires_in_seconds":null,)"
            R"("message":"refresh_token is empty"})");
  // A single space counts as a token, as no trimming takes place. The request therefore gets past
  // the emptiness check and stops at the missing client headers.
  r = rig.call("POST", "/box/refresh-access-token", {kJson}, R"({"refresh_token":" "})");
  EXPECT_EQ(parsed(r)["message"], "Missing X-Box-Client-Id / X-Box-Client-Secret headers");
  r = rig.call("POST", "/box/refresh-access-token", {kJson}, R"({})");
  EXPECT_EQ(r.status, 422u);

  const std::vector<std::string> keys_only = {kJson, "x-box-client-id: fake-client",
                                              "x-box-client-secret: fake-secret"};
  r = rig.call("POST", "/box/refresh-access-token", keys_only,
               R"({"refresh_token":")" + rig.oauth.issue_refresh_token() + R"("})");
  auto body = parsed(r);
  EXPECT_EQ(body["status"], "success") << r.body;
  EXPECT_FALSE(std::string(body["access_token"]).empty());
  EXPECT_TRUE(body["refresh_token"].is_string());
  EXPECT_TRUE(body["expires_in_seconds"].is_number_unsigned());
  // This route returns the tokens in its body, so the headers that other routes use to hand over
  // refreshed tokens must stay absent.
  EXPECT_FALSE(r.header("x-box-new-access-token"));

  r = rig.call("POST", "/box/refresh-access-token", keys_only, R"({"refresh_token":"dead"})");
  body = parsed(r);
  EXPECT_EQ(body["status"], "error");
  // Only the prefix is compared, since the rest of the message comes from the OAuth error.
  EXPECT_EQ(std::string(body["message"]).rfind("Failed to refresh access token: oauth error: ", 0),
            0u);
}

TEST(BoxHandlers, DownloadRoute) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "a.txt", "0", "abc");
  rig.box.add_file("e", "empty.txt", "0", "");
  rig.box.add_versions("f1", 2);
  const auto h = rig.box_headers("t");
  auto r = rig.call("GET", "/box/download-file/e", h);
  // An empty file is a normal success with an empty body, not a failure.
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "");
  r = rig.call("GET", "/box/download-file/f1?version=f1-v2", h);
  EXPECT_EQ(r.body, "version 2");
  rig.call("GET", "/box/download-file/f1?version=", h);
  // An empty "version" is passed on to Box rather than dropped. The "none" fallback tells a
  // missing parameter apart from one that is present but empty.
  EXPECT_EQ(query_value(rig.box.requests().back().target, "version").value_or("none"), "");
  // A repeated parameter is refused instead of one value being picked.
  r = rig.call("GET", "/box/download-file/f1?version=a&version=b", h);
  EXPECT_EQ(r.status, 400u);

  // A failure after a successful refresh keeps the new tokens (the refresh token was spent).
  auto near = with(h, {"x-box-refresh-token: " + rig.oauth.issue_refresh_token(),
                       "x-box-token-expires-at: " + std::to_string(kNow)});
  r = rig.call("GET", "/box/download-file/missing", near);
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8");
  // Box's 404 is not passed through as the status. The client gets 500 and finds the original
  // status in the text.
  EXPECT_EQ(r.body.rfind("Failed to download file: api error: status=404", 0), 0u) << r.body;
  EXPECT_TRUE(r.header("x-box-new-access-token"));
  EXPECT_TRUE(r.header("x-box-new-refresh-token"));
}

TEST(BoxHandlers, PreflightRoutes) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "taken.txt", "0", "abc");
  const auto h = with(rig.box_headers("t"), {kJson});
  auto r = rig.call("POST", "/box/upload/preflight", h,
                    R"({"folder_id":"0","file_name":"free.txt","file_size":18446744073709551615})");
  EXPECT_EQ(r.body, R"({"status":"success","message":"Upload is allowed"})");
  // The size is the largest unsigned 64-bit value. Going through a double would round it up to
  // 18446744073709551616, so finding the exact digits proves that it stays an integer all the way.
  EXPECT_NE(rig.box.requests().back().body.find("18446744073709551615"), std::string::npos);
  r = rig.call("POST", "/box/upload/preflight", h,
               R"({"folder_id":"0","file_name":"taken.txt","file_size":3})");
  auto body = parsed(r);
  EXPECT_EQ(body["status"], "conflict") << r.body;
  EXPECT_EQ(body["message"], "File name already exists in this folder");
  EXPECT_EQ(body["conflict"]["existing_file_id"], "f1");
  EXPECT_EQ(body["conflict"]["error_code"], "item_name_in_use");
  EXPECT_EQ(keys(std::string(body["conflict"].dump())).size(), 3u);

  // Variants of Box's 409 body. `conflict` says whether a file id can be read from it: "conflicts"
  // may be an object or a non-empty array, and the id must be a string.
  struct Shape {
    const char* name;
    std::string body;
    bool conflict;
  } shapes[] = {
      {"object",
       R"({"type":"error","status":409,"code":"other_code","context_info":{"conflicts":{"id":"9","sha1":"ab"}}})",
       true},
      {"array", R"({"type":"error","status":409,"context_info":{"conflicts":[{"id":"9"}]}})", true},
      {"empty array", R"({"type":"error","status":409,"context_info":{"conflicts":[]}})", false},
      {"id not a text", R"({"type":"error","status":409,"context_info":{"conflicts":{"id":9}}})",
       false},
      {"not JSON", "<html>", false},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    // The lambda captures its own copy, so the scripted reply does not depend on the loop
    // variable.
    const std::string reply_body = s.body;
    rig.box.script("OPTIONS", "/2.0/files/content",
                   [reply_body](const auto&) { return Reply::json(reply_body, 409); });
    body = parsed(rig.call("POST", "/box/upload/preflight", h,
                           R"({"folder_id":"0","file_name":"x","file_size":1})"));
    if (s.conflict) {
      EXPECT_EQ(body["status"], "conflict");
      EXPECT_EQ(body["conflict"]["existing_file_id"], "9");
      // The code is fixed for the client: it is "item_name_in_use" even in the row where Box says
      // "other_code" and in the one where it sends no code.
      EXPECT_EQ(body["conflict"]["error_code"], "item_name_in_use");
    } else {
      // A 409 without a usable id falls back to a plain error, and the "conflict" member is left
      // out altogether rather than set to null.
      EXPECT_EQ(body["status"], "error");
      EXPECT_EQ(std::string(body["message"]).rfind("Preflight check failed: ", 0), 0u);
      EXPECT_FALSE(body.contains("conflict"));
    }
  }

  r = rig.call("POST", "/box/upload/f1/preflight", h, R"({"file_size":0})");
  EXPECT_EQ(r.body, R"({"status":"success","message":"Version upload is allowed"})");
  // The same conflict body that gives "conflict" on the new-file route must give a plain "error"
  // here, where the target file is already named in the path.
  rig.box.script("OPTIONS", "/2.0/files/f1/content", [](const auto&) {
    return Reply::json(
        R"({"type":"error","status":409,"code":"item_name_in_use","context_info":{"conflicts":{"id":"9"}}})",
        409);
  });
  body = parsed(rig.call("POST", "/box/upload/f1/preflight", h, R"({"file_size":3})"));
  EXPECT_EQ(body["status"], "error");
  EXPECT_FALSE(body.contains("conflict"));
  // A missing, negative, fractional or quoted size is a body fault. Zero, tried above, is valid.
  for (const char* bad :
       {R"({})", R"({"file_size":-1})", R"({"file_size":1.5})", R"({"file_size":"10"})"}) {
    EXPECT_EQ(rig.call("POST", "/box/upload/f1/preflight", h, bad).status, 422u) << bad;
  }
}

TEST(BoxHandlers, UploadRoutes) {
  BoxRouteRig rig(kNow);
  rig.box.add_file("f1", "taken.txt", "0", "abc");
  const auto h = with(rig.box_headers("t"), {kJson});
  std::string binary(300, '\0');
  // Multiplying by 7 and keeping the low byte visits all 256 values within the first 256 steps,
  // because 7 is odd. For example, i = 37 gives 259, stored as 3. NUL and non-ASCII bytes
  // therefore pass through the upload.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  auto r =
      rig.call("POST", "/box/upload", h,
               R"({"folder_id":"0","file_name":"new.bin","content":")" + encode(binary) + R"("})");
  auto body = parsed(r);
  ASSERT_EQ(body["status"], "success") << r.body;
  // "conflict" is part of the reply on success too, as null, unlike in the preflight reply.
  EXPECT_EQ(keys(r.body),
            (std::vector<std::string>{"status", "file_id", "file_name", "message", "conflict"}));
  EXPECT_EQ(body["file_name"], "new.bin");
  EXPECT_TRUE(body["conflict"].is_null());
  EXPECT_EQ(rig.box.file_content(std::string(body["file_id"])).value_or(""), binary);

  // Escapes in the text are the JSON string's own: "\u0044" is "D".
  r = rig.call("POST", "/box/upload", h,
               R"({"folder_id":"0","file_name":"escaped","content":"QUJ\u0044"})");
  ASSERT_EQ(parsed(r)["status"], "success") << r.body;
  EXPECT_EQ(rig.box.file_content(std::string(parsed(r)["file_id"])).value_or(""), "ABC");
  // "\q" is not a JSON escape, so the body fails as syntax with 400. Valid JSON with a wrong type
  // or a repeated field gives 422 below.
  r = rig.call("POST", "/box/upload", h, R"({"folder_id":"0","file_name":"x","content":"QUJ\q"})");
  EXPECT_EQ(r.status, 400u);
  r = rig.call("POST", "/box/upload", h, R"({"folder_id":"0","file_name":"x","content":5})");
  EXPECT_EQ(r.status, 422u);
  r = rig.call("POST", "/box/upload", h,
               R"({"folder_id":"0","file_name":"x","content":"QUJD","content":"QUJD"})");
  EXPECT_EQ(r.status, 422u);
  // The body may also be an array, with the values in the order folder_id, file_name, content.
  r = rig.call("POST", "/box/upload", h, R"(["0","arr","QUJD"])");
  EXPECT_EQ(parsed(r)["status"], "success") << r.body;

  r = rig.call("POST", "/box/upload", h, R"({"folder_id":"0","file_name":"empty","content":""})");
  EXPECT_EQ(parsed(r)["status"], "success");
  // `at(1)` is the part with the file's bytes. It must be sent even when empty, and `at` throws if
  // it is not there.
  EXPECT_EQ(rig.box.uploads().back().parts.at(1).body, "");

  r = rig.call("POST", "/box/upload", h,
               R"({"folder_id":"0","file_name":"taken.txt","content":"QUJD"})");
  body = parsed(r);
  EXPECT_EQ(body["status"], "error");
  // On a name conflict there is no new file, so "file_id" is null and the existing file's id
  // appears under "conflict".
  EXPECT_TRUE(body["file_id"].is_null());
  EXPECT_EQ(std::string(body["message"]).rfind("Failed to upload file: api error: status=409", 0),
            0u);
  EXPECT_EQ(body["conflict"]["existing_file_id"], "f1");
  EXPECT_EQ(body["conflict"]["error_code"], "item_name_in_use");

  // A 401 retry sends the same bytes again.
  rig.box.reject_token("old");
  auto retry = with(rig.box_headers("old"),
                    {kJson, "x-box-refresh-token: " + rig.oauth.issue_refresh_token()});
  r = rig.call("POST", "/box/upload/f1", retry,
               R"({"file_name":"v2.txt","content":")" + encode(binary) + R"("})");
  body = parsed(r);
  EXPECT_EQ(body["status"], "success") << r.body;
  EXPECT_EQ(body["file_id"], "f1");
  EXPECT_TRUE(r.header("x-box-new-access-token"));
  size_t attempts = 0;
  for (const auto& sent : rig.box.requests()) {
    if (sent.path != "/api/2.0/files/f1/content") continue;
    ++attempts;
    // Checked for each attempt: a body consumed or altered by the refused first call would show up
    // in the second.
    EXPECT_NE(sent.body.find(binary), std::string::npos);
  }
  // The refused call and its retry. The path filter keeps out the earlier new-file uploads
  // recorded by the same rig.
  EXPECT_EQ(attempts, 2u);
  EXPECT_EQ(rig.box.file_content("f1").value_or(""), binary);

  r = rig.call("POST", "/box/upload/nope", h, R"({"file_name":"x","content":"QUJD"})");
  body = parsed(r);
  EXPECT_EQ(std::string(body["message"]).rfind("Failed to upload file version: ", 0), 0u);
  EXPECT_TRUE(body["conflict"].is_null());
}

TEST(BoxHandlers, FolderFileAndLinkChangesSendWhatWasGiven) {
  BoxRouteRig rig(kNow);
  rig.box.add_folder("d1", "dir");
  rig.box.add_folder("d2", "other");
  rig.box.add_file("f1", "a.txt", "0", "abc");
  rig.box.add_file("c1", "child", "d2", "x");
  const auto h = with(rig.box_headers("t"), {kJson});
  // The rows run in order against one rig, so changes made by one row are still there for the
  // next. They check what is sent to Box as well as what comes back.
  struct Row {
    const char* method;
    const char* target;
    std::string body;
    // "GET" marks updates with nothing to change. Null fields count as not given, and the handler
    // then reads the current entry instead of sending an empty PUT.
    std::string sent_method;
    std::string sent_body;  // exact body sent to Box ("" when none is compared)
    std::string status;
  } rows[] = {
      {"POST", "/box/folders", R"({"name":"new","parent_id":"0","extra":1})", "POST",
       R"({"name":"new","parent":{"id":"0"}})", "success"},
      {"PUT", "/box/folders/d1", R"({"name":"renamed"})", "PUT", R"({"name":"renamed"})",
       "success"},
      {"PUT", "/box/folders/d1", R"({"name":null,"parent_id":null})", "GET", "", "success"},
      {"PUT", "/box/files/f1", R"({"parent_id":"d1"})", "PUT", R"({"parent":{"id":"d1"}})",
       "success"},
      {"PUT", "/box/files/f1", R"({})", "GET", "", "success"},
      {"POST", "/box/files/f1/lock", R"({"is_download_prevented":false})", "PUT",
       R"({"lock":{"access":"lock","is_download_prevented":false}})", "success"},
      {"POST", "/box/files/f1/lock", R"({})", "PUT", R"({"lock":{"access":"lock"}})", "success"},
      {"PUT", "/box/files/f1/shared-link", R"({})", "PUT", R"({"shared_link":{}})", "success"},
      {"PUT", "/box/files/f1/shared-link",
       R"({"access":"open","password":"pw","can_download":true})", "PUT",
       R"({"shared_link":{"access":"open","password":"pw","permissions":{"can_download":true}}})",
       "success"},
      {"PUT", "/box/files/nope", R"({"name":"x"})", "PUT", "", "error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body);
    const auto r = rig.call(row.method, row.target, h, row.body);
    // Holds for the "error" row as well: a failure reported by Box is told through "status" in the
    // body, not through the HTTP status.
    EXPECT_EQ(r.status, 200u);
    const auto body = parsed(r);
    EXPECT_EQ(body["status"], row.status) << r.body;
    EXPECT_EQ(keys(r.body), (std::vector<std::string>{"status", "entry", "message"}));
    const auto sent = rig.box.requests().back();
    EXPECT_EQ(sent.method, row.sent_method);
    if (!row.sent_body.empty()) {
      // An exact text comparison, so it covers key order and also shows that omitted fields are
      // not sent as null or as defaults.
      EXPECT_EQ(sent.body, row.sent_body);
    }
  }
  // Creating a folder needs both fields, whereas the updates above accept either one alone or
  // neither.
  for (const char* bad : {R"({"name":"x"})", R"({"parent_id":"0"})"}) {
    EXPECT_EQ(rig.call("POST", "/box/folders", h, bad).status, 422u);
  }
  EXPECT_EQ(rig.call("PUT", "/box/files/f1", h, R"({"name":5})").status, 422u);
  // The text "true" is not converted to a boolean.
  EXPECT_EQ(rig.call("POST", "/box/files/f1/lock", h, R"({"is_download_prevented":"true"})").status,
            422u);
}

TEST(BoxHandlers, FolderDeletionQueryAndDotIds) {
  BoxRouteRig rig(kNow);
  rig.box.add_folder("d1", "a");
  rig.box.add_folder("d2", "b");
  rig.box.add_file("c", "child", "d2", "x");
  const auto h = rig.box_headers("t");
  auto r = rig.call("DELETE", "/box/folders/d1", h);
  EXPECT_EQ(r.body, R"({"status":"success","message":null})");
  // Without the query the parameter is left out, not sent as "false".
  EXPECT_FALSE(query_value(rig.box.requests().back().target, "recursive"));
  r = rig.call("DELETE", "/box/folders/d2?recursive=true", h);
  EXPECT_EQ(parsed(r)["status"], "success") << r.body;
  EXPECT_EQ(query_value(rig.box.requests().back().target, "recursive").value_or(""), "true");
  // Taken before the refused requests, so the later comparisons show that none of them reached
  // Box.
  const size_t sent = rig.box.requests().size();
  // The value is matched exactly: another letter case, a repeated parameter and an empty value are
  // each refused.
  for (const char* q : {"?recursive=TRUE", "?recursive=true&recursive=true", "?recursive="}) {
    r = rig.call("DELETE", std::string("/box/folders/d1") + q, h);
    EXPECT_EQ(r.status, 400u) << q;
    EXPECT_EQ(r.body.rfind("Failed to deserialize query string", 0), 0u) << r.body;
  }
  EXPECT_EQ(rig.box.requests().size(), sent);

  // "." and ".." would name another Box endpoint once the address is resolved: refused unsent.
  size_t answered = 0;
  for (const char* id : {".", ".."}) {
    for (const char* base : {"/box/files/", "/box/folders/"}) {
      const std::string target = std::string(base) + id;
      r = rig.call(std::string(base) == "/box/files/" ? "GET" : "DELETE", target, h);
      if (r.status == 404u) continue;  // the router took the segment as a path step
      ++answered;
      const auto body = parsed(r);
      EXPECT_EQ(body["status"], "error") << target;
      EXPECT_NE(std::string(body["message"]).find("path segment"), std::string::npos) << r.body;
    }
  }
  // Guards the loop above: if the router answered 404 to every target, the checks on the refusal
  // would be skipped and the test would prove nothing.
  EXPECT_GT(answered, 0u);
  // Compared with the same count as before, so neither the bad queries nor the dot ids caused a
  // request.
  EXPECT_EQ(rig.box.requests().size(), sent);
}

}  // namespace
}  // namespace tavu_server::routes::box_integration
