#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloud/sharepoint/oauth/flow.hpp"
#include "cloud/sharepoint/oauth/pkce.hpp"
#include "cloud/sharepoint/oauth/token.hpp"
#include "cloud/sharepoint/testing/fake_identity.hpp"
#include "cloud/sharepoint/testing/runner.hpp"
#include "http/url.hpp"

namespace sharepoint::oauth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::Reply;
using sharepoint::testing::FakeIdentity;
using sharepoint::testing::LogCapture;
using sharepoint::testing::Runner;
using Kind = SharePointError::Kind;

// ---- token replies -------------------------------------------------------------------------

struct TokenCase {
  const char* name;
  unsigned status;
  std::optional<std::string> content_type;
  std::string body;
  std::optional<Kind> kind;  // none: success
  std::string text;          // the error's text, or the access token
};

// Fixes the exact error texts, positions included, so a change of wording or of the parser's
// column counting shows up here.
TEST(TokenResponse, ReadsSuccessAndErrorBodies) {
  const std::string html = "<html><body>Service Unavailable</body></html>";
  // Columns count from 1 and point at the last character read. In
  // {"access_token":"a","expires_in":"3600"} the first member and its comma take 20 characters and
  // the closing quote of "3600" is the 39th. A missing field is reported at the closing brace, a
  // duplicate at the end of the second key, and a trailing value at its first character, here the
  // 22nd. Just the exact word invalid_grant gives OAuthInvalidGrant; another letter case or a
  // trailing space gives plain OAuth.
  const TokenCase cases[] = {
      {"minimal", 200, "application/json",
       R"({"access_token":"a","token_type":"Bearer","expires_in":3599})", std::nullopt, "a"},
      {"array form, first member only", 200, std::nullopt, R"(["a"])", std::nullopt, "a"},
      {"unknown members skipped", 200, std::nullopt,
       R"({"ext_expires_in":{"x":[1,2]},"access_token":"a","id_token":"z"})", std::nullopt, "a"},
      {"trailing whitespace", 200, std::nullopt, "{\"access_token\":\"a\"} \n", std::nullopt, "a"},
      {"expires_in as a string", 200, std::nullopt, R"({"access_token":"a","expires_in":"3600"})",
       Kind::OAuth,
       "failed to parse token success body: invalid type: string \"3600\", expected u64 at line 1 "
       "column 39"},
      {"no access token", 200, std::nullopt, R"({"token_type":"Bearer"})", Kind::OAuth,
       "failed to parse token success body: missing field `access_token` at line 1 column 23"},
      {"access token twice", 200, std::nullopt, R"({"access_token":"a","access_token":"b"})",
       Kind::OAuth,
       "failed to parse token success body: duplicate field `access_token` at line 1 column 34"},
      {"trailing value", 200, std::nullopt, R"({"access_token":"a"} {})", Kind::OAuth,
       "failed to parse token success body: trailing characters at line 1 column 22"},
      {"invalid_grant with description", 400, "application/json",
       R"({"error":"invalid_grant","error_description":"AADSTS70008 expired"})",
       Kind::OAuthInvalidGrant, "AADSTS70008 expired"},
      {"invalid_grant without description", 400, std::nullopt, R"({"error":"invalid_grant"})",
       Kind::OAuthInvalidGrant, ""},
      {"letter case differs", 400, std::nullopt, R"({"error":"Invalid_grant"})", Kind::OAuth,
       "token endpoint returned 400 Bad Request: Invalid_grant (no description)"},
      {"trailing space", 400, std::nullopt, R"({"error":"invalid_grant "})", Kind::OAuth,
       "token endpoint returned 400 Bad Request: invalid_grant  (no description)"},
      {"invalid_client", 401, std::nullopt, R"({"error":"invalid_client"})", Kind::OAuth,
       "token endpoint returned 401 Unauthorized: invalid_client (no description)"},
      {"HTML error page", 503, "text/html", html, Kind::OAuth,
       "token endpoint returned 503 Service Unavailable: parse failed: expected value at line 1 "
       "column 1; body=" +
           html},
      {"unknown status", 470, std::nullopt, R"({"error":"x","error_description":"d"})", Kind::OAuth,
       "token endpoint returned 470 <unknown status code>: x (d)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_token_response(c.status, c.content_type, c.body);
    // Without an expected kind the case is a success and text holds the access token; otherwise
    // text is the whole error text.
    if (!c.kind) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->access_token, c.text);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

// Null counts as absent for an optional member but is a type error for the required token. An
// expires_in of 0 is kept as a value and not taken for absent.
TEST(TokenResponse, OptionalMembersAndNull) {
  auto r = parse_token_response(200, std::nullopt,
                                R"({"access_token":"a","refresh_token":null,"expires_in":0})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->refresh_token);
  EXPECT_EQ(r->expires_in, std::optional<uint64_t>(0));
  EXPECT_FALSE(r->scope);
  auto null_token = parse_token_response(200, std::nullopt, R"({"access_token":null})");
  ASSERT_FALSE(null_token);
  EXPECT_NE(null_token.error().text().find("invalid type: null, expected a string"),
            std::string::npos);
  auto empty_error = parse_token_response(400, std::nullopt, "{}");
  ASSERT_FALSE(empty_error);
  EXPECT_NE(empty_error.error().text().find("parse failed: missing field `error`"),
            std::string::npos);
}

TEST(TokenResponse, DecodesByByteOrderMarkAndCharset) {
  // Widens ASCII to UTF-16 by putting a zero byte before or after each character, behind the
  // matching byte order mark. "ab" in little-endian form is FF FE 61 00 62 00.
  auto utf16 = [](std::string_view ascii, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      if (big) out += '\0';
      out += c;
      if (!big) out += '\0';
    }
    return out;
  };
  const std::string json = R"({"access_token":"tok"})";
  // The byte order mark wins over the declared charset: the header says iso-8859-1, yet the body
  // is read as UTF-16.
  EXPECT_EQ(decode_body("application/json; charset=iso-8859-1", utf16(json, false)), json);
  EXPECT_EQ(decode_body(std::nullopt, utf16(json, true)), json);
  EXPECT_EQ(decode_body(std::nullopt, "\xEF\xBB\xBF" + json), json);
  // A charset nobody knows does not fail the reply; the body is read as UTF-8.
  EXPECT_EQ(decode_body("application/json; charset=no-such-thing", json), json);
  // The charset name is accepted in quotes and capitals. Byte E9 is é in ISO-8859-1, which UTF-8
  // writes as C3 A9.
  EXPECT_EQ(decode_body("text/plain; charset=\"ISO-8859-1\"", "caf\xE9"), "caf\xC3\xA9");
  // The literal is cut in two because "\xFFb" would take the b as another hex digit. The invalid
  // byte becomes U+FFFD, written EF BF BD, and its neighbours survive.
  EXPECT_EQ(decode_body(std::nullopt,
                        "a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  auto r = parse_token_response(200, "application/json", utf16(json, false));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_token, "tok");
}

TEST(TokenRequests, FormsAndAddress) {
  client::SharePointOAuthConfig c;
  c.client_id = "cid";
  c.authority = "https://login.example//";
  c.scopes = "A.B offline_access";
  EXPECT_EQ(build_token_url(c), "https://login.example/organizations/oauth2/v2.0/token");
  EXPECT_EQ(authorization_code_form(c, "the code", "ver"),
            "client_id=cid&grant_type=authorization_code&code=the+code&redirect_uri=http%3A%2F%2F"
            "localhost&code_verifier=ver&scope=A.B+offline_access");
  EXPECT_EQ(refresh_token_form(c, "r/t"),
            "client_id=cid&grant_type=refresh_token&refresh_token=r%2Ft&scope=A.B+offline_access");
}

// The steps build on each other: the recorded requests are counted after exactly two redemptions,
// before the scripted replies add more.
TEST(TokenRequests, AgainstTheFakeEndpoint) {
  FakeIdentity identity;
  identity.start();
  Runner runner;
  client::SharePointOAuthConfig c;
  c.client_id = identity.app().client_id;
  c.authority = identity.authority();
  c.scopes = identity.app().scopes;
  const std::string refresh = identity.issue_refresh_token();
  // The same refresh token is redeemed twice. The first use must bring a new one, and the second
  // must fail as an invalid grant, which is the error that tells a caller to sign in again.
  auto first = runner.run([&] { return redeem_refresh_token(runner.io, c, refresh); });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->refresh_token);
  EXPECT_NE(*first->refresh_token, refresh);  // rotated
  // The used token is gone: an invalid grant.
  auto again = runner.run([&] { return redeem_refresh_token(runner.io, c, refresh); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::OAuthInvalidGrant);
  const auto sent = identity.token_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
  // No authorization header may be sent: the client identifies itself by the client_id in the
  // form.
  EXPECT_FALSE(sent[0].header("authorization"));

  // An endpoint that accepts and never answers is bounded by the token limit.
  identity.script_token_reply(Reply::json("{}").with_header("X", "y"));
  Reply hang = Reply::json(R"({"access_token":"late"})");
  // The reply is held back for 5 s while the limits below are 1 s and 300 ms. The 3 s bound lies
  // between them, so a client that waited for the reply would fail the test.
  hang.head_delay = 5s;
  // Two replies are scripted. The untimed call that follows uses up the first, which leaves the
  // delayed one for the timed call.
  identity.script_token_reply(hang);
  (void)runner.run([&] { return redeem_refresh_token(runner.io, c, "x"); });
  const auto started = std::chrono::steady_clock::now();
  auto slow = runner.run([&] {
    return redeem_refresh_token(runner.io, c, "x", TokenLimits{1s, 300ms});
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), Kind::OAuth);
  // rfind with position 0 is a test for a prefix. What follows the prefix comes from the transport
  // and is left open.
  EXPECT_EQ(slow.error().text().rfind("token endpoint request failed: ", 0), 0u)
      << slow.error().text();

  // Nothing is expected to listen on port 1, so the connection is refused at once and the error
  // path without any reply is taken.
  c.authority = "http://127.0.0.1:1";
  auto refused = runner.run([&] { return redeem_refresh_token(runner.io, c, "x"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("token endpoint request failed: ", 0), 0u);
}

// ---- PKCE ----------------------------------------------------------------------------------

bool url_safe(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// S256 by OpenSSL's own base64, turned into the URL-safe unpadded form.
std::string reference_challenge(const std::string& verifier) {
  // Computes the challenge by a second route, so that the code under test is not checked against
  // itself. A SHA-256 digest has 32 bytes: 4 * ((32 + 2) / 3) + 1 = 45 bytes of buffer, for 44
  // characters and the terminating zero that EVP_EncodeBlock writes. Dropping the one padding sign
  // leaves 43 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(n));
  b64.resize(static_cast<size_t>(len));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& ch : b64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  return b64;
}

// In unpadded base64, 22 characters hold 16 bytes and 43 characters hold 32. The last check uses
// the published example pair, which catches an error that the reference function might share.
TEST(Pkce, LengthsAlphabetAndS256) {
  // States and verifiers go into one set, so 50 rounds must yield 100 different values; insert
  // reports false on a repeat.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto state = generate_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size(), 22u);
    EXPECT_TRUE(url_safe(*state)) << *state;
    auto pair = generate_pkce();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(pair->challenge.size(), 43u);
    EXPECT_TRUE(url_safe(pair->verifier) && url_safe(pair->challenge));
    EXPECT_EQ(pair->challenge, reference_challenge(pair->verifier));
    EXPECT_TRUE(seen.insert(*state).second);
    EXPECT_TRUE(seen.insert(pair->verifier).second);
  }
  // RFC 7636 appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Covers both-empty, one-empty and a prefix of the other. "abcd" against "abce" differs in the
// last character alone, so a comparison that stopped one short would be caught.
TEST(Pkce, ConstantTimeEquality) {
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_FALSE(constant_time_eq("", "a"));
  EXPECT_FALSE(constant_time_eq("abc", "abcd"));
  EXPECT_FALSE(constant_time_eq("abcd", "abce"));
  EXPECT_TRUE(constant_time_eq("abcd", "abcd"));
}

// Pins the order and the escaping of the query. Form encoding turns the tilde into %7E and a space
// into a plus sign, while the hyphen and underscore of a challenge pass unchanged.
TEST(Pkce, AuthorisationAddress) {
  client::SharePointOAuthConfig c;
  c.client_id = "c id";
  c.authority = "https://login.example///";
  c.tenant = "contoso.onmicrosoft.com";
  c.redirect_url = "http://localhost:5000/";
  c.scopes = "Sites.ReadWrite.All offline_access";
  auto url = build_authorize_url(c, "CH_-", "ST~");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://login.example/contoso.onmicrosoft.com/oauth2/v2.0/authorize?client_id=c+id&"
            "response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A5000%2F&response_mode=query&"
            "scope=Sites.ReadWrite.All+offline_access&state=ST%7E&code_challenge=CH_-&"
            "code_challenge_method=S256");
  // An empty authority leaves an address without scheme or host, which must come back as a
  // UrlParse error and not as a broken address for the browser.
  c.authority = "";
  auto bad = build_authorize_url(c, "x", "y");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Kind::UrlParse);
}

// ---- the loopback flow ---------------------------------------------------------------------

std::string read_file(const fs::path& p) {
  // A file that does not exist yet reads as an empty string, which lets browse poll for it.
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One raw exchange with 127.0.0.1:port; the whole answer.
std::string raw_request(uint16_t port, const std::string& bytes) {
  // Returns an empty string when the connection is refused, and tests take that as proof that the
  // listener is gone. Otherwise it reads until the peer closes, so it depends on the listener
  // ending the connection after its reply.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string pair_of(const std::string& url, const std::string& name) {
  // The value comes back decoded, and an absent name gives an empty string. Without a question
  // mark q is npos, q + 1 wraps to 0, and the whole string is read as a form.
  const size_t q = url.find('?');
  for (const auto& [k, v] : http::parse_form(url.substr(q + 1))) {
    if (k == name) return v;
  }
  return {};
}

struct Flow : ::testing::Test {
  Flow() { identity.start(); }
  ~Flow() override {
    // The destructor's body runs before the members are destroyed, so client threads have finished
    // before identity and runner go away.
    for (auto& t : threads) t.join();
  }

  // Leaves redirect_url at its default, which names localhost without a port, so that each run
  // gets a free port from the system and tests do not collide.
  client::SharePointOAuthConfig config(std::chrono::seconds timeout = 5s) const {
    client::SharePointOAuthConfig c;
    c.client_id = identity.app().client_id;
    c.authority = identity.authority();
    c.scopes = identity.app().scopes;
    c.timeout = timeout;
    return c;
  }

  // The stand-in browser with its variants.
  client::Result<TokenSuccessBody> browse(const std::string& steps,
                                          std::chrono::seconds timeout = 5s,
                                          FlowOptions options = {}) {
    // The process id and a counter make the name unique, so neither parallel test processes nor
    // repeated runs read each other's report. The browser program learns the path and its steps
    // from the environment, which has to be set before the run starts it.
    const fs::path path =
        fs::temp_directory_path() /
        ("tavu-sp-browser-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    fs::remove(path);
    ::setenv("FAKE_BROWSER_REPORT", path.c_str(), 1);
    ::setenv("FAKE_BROWSER_STEPS", steps.c_str(), 1);
    auto c = config(timeout);
    auto result = runner.run([&] {
      return run_local_oauth_flow_with_auto_webbrowser(runner.io, c, FAKE_BROWSER, options);
    });
    // The run can end before the browser has written its last line, so this waits up to 300 * 10
    // ms = 3 s for it. If the line does not come, the test goes on with whatever was reported.
    for (int i = 0; i < 300 && read_file(path).find("done\n") == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    report = read_file(path);
    fs::remove(path);
    return result;
  }

  // The address goes to `client` on its own thread, once the listener is bound.
  client::Result<TokenSuccessBody> raw(std::function<void(const std::string& url)> client,
                                       client::SharePointOAuthConfig c, FlowOptions options = {}) {
    // The flow calls this before it starts waiting. A client that talked to the listener right
    // here would block on a reply that cannot come yet, hence the thread. The lambda there owns
    // copies of client and url.
    OnAuthUrl show = [this, client](const std::string& url) {
      shown = url;
      threads.emplace_back([client, url] { client(url); });
    };
    return runner.run(
        [&] { return run_local_oauth_flow_with_callback(runner.io, c, show, options); });
  }

  // Takes the port from the redirect address inside the authorisation address, since that is where
  // the flow publishes the port it bound. An address that does not parse gives 0.
  static uint16_t port_of(const std::string& auth_url) {
    auto parts = http::parse_url(pair_of(auth_url, "redirect_uri"));
    return parts ? parts->port : 0;
  }

  FakeIdentity identity;
  Runner runner;
  std::string report;
  std::string shown;
  std::vector<std::thread> threads;
  int runs = 0;
};

// Runs the sign-in once per browser behaviour, and then checks the log of that run as well as its
// result.
TEST_F(Flow, BrowserVariantsSignIn) {
  for (const char* steps : {"", "icon", "idle", "empty", "split", "post", "idle,split,icon"}) {
    SCOPED_TRACE(steps);
    // Empties the capture, so the records read later belong to this run alone.
    LogCapture::get().take();
    auto r = browse(steps);
    ASSERT_TRUE(r) << r.error().message() << "\n" << report;
    EXPECT_EQ(r->access_token.rfind("AT-", 0), 0u);
    EXPECT_NE(report.find("200 <!DOCTYPE html>"), std::string::npos) << report;
    const auto records = LogCapture::get().take();
    bool succeeded = false;
    for (const auto& rec : records) {
      succeeded |= rec.message == "SharePoint OAuth succeeded; token retrieved";
      // No token, code or verifier in any record.
      for (const std::string& secret : identity.secrets()) {
        // The three prefixes pick refresh tokens, access tokens and codes out of all the secrets
        // the fake has issued; other entries are not searched for.
        if (secret.rfind("RT-", 0) == 0 || secret.rfind("AT-", 0) == 0 ||
            secret.rfind("CODE-", 0) == 0) {
          EXPECT_EQ(rec.message.find(secret), std::string::npos);
          for (const auto& f : rec.fields)
            EXPECT_EQ(f.value.find(secret), std::string::npos) << f.name;
        }
      }
    }
    EXPECT_TRUE(succeeded);
  }
  // The code went with its verifier and the redirect address of the authorisation request.
  const auto sent = identity.token_requests();
  ASSERT_FALSE(sent.empty());
  // The code is redeemed with a verifier and without a client secret, as fits a desktop program
  // that cannot keep one.
  EXPECT_NE(sent.back().body.find("code_verifier="), std::string::npos);
  EXPECT_EQ(sent.back().body.find("client_secret"), std::string::npos);
}

// Goes through the ways a callback can end a run badly: a genuine denial, a denial with a foreign
// state, two hand-written forgeries, and a correct state with a code that the endpoint does not
// know.
TEST_F(Flow, DenialAndForgedCallbacks) {
  identity.deny(true);
  auto denied = browse("");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(),
            "authorize endpoint returned error: access_denied (the user declined)");
  EXPECT_NE(report.find("400 Authentication failed."), std::string::npos) << report;

  // A callback with another state, or none, ends the run at once: the wait does not go on to
  // its deadline.
  const auto start = std::chrono::steady_clock::now();
  // The provider still denies here, but the state is wrong too, and the mismatch must win. The run
  // may last 30 s, so ending within 10 s shows that it did not sit out its deadline.
  auto forged_denial = browse("state=forged", 30s);
  ASSERT_FALSE(forged_denial);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(forged_denial.error().text(), "state mismatch in OAuth callback");
  EXPECT_NE(report.find("400 State mismatch (possible CSRF)."), std::string::npos) << report;
  identity.deny(false);

  // One request carries a wrong state, the other none at all; both must end the same way.
  for (const char* forged :
       {"GET /?error=access_denied&state=nope HTTP/1.1\r\n\r\n", "GET /?code=x HTTP/1.1\r\n\r\n"}) {
    // late starts with a non-empty text so that the loop below runs at least once. It retries for
    // up to 200 * 10 ms = 2 s, each time with the correct state, until the connection is refused.
    std::string answer, late = "<not tried>";
    auto r = raw(
        [forged, &answer, &late](const std::string& url) {
          const uint16_t port = port_of(url);
          answer = raw_request(port, forged);
          // The listener is gone once the run has ended.
          for (int i = 0; i < 200 && !late.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            late = raw_request(port,
                               "GET /?code=x&state=" + pair_of(url, "state") + " HTTP/1.1\r\n\r\n");
          }
        },
        config(30s));
    // answer and late belong to this pass and are written by the client thread, so it must finish
    // before they are read. Clearing the list keeps the fixture from joining the same thread
    // again.
    for (auto& t : threads) t.join();
    threads.clear();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "state mismatch in OAuth callback") << forged;
    EXPECT_NE(answer.find("State mismatch (possible CSRF)."), std::string::npos) << answer;
    EXPECT_EQ(late, "");
  }

  // The real callback gets the success page before its code is redeemed.
  auto r = raw(
      [](const std::string& url) {
        const uint16_t port = port_of(url);
        // form_query escapes the state as the value of a one-letter key, and substr(2) cuts off
        // the "s=" in front of it.
        const std::string real = raw_request(
            port,
            "GET /?code=bad&state=" + http::form_query({{"s", pair_of(url, "state")}}).substr(2) +
                " HTTP/1.1\r\n\r\n");
        EXPECT_NE(real.find("200 OK"), std::string::npos);
        EXPECT_NE(real.find("Content-Length: 240"), std::string::npos);
        EXPECT_NE(real.find("Cache-Control: no-store"), std::string::npos);
      },
      config());
  // The code was unknown to the endpoint: its refusal comes back unchanged.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::OAuthInvalidGrant);
}

// Sends three requests that the listener must answer without ending the run, then a callback with
// the right state but no code, which ends it. Had one of the first three ended it, the error text
// would be another.
TEST_F(Flow, RepliesToStrayRequests) {
  auto c = config(2s);
  std::string answers;
  auto r = raw(
      [&answers](const std::string& url) {
        const uint16_t port = port_of(url);
        answers += raw_request(port, "GARBAGE\r\n\r\n") + "|";
        answers += raw_request(port, "GET /favicon.ico HTTP/1.1\r\n\r\n") + "|";
        answers += raw_request(port, "GET @evil/ HTTP/1.1\r\n\r\n") + "|";
        answers += raw_request(port, "GET /?state=" + pair_of(url, "state") + " HTTP/1.1\r\n\r\n");
      },
      c);
  // The run ends on the last callback, maybe before its client has read the reply.
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "OAuth callback missing 'code' parameter");
  // Compares one reply from its status line to its last byte, so the order of the headers is fixed
  // as well. The length of 20 is that of "Invalid request line".
  EXPECT_NE(
      answers.find("400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n"
                   "Cache-Control: no-store\r\nConnection: close\r\n\r\nInvalid request line"),
      std::string::npos)
      << answers;
  EXPECT_NE(answers.find("404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"),
            std::string::npos);
  EXPECT_NE(answers.find("Malformed URL"), std::string::npos);
  EXPECT_NE(answers.find("Missing authorization code."), std::string::npos) << answers;
  EXPECT_EQ(kSuccessPage.size(), 240u);
  // The address sent the browser to localhost at the bound port, path "/".
  EXPECT_EQ(pair_of(shown, "redirect_uri"),
            "http://localhost:" + std::to_string(port_of(shown)) + "/");
}

// The anti-forgery state never reaches the log; that it was checked does.
TEST_F(Flow, TheStateIsCheckedNotLogged) {
  // Gives an empty string for a record without that field, which the loop below uses to skip
  // records that carry no address.
  auto field_of = [](const auto& rec, std::string_view name) -> std::string {
    for (const auto& f : rec.fields) {
      if (f.name == name) return f.value;
    }
    return {};
  };
  LogCapture::get().take();
  auto r = browse("");
  ASSERT_TRUE(r) << r.error().message() << "\n" << report;
  size_t checked = 0, addresses = 0;
  for (const auto& rec : LogCapture::get().take()) {
    if (rec.message == "OAuth callback state checked") {
      ++checked;
      EXPECT_EQ(rec.level, base::log::Level::Info);
      EXPECT_EQ(field_of(rec, "matched"), "true");
    }
    if (const std::string url = field_of(rec, "auth_url"); !url.empty()) {
      ++addresses;
      // As every long log value, the address is cut to its first 200 characters: what is left
      // of it holds the redacted state or none.
      const std::string state = pair_of(url, "state");
      EXPECT_TRUE(state.empty() || state == "REDACTED") << rec.message << ": " << url;
    }
  }
  // One callback was compared in this run, so exactly one record may say so.
  EXPECT_EQ(checked, 1u);
  EXPECT_GE(addresses, 2u);  // the INFO of the opened browser and the DEBUG after it

  auto forged = raw(
      [](const std::string& url) {
        raw_request(port_of(url), "GET /?code=x&state=forged HTTP/1.1\r\n\r\n");
      },
      config());
  ASSERT_FALSE(forged);
  const std::string state = pair_of(shown, "state");
  // An empty state would be found at position 0 of every string and make the searches below fail
  // for the wrong reason.
  ASSERT_FALSE(state.empty());
  checked = 0;
  for (const auto& rec : LogCapture::get().take()) {
    if (rec.message == "OAuth callback state checked") {
      ++checked;
      EXPECT_EQ(field_of(rec, "matched"), "false");
    }
    // This run logs a callback that failed, and the expected state must be missing from messages
    // and fields alike.
    EXPECT_EQ(rec.message.find(state), std::string::npos);
    for (const auto& f : rec.fields) EXPECT_EQ(f.value.find(state), std::string::npos) << f.name;
  }
  EXPECT_EQ(checked, 1u);
}

TEST_F(Flow, TimesOutAndBindsLoopbackOnly) {
  auto c = config(1s);
  const auto started = std::chrono::steady_clock::now();
  // The client does nothing, so the 1 s limit has to end the run. The 4 s bound leaves room for a
  // slow machine.
  auto r = raw([](const std::string&) {}, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "timed out waiting for OAuth callback");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  struct Bad {
    const char* redirect;
    Kind kind;
    const char* text;
  };
  // The first two name hosts that are not loopback, the third has no host, and the last is no
  // address at all. Each must be refused before anything is bound.
  for (const Bad& b :
       {Bad{"http://192.168.0.1:8080/", Kind::OAuth, "redirect_url must be a loopback address"},
        Bad{"http://0.0.0.0/", Kind::OAuth, "redirect_url must be a loopback address"},
        Bad{"mailto:x", Kind::OAuth, "redirect_url must contain host"},
        Bad{"::", Kind::UrlParse, ""}}) {
    SCOPED_TRACE(b.redirect);
    auto bad = config(1s);
    bad.redirect_url = b.redirect;
    bool called = false;
    auto result = raw([&called](const std::string&) { called = true; }, bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), b.kind);
    // Where the table gives no text, the message is the parser's own and the kind alone is
    // compared.
    if (*b.text) {
      EXPECT_EQ(result.error().text(), b.text);
    }
    // The address must not have been handed out, so no browser would open for a sign-in that
    // cannot complete.
    EXPECT_FALSE(called);
  }
}

// Marks the watch from the client thread while the run waits. With a limit of 30 s, ending within
// 5 s shows that the mark ended the run and not the deadline.
TEST_F(Flow, AbandonedRunClosesItsListener) {
  auto watch = std::make_shared<http::ClientWatch>();
  FlowOptions options;
  options.abandon = watch;
  uint16_t port = 0;
  const auto started = std::chrono::steady_clock::now();
  auto r = raw(
      [&port, watch](const std::string& url) {
        port = port_of(url);
        // Gives the run time to get from handing out the address to its wait.
        std::this_thread::sleep_for(200ms);
        watch->mark_gone();
      },
      config(30s), options);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // port is written by the client thread, so that thread is joined before the port is used below.
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(raw_request(port, "GET / HTTP/1.1\r\n\r\n"), "");  // nothing listens any more
}

}  // namespace
}  // namespace sharepoint::oauth
