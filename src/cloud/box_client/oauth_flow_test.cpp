#include "cloud/box_client/oauth_flow.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/testing/free_port.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"
#include "http/url.hpp"

namespace cloud::box_client::oauth::flow {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = base::expected<BoxOAuthTokens, BoxError>;

// The captured records as "LEVEL message field=value …".
std::vector<std::string> log_lines() {
  // Tests search these lines for fragments such as "INFO OAuth callback state checked
  // matched=true", so the order of level, message and fields is part of what they rely on.
  std::vector<std::string> lines;
  for (const auto& r : testing::LogCapture::get().records()) {
    std::string line = std::string(base::log::level_name(r.level)) + " " + r.message;
    for (const auto& field : r.fields) line += " " + field.name + "=" + field.value;
    lines.push_back(std::move(line));
  }
  return lines;
}

size_t log_count(const std::string& part) {
  size_t n = 0;
  // Adds a bool per line, so it counts lines that contain the text, not occurrences: two hits in
  // one line count once.
  for (const auto& line : log_lines()) n += line.find(part) != std::string::npos;
  return n;
}

uint16_t free_port() { return base::testing::free_loopback_port(); }

// One raw request to 127.0.0.1:port; the whole answer, empty when none came.
std::string raw_exchange(uint16_t port, const std::string& bytes, bool reset = false) {
  // Uses plain blocking sockets so that a test controls the exact bytes and sees the exact answer.
  // "<no connection>" means that nothing listened on the port, while an empty result means that
  // the connection was accepted and closed without an answer. Tests for a freed or unbound port
  // depend on that difference.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (reset) {
    // Lingering switched on with zero seconds makes close() send a reset instead of an orderly
    // end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    return {};
  }
  // Without bytes to send, the end of the stream is the only thing the listener can read. If the
  // sending side stayed open, the listener would wait for a request while this client waits for an
  // answer.
  if (bytes.empty()) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[1024];
  // Reads to the end of the stream, not to Content-Length, so a surplus byte after the body would
  // show up in the comparison.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  ::close(fd);
  return answer;
}

// Spells out the whole wire text, with the length taken from the body: "CSRF token mismatch" gives
// Content-Length 19.
std::string reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string state_of(const std::string& url) {
  // Also works on text without "?": find() then returns npos, npos + 1 wraps to 0, and the whole
  // text is read as a query.
  for (const auto& [key, value] : http::parse_form(url.substr(url.find('?') + 1))) {
    if (key == "state") return value;
  }
  return {};
}

// Carries the "oauth error: " prefix that message() puts before the text of an OAuth error, so it
// can be compared with the message as a whole.
constexpr const char* kNotLoopback =
    "oauth error: redirect_url must be a loopback address (127.0.0.1, [::1] or localhost)";

TEST(CallbackTarget, ComesFromTheRedirectAddress) {
  struct Case {
    const char* redirect;
    std::optional<std::chrono::milliseconds> timeout;
    const char* bind;  // or the failure text
    const char* path;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"http://localhost:8080/callback", std::nullopt, "localhost:8080", "/callback", 300s},
      {"http://LocalHost:8080/callback", 5s, "localhost:8080", "/callback", 5s},
      {"http://127.0.0.1/cb", std::nullopt, "127.0.0.1:80", "/cb", 300s},
      {"https://127.0.0.1", std::nullopt, "127.0.0.1:443", "/", 300s},
      {"http://[::1]:9000/x/y", std::nullopt, "[::1]:9000", "/x/y", 300s},
      {"myapp://host/cb", std::nullopt, "oauth error: redirect_url must contain port (e.g. :8080)",
       "", 0s},
      {"file:///tmp/cb", std::nullopt, "oauth error: redirect_url must contain host", "", 0s},
      {"http://127.0.0.2:8080/cb", std::nullopt, "127.0.0.2:8080", "/cb", 300s},
      // Only loopback: anything else would listen on the network.
      {"http://0.0.0.0:52481/callback", std::nullopt, kNotLoopback, "", 0s},
      {"http://[::]:8080/callback", std::nullopt, kNotLoopback, "", 0s},
      {"http://192.168.1.20:8080/callback", std::nullopt, kNotLoopback, "", 0s},
      {"http://box.example:8080/callback", std::nullopt, kNotLoopback, "", 0s},
      {"http://127.0.0.1.example:8080/callback", std::nullopt, "url parse error: invalid host", "",
       0s},
      {"http://[::ffff:10.0.0.1]:8080/callback", std::nullopt, kNotLoopback, "", 0s},
  };
  for (const auto& c : cases) {
    BoxOAuthConfig config = BoxOAuthConfig::defaults(Endpoints{});
    config.redirect_url = c.redirect;
    config.timeout = c.timeout;
    auto target = callback_target(config);
    if (*c.path == '\0') {
      ASSERT_FALSE(target) << c.redirect;
      EXPECT_EQ(target.error().message(), c.bind);
      continue;
    }
    ASSERT_TRUE(target) << c.redirect << ": " << target.error().message();
    EXPECT_EQ(target->bind, c.bind);
    EXPECT_EQ(target->path, c.path);
    EXPECT_EQ(target->timeout, c.wait);
  }
  // "/callback" has no scheme, so it fails in the URL parser itself. The wording comes from the
  // library there, hence the check of the kind alone.
  BoxOAuthConfig bare = BoxOAuthConfig::defaults(Endpoints{});
  bare.redirect_url = "/callback";
  auto target = callback_target(bare);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().kind(), BoxError::Kind::Url);
}

TEST(JudgeCallback, ChecksPathCodeAndStateByteForByte) {
  const CallbackTarget target{"127.0.0.1:8080", "/callback", 1s};
  // Has both cases of letters and the two special characters of URL-safe base64, so rows can
  // differ by one letter's case ("s7-_AB") or by an escaped space at the end.
  const std::string state = "s7-_Ab";
  // Some rows show what is deliberately not checked or how the line is cut. The method is ignored,
  // so POST passes; blanks before the target may be several, or a tab; and a target ends at the
  // next blank, so "/call back?code=x" is judged as "/call" and gets a 404, not a complaint about
  // its state.
  struct Case {
    std::string request;
    std::string code;  // or the status and body of the reply
    std::string status;
    std::string body;
  } cases[] = {
      {"GET /callback?code=abc&state=s7-_Ab HTTP/1.1\r\nHost: x\r\n\r\n", "abc", "", ""},
      {"POST /callback?state=s7-_Ab&code=abc HTTP/1.1\r\n", "abc", "", ""},
      {"GET  \t/callback?code=abc&state=s7-_Ab", "abc", "", ""},
      {"GET /callback?code=a+b%2Fc&code=second&state=s7-_Ab HTTP/1.1\r\n", "a b/c", "", ""},
      {"GET /favicon.ico HTTP/1.1\r\n", "", "404 Not Found", "Unexpected callback path"},
      {"GET /Callback?code=abc&state=s7-_Ab HTTP/1.1\r\n", "", "404 Not Found",
       "Unexpected callback path"},
      {"GET /callback/?code=abc&state=s7-_Ab HTTP/1.1\r\n", "", "404 Not Found",
       "Unexpected callback path"},
      {"GET /callback?error=access_denied&state=s7-_Ab HTTP/1.1\r\n", "", "400 Bad Request",
       "Missing authorization code"},
      {"GET /callback?code=abc HTTP/1.1\r\n", "", "400 Bad Request", "Missing state"},
      {"GET /callback?code=abc&state=s7-_AB HTTP/1.1\r\n", "", "400 Bad Request",
       "CSRF token mismatch"},
      {"GET /callback?code=abc&state=s7-_Ab%20 HTTP/1.1\r\n", "", "400 Bad Request",
       "CSRF token mismatch"},
      {"GET\r\n", "", "400 Bad Request", "Invalid request line"},
      {"   \r\n", "", "400 Bad Request", "Invalid request line"},
      {"GET /call back?code=x HTTP/1.1\r\n", "", "404 Not Found", "Unexpected callback path"},
      {"GET x HTTP/1.1\r\n", "", "400 Bad Request", "Malformed redirect URL"},
      {"GET @evil/callback?code=abc&state=s7-_Ab HTTP/1.1\r\n", "", "400 Bad Request",
       "Malformed redirect URL"},
  };
  for (const auto& c : cases) {
    const CallbackVerdict verdict = judge_callback(c.request, target, state);
    // A filled code means that the row must be accepted; otherwise the status and body of the
    // reply are compared.
    if (!c.code.empty()) {
      ASSERT_TRUE(verdict.code) << c.request;
      EXPECT_EQ(*verdict.code, c.code) << c.request;
    } else {
      EXPECT_FALSE(verdict.code) << c.request;
      EXPECT_EQ(verdict.status, c.status) << c.request;
      EXPECT_EQ(verdict.body, c.body) << c.request;
    }
  }
}

// Each test gets its own port, fake Box and harness, so a listener left by one test cannot answer
// another.
struct SignIn : ::testing::Test {
  SignIn()
      : port(free_port()),
        redirect("http://127.0.0.1:" + std::to_string(port) + "/callback"),
        oauth(box, {"the-client", "the-secret", redirect}) {
    box.start();
    testing::LogCapture::get();
  }
  ~SignIn() override {
    // Destroying a joinable thread would terminate the process, and a failed ASSERT leaves a test
    // before its own joins. Tests that join by themselves clear the vector, because joining a
    // thread twice throws.
    for (auto& t : clients) t.join();
  }

  // Both Box addresses point to the fake. The short default wait makes a callback that does not
  // arrive fail in 5 s instead of the 300 s of the flow's own default.
  BoxOAuthConfig config(std::chrono::milliseconds timeout = 5s) const {
    BoxOAuthConfig c = BoxOAuthConfig::defaults(Endpoints{});
    c.client_id = "the-client";
    c.client_secret = "the-secret";
    c.auth_url = oauth.authorize_url();
    c.token_url = oauth.token_url();
    c.redirect_url = redirect;
    c.timeout = timeout;
    return c;
  }

  // A sign-in whose browser is the stand-in, with its variants.
  Result browse(const std::string& steps, std::chrono::milliseconds timeout = 5s) {
    // The process id and the port keep the reports of tests that run side by side apart.
    const fs::path report_path =
        fs::temp_directory_path() /
        ("tavu-fake-browser-" + std::to_string(::getpid()) + "-" + std::to_string(port));
    // An old report would already hold "done" and be taken for the one of this run.
    fs::remove(report_path);
    ::setenv("FAKE_BROWSER_REPORT", report_path.c_str(), 1);
    ::setenv("FAKE_BROWSER_STEPS", steps.c_str(), 1);
    const BoxOAuthConfig c = config(timeout);
    Result result = harness.run(run_local_oauth_flow_with_auto_webbrowser(io, c, FAKE_BROWSER));
    // The stand-in ends once its last answer came (or its connection was closed).
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(report_path);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find("done\n") != std::string::npos) {
        report = all;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    fs::remove(report_path);
    return result;
  }

  // A sign-in whose address goes to `client`, run on its own thread once the listener is bound.
  Result raw(std::function<void(const std::string& state)> client,
             std::chrono::milliseconds timeout = 5s) {
    const BoxOAuthConfig c = config(timeout);
    // Must return at once: the flow calls it on its strand and starts to wait only afterwards, so
    // a client run right here would wait for an answer that cannot come. The thread gets copies of
    // the function and the state.
    ShowAddress show = [this, client](const std::string& url) {
      shown = url;
      clients.emplace_back([client, state = state_of(url)] { client(state); });
    };
    return harness.run(run_local_oauth_flow_with_callback(io, c, show));
  }

  // The order of the members matters, as they are initialised in it: `io` refers into the harness,
  // `redirect` is built from `port`, and the fake OAuth service needs both the fake Box and
  // `redirect`.
  testing::Harness harness;
  asio::io_context& io = harness.io();
  testing::FakeBox box;
  uint16_t port;
  std::string redirect;
  testing::FakeBoxOAuth oauth;
  std::string report;
  std::string shown;
  std::vector<std::thread> clients;
};

TEST_F(SignIn, BrowserReturnsWithACodeThatIsExchangedForTokens) {
  Result tokens = browse("");
  ASSERT_TRUE(tokens) << tokens.error().message();
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(tokens->access_token.rfind("access-", 0), 0u);
  EXPECT_TRUE(tokens->refresh_token);
  // The first line is the fake's redirect with an empty body, the second the listener's reply
  // after the exchange.
  EXPECT_EQ(report, "302 \n200 Authentication succeeded! You can close this window.\ndone\n");
  EXPECT_EQ(oauth.exchanges(), 1u);
  EXPECT_EQ(log_count("INFO opened the default browser for Box OAuth auth_url="), 1u);
  // The inner span must name the outer one as its parent, which shows that the reference handed
  // through run_on_strand survives the change to the strand.
  bool outer = false, inner = false, exchange = false;
  for (const auto& span : testing::LogCapture::get().spans()) {
    if (span.name == "run_local_oauth_flow_with_auto_webbrowser") {
      outer = span.target == "box_client::oauth::flow" && span.fields.size() == 2 &&
              span.fields[0].name == "auth_url" && span.fields[1].value == redirect;
    }
    if (span.name == "run_local_oauth_flow_with_callback") {
      inner = span.parent == "run_local_oauth_flow_with_auto_webbrowser";
    }
    if (span.name == "exchange_code") exchange = span.target == "box_client::oauth";
  }
  EXPECT_TRUE(outer && inner && exchange);
  // No token, code or secret is ever logged.
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.find(tokens->access_token), std::string::npos) << line;
    EXPECT_EQ(line.find(*tokens->refresh_token), std::string::npos) << line;
    EXPECT_EQ(line.find("code-"), std::string::npos) << line;
    EXPECT_EQ(line.find("the-secret"), std::string::npos) << line;
  }
}

TEST_F(SignIn, IconRequestIdleAndEmptyConnectionsAndASplitLineDoNotStopTheCallback) {
  // Counted beforehand because the capture may hold records from earlier; only the growth by one
  // belongs to this run.
  const auto empty_warnings = log_count("WARN empty OAuth callback request");
  const auto start = std::chrono::steady_clock::now();
  Result tokens = browse("idle,empty,icon,split");
  ASSERT_TRUE(tokens) << tokens.error().message();
  // The listener's read wait is 10 s. Were connections read one after another, the idle one alone
  // would use up the whole 5 s of this sign-in.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the idle connection is no hold-up
  // The idle and the empty connection leave no line here, as neither gets a reply.
  EXPECT_EQ(report,
            "302 \n404 Unexpected callback path\n"
            "200 Authentication succeeded! You can close this window.\ndone\n");
  EXPECT_EQ(log_count("WARN empty OAuth callback request"), empty_warnings + 1);
}

TEST_F(SignIn, WrongStateOrDenialIsAnsweredAndTheWaitGoesOnToItsEnd) {
  // The wait is cut to 1 s because it has to run out: a rejected request is answered but does not
  // end the sign-in, so the error is the time-out and not the mismatch.
  Result mismatch = browse("state=forged", 1s);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "oauth error: timed out waiting for OAuth callback");
  EXPECT_EQ(report, "302 \n400 CSRF token mismatch\ndone\n");

  // A denial comes back without a code, and the missing code is found before the state is looked
  // at.
  oauth.deny(true);
  Result denied = browse("", 1s);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "oauth error: timed out waiting for OAuth callback");
  EXPECT_EQ(report, "302 \n400 Missing authorization code\ndone\n");
  // Covers both halves: neither callback got as far as the token exchange.
  EXPECT_EQ(oauth.token_requests(), 0u);
}

TEST_F(SignIn, ResetWhileReadingIsAnIoError) {
  // The flow sets read_error_fails, so a connection that breaks while it is read ends the sign-in
  // at once, unlike a request that is merely rejected.
  Result reset = browse("reset");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), BoxError::Kind::Io);
}

TEST_F(SignIn, RepliesAreTheExactBytesAndAPostWithEscapesIsAccepted) {
  // The space and the slash need escaping twice over: they arrive as "a+b%2Fc", are decoded by
  // judge_callback, and must be encoded again in the token request.
  oauth.accept_code("a b/c");
  std::vector<std::string> answers;
  // The first three connections must leave the listener waiting: a wrong path, a state one byte
  // too long and an empty connection. Only the fourth ends the flow.
  Result tokens = raw([&](const std::string& state) {
    answers.push_back(raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
    answers.push_back(
        raw_exchange(port, "GET /callback?code=x&state=" + state + "x HTTP/1.1\r\n\r\n"));
    answers.push_back(raw_exchange(port, ""));
    answers.push_back(raw_exchange(
        port, "POST /callback?code=a+b%2Fc&code=other&state=" + state + " HTTP/1.1\r\n\r\n"));
  });
  ASSERT_TRUE(tokens) << tokens.error().message();
  // The sign-in may return before the client has stored its last answer; joining makes all four
  // visible here.
  for (auto& t : clients) t.join();
  clients.clear();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], reply("404 Not Found", "Unexpected callback path"));
  EXPECT_EQ(answers[1], reply("400 Bad Request", "CSRF token mismatch"));
  EXPECT_EQ(answers[2], "");
  EXPECT_EQ(answers[3], reply("200 OK", "Authentication succeeded! You can close this window."));
  // The "&" right after the code shows that it ends there and that the second value, "other", was
  // not used.
  EXPECT_NE(box.requests().back().body.find("code=a+b%2Fc&"), std::string::npos);
}

TEST_F(SignIn, RefusedCodeClosesTheBrowsersConnectionWithoutAReply) {
  // The start value tells a client that never ran from one that was closed without an answer,
  // which leaves an empty string.
  std::string answer = "<none>";
  Result refused = raw([&](const std::string& state) {
    answer = raw_exchange(port, "GET /callback?code=unknown&state=" + state + " HTTP/1.1\r\n\r\n");
  });
  ASSERT_FALSE(refused);
  for (auto& t : clients) t.join();
  clients.clear();
  EXPECT_EQ(refused.error().kind(), BoxError::Kind::OAuth);
  // Only the beginning is compared, since further text may follow the error code.
  EXPECT_EQ(refused.error().message().rfind(
                "oauth error: Server returned error response: invalid_grant", 0),
            0u);
  EXPECT_EQ(answer, "");
}

TEST_F(SignIn, WaitIsCountedFromTheBind) {
  // Showing the address takes 1.2 s, longer than the wait of 1 s, so the deadline has passed when
  // the flow starts to listen for the callback. It ends after about 1.2 s; counted from the end of
  // `show` it would take 2.2 s and miss the limit of 2 s.
  const BoxOAuthConfig c = config(1s);
  ShowAddress slow = [](const std::string&) { std::this_thread::sleep_for(1200ms); };
  const auto start = std::chrono::steady_clock::now();
  Result late = harness.run(run_local_oauth_flow_with_callback(io, c, slow));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "oauth error: timed out waiting for OAuth callback");
  EXPECT_LT(took, 2s);
}

TEST_F(SignIn, NewSignInOnTheSamePortReplacesTheWaitingOne) {
  bool second_shown = false;
  std::optional<Result> second;
  const auto start = std::chrono::steady_clock::now();
  Result first = raw(
      [&](const std::string&) {
        // The second sign-in has its own harness and io_context and runs on the client thread
        // while the first one still waits, so the replacement has to work across contexts within
        // the process.
        testing::Harness other;
        const BoxOAuthConfig c = config(1s);
        ShowAddress show = [&](const std::string&) { second_shown = true; };
        second = other.run(run_local_oauth_flow_with_callback(other.io(), c, show));
      },
      30s);
  for (auto& t : clients) t.join();
  clients.clear();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "oauth error: sign-in replaced by a newer one");
  // The first sign-in may wait 30 s, so ending within 10 s shows that it was replaced and did not
  // time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(second);
  // The second one reached `show`, which comes after the bind, so the port had really been given
  // up. It then ends by its own 1 s wait, as nobody calls back.
  EXPECT_TRUE(second_shown);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message(), "oauth error: timed out waiting for OAuth callback");
}

TEST_F(SignIn, ClientThatLeavesEndsTheSignInAndFreesThePort) {
  auto watch = std::make_shared<http::ClientWatch>();
  const BoxOAuthConfig c = config(30s);
  ShowAddress show = [&](const std::string&) {
    clients.emplace_back([watch] {
      // The pause gives the flow time to get from `show` into its wait before the client leaves.
      std::this_thread::sleep_for(50ms);
      watch->mark_gone();
    });
  };
  const auto start = std::chrono::steady_clock::now();
  Result left = harness.run(run_local_oauth_flow_with_callback(io, c, show, watch));
  for (auto& t : clients) t.join();
  clients.clear();
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message(), "oauth error: sign-in abandoned by the client");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The refused connection shows that the listener closed along with the sign-in.
  EXPECT_EQ(raw_exchange(port, "GET /callback HTTP/1.1\r\n\r\n"), "<no connection>");

  // A client gone before the sign-in began: it ends at once too, and a retry can bind.
  Result early = harness.run(run_local_oauth_flow_with_callback(
      io, c, [](const std::string&) {}, watch));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "oauth error: sign-in abandoned by the client");
  oauth.accept_code("x");
  // Takes no watch, since the old one stays marked and would end this sign-in too. It can succeed
  // only if both earlier ones released the port.
  Result retry = raw([&](const std::string& state) {
    raw_exchange(port, "GET /callback?code=x&state=" + state + " HTTP/1.1\r\n\r\n");
  });
  EXPECT_TRUE(retry) << retry.error().message();
}

// A redirect address on every interface is refused before anything listens or is shown.
TEST_F(SignIn, ANonLoopbackRedirectBindsNothing) {
  bool opened = false;
  BoxOAuthConfig c = config();
  c.redirect_url = "http://0.0.0.0:" + std::to_string(port) + "/callback";
  ShowAddress show = [&](const std::string&) { opened = true; };
  Result failed = harness.run(run_local_oauth_flow_with_callback(io, c, show));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), kNotLoopback);
  EXPECT_FALSE(opened);
  EXPECT_EQ(raw_exchange(port, "GET /callback HTTP/1.1\r\n\r\n"), "<no connection>");
}

// The anti-forgery state never reaches the log; that it was checked does.
TEST_F(SignIn, TheStateIsCheckedNotLogged) {
  // Starts from an empty capture, so the counts below are exact and old lines cannot disturb the
  // search for the state.
  testing::LogCapture::get().clear();
  Result tokens = browse("");
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(log_count("INFO OAuth callback state checked matched=true"), 1u);
  size_t addresses = 0;
  for (const auto& line : log_lines()) {
    const size_t at = line.find("auth_url=");
    if (at == std::string::npos) continue;
    ++addresses;
    // 9 is the length of "auth_url=". The state must still be present as a parameter with its
    // value replaced, so an address that had simply lost it would fail too.
    EXPECT_EQ(state_of(line.substr(at + 9)), "REDACTED") << line;
  }
  EXPECT_GE(addresses, 2u);  // the INFO of the opened browser and the DEBUG after it

  oauth.accept_code("c1");
  std::string state;
  Result forged = raw(
      [&](const std::string& s) {
        // Keeps the true state of this sign-in, which the client does not send, for the search
        // through the log at the end.
        state = s;
        raw_exchange(port, "GET /callback?code=c1&state=forged HTTP/1.1\r\n\r\n");
      },
      1s);
  ASSERT_FALSE(forged);
  for (auto& t : clients) t.join();
  clients.clear();
  EXPECT_EQ(log_count("INFO OAuth callback state checked matched=false"), 1u);
  ASSERT_FALSE(state.empty());
  // Looks through every line since the clear() above, so a state that turned up under some other
  // field name would be found as well.
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(state), std::string::npos) << line;
}

TEST_F(SignIn, BadRedirectAddressEndsBeforeTheBrowserOpens) {
  bool opened = false;
  BoxOAuthConfig c = config();
  // The address parses, so the client can be made; callback_target then refuses it, as the scheme
  // has no default port. That happens before the bind and before `show`.
  c.redirect_url = "myapp://host/cb";
  ShowAddress show = [&](const std::string&) { opened = true; };
  Result failed = harness.run(run_local_oauth_flow_with_callback(io, c, show));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "oauth error: redirect_url must contain port (e.g. :8080)");
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace cloud::box_client::oauth::flow
