/*
 * Exercises sign-in and token handling of the SharePoint routes with a real server process, a fake
 * identity platform, a fake Graph and a shell script in place of the browser. The fixture wires
 * these together through environment settings, and a test steers them by writing the browser's
 * steps, changing the fakes' answers or overriding a setting. Browser steps are read at each
 * browser start, so they must be written before the login request is sent; settings are fixed once
 * the server starts. Further tests cover the Retry-After header, shared refreshes, queued logins
 * and start-up with unusable settings.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "cloud/sharepoint/testing/fake_identity.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::RecordedRequest;
using http::testing::Reply;

// The user as Graph returns it. It has a jobTitle, which get-me must drop, and no mail, which
// get-me must report as null.
constexpr const char* kUser =
    R"({"id":"u1","displayName":"Ada","userPrincipalName":"ada@example.test","jobTitle":"x"})";

// Wall-clock time in whole seconds since the Unix epoch, the form the token expiry header takes.
uint64_t now_secs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Opens a plain TCP connection to a loopback port and returns the descriptor, which the caller
// must close, or -1 if connecting fails. A raw socket lets a test hang up in the middle of a
// request.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the whole file; one that does not exist gives an empty string, so a count of browser
// starts is then 0.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A SharePoint-enabled server against the fake identity platform and Graph, whose browser is
// a script that plays the stand-in browser with the steps written to a file ("none": it never
// comes back; "slow": it waits a second first), and notes each start.
struct SharePointServer : ::testing::Test {
  // The identity platform is started first, since env() later reads its address and client id.
  // Graph's /me handler is a default that a test can replace with another on() call.
  SharePointServer() {
    identity.start();
    // The process id keeps test programs that run side by side out of each other's files.
    dir = fs::temp_directory_path() / ("tavu-sp-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    browser = dir / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\n"
                           << "date +%s%N >> '" << (dir / "starts").string() << "'\n"
                           << "steps=$(cat '" << (dir / "steps").string() << "' 2>/dev/null)\n"
                           << "case \"$steps\" in none) exit 0 ;; slow) sleep 1; steps= ;; esac\n"
                           << "FAKE_BROWSER_STEPS=\"$steps\" FAKE_BROWSER_REPORT='"
                           << (dir / "report").string() << "' exec '" FAKE_BROWSER "' \"$1\"\n";
    // Without the execute permission the server could not run the script as its browser command.
    fs::permissions(browser, fs::perms::owner_all);
    steps("");
    graph.on("GET", "/v1.0/me", [this](const RecordedRequest& r) {
      auto auth = r.header("authorization");
      // Accepts the fixed token "good" and tokens with the prefix AT-, as the fake identity
      // platform issues them. Others get 401, so a stale token sent by mistake shows up as a
      // failed call.
      if (auth && (*auth == "Bearer good" || auth->rfind("Bearer AT-", 0) == 0)) {
        return Reply::json(kUser);
      }
      return Reply::json(graph.error_body("InvalidAuthenticationToken", "Access token is empty."),
                         401);
    });
  }
  ~SharePointServer() override { fs::remove_all(dir); }

  // Replaces the file's content. A browser that has already read its steps is not affected.
  void steps(const std::string& s) { std::ofstream(dir / "steps") << s; }

  // Builds the server's environment. The login timeout is kept at 3 seconds so that a browser that
  // stays away does not hold up the run, and the debug log level gives the searches for leaked
  // secrets more text to look through.
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e = {"SHAREPOINT_CLIENT_ID=" + identity.app().client_id,
                                  "SHAREPOINT_GRAPH_BASE_URL=" + graph.base_url(),
                                  "SHAREPOINT_AUTHORITY=" + identity.authority(),
                                  "TAVU_BROWSER_COMMAND=" + browser.string(),
                                  "SHAREPOINT_LOGIN_TIMEOUT_SECS=3",
                                  "TAVU_SERVER_LOG=info,sharepoint=debug,tavu_server=debug"};
    // A setting given here replaces the default one.
    std::erase_if(e, [&](const std::string& d) {
      for (const auto& m : more) {
        if (m.substr(0, m.find('=')) == d.substr(0, d.find('='))) return true;
      }
      return false;
    });
    for (auto& m : more) e.push_back(std::move(m));
    return e;
  }

  // Starts a server and waits until it is ready. A failure is recorded without ending the test,
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::unique_ptr<ServerProcess> start(std::vector<std::string> more = {}) {
    auto s = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--enable-sharepoint-integration"}, env(std::move(more)));
    EXPECT_TRUE(s->wait_ready()) << s->stderr_text();
    return s;
  }

  // Puts the server's own nonce in front of the given headers; without it a request is refused
  // with 401 before the SharePoint token matters.
  std::vector<std::string> auth(const ServerProcess& s, std::vector<std::string> more = {}) const {
    more.insert(more.begin(), "Authorization: Bearer " + s.server_nonce());
    return more;
  }

  // The fakes belong to the fixture and the servers are locals of the test bodies, so a server is
  // gone before the fakes it talks to.
  sharepoint::testing::FakeIdentity identity;
  sharepoint::testing::FakeGraph graph;
  fs::path dir;
  fs::path browser;
};

TEST_F(SharePointServer, GetMeRunsTheFrame) {
  auto server = start();
  const std::string ok_body =
      R"({"user":{"id":"u1","displayName":"Ada","mail":null,"userPrincipalName":"ada@example.test"}})";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    unsigned status;
    std::string reply_part;
  };
  const std::string token = "x-sharepoint-access-token: good";
  // Several rows leave the token out on purpose: a bad body or content type must be reported as
  // 400 or 415 even then, so the body is checked before the token. An empty body passes without a
  // content type but fails as JSON once one is declared.
  const Case cases[] = {
      {"no body, no content type", {token}, "", 200, ok_body},
      {"empty object", {token, "Content-Type: application/json"}, "{}", 200, ok_body},
      {"object with members",
       {token, "Content-Type: application/json"},
       R"({"a":[1]})",
       200,
       ok_body},
      {"empty array", {token, "Content-Type: application/json"}, "[]", 200, ok_body},
      {"array with an element",
       {"Content-Type: application/json"},
       "[1]",
       400,
       "Failed to parse the request body as JSON"},
      {"text content type, no token",
       {"Content-Type: text/plain"},
       "{}",
       415,
       "Content-Type: application/json"},
      {"empty JSON body, no token",
       {"Content-Type: application/json"},
       "",
       400,
       "EOF while parsing a value"},
      {"no access token",
       {},
       "",
       401,
       R"({"status":"error","code":null,"message":"missing x-sharepoint-access-token header"})"},
      {"token Graph refuses",
       {"x-sharepoint-access-token: bad"},
       "",
       401,
       R"({"status":"error","code":"InvalidAuthenticationToken","message":"Access token is empty."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply r =
        server->request("POST", "/sharepoint/get-me", c.body, auth(*server, c.headers));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.reply_part), std::string::npos) << r.body;
  }
  EXPECT_EQ(server->request("POST", "/sharepoint/get-me", "", {token}).status, 401u);  // no nonce
  EXPECT_EQ(server->request("GET", "/sharepoint/get-me", "", auth(*server, {token})).status, 405u);
  // None of the calls so far carried a refresh token, so the identity platform must not have been
  // asked.
  EXPECT_TRUE(identity.token_requests().empty());

  // A due refresh: the new tokens come back with the reply, and Graph saw the new token.
  const std::string refresh = identity.issue_refresh_token();
  // One minute in the past, which makes the refresh due.
  const std::string past = "x-sharepoint-token-expires-at: " + std::to_string(now_secs() - 60);
  const HttpReply refreshed = server->request(
      "POST", "/sharepoint/get-me", "",
      auth(*server,
           {"x-sharepoint-access-token: expired", "x-sharepoint-refresh-token: " + refresh, past}));
  EXPECT_EQ(refreshed.status, 200u) << refreshed.body;
  // at() throws on a missing key, so the header's presence is asserted first.
  ASSERT_TRUE(refreshed.headers.count("x-sharepoint-new-access-token"));
  const std::string fresh = refreshed.headers.at("x-sharepoint-new-access-token");
  EXPECT_EQ(fresh.rfind("AT-", 0), 0u);
  // The refresh token is replaced as well; a client that kept the old one would hold a spent
  // token.
  EXPECT_NE(refreshed.headers.at("x-sharepoint-new-refresh-token"), refresh);
  EXPECT_EQ(refreshed.headers.at("x-sharepoint-new-expires-in"), "3599");
  EXPECT_EQ(graph.api_requests().back().header("authorization"), "Bearer " + fresh);

  // A refresh that worked and a Graph call that failed: the new tokens still come back.
  graph.on("GET", "/v1.0/me", [](const RecordedRequest&) {
    return Reply::json(sharepoint::testing::FakeGraph::error_body("serviceNotAvailable", "later"),
                       503);
  });
  const std::string refresh2 = identity.issue_refresh_token();
  const HttpReply failed = server->request(
      "POST", "/sharepoint/get-me", "",
      auth(*server,
           {"x-sharepoint-access-token: e", "x-sharepoint-refresh-token: " + refresh2, past}));
  EXPECT_EQ(failed.status, 503u);
  EXPECT_EQ(failed.body, R"({"status":"error","code":"serviceNotAvailable","message":"later"})");
  // The exchange has already used up the client's refresh token. If the failed call hid the new
  // pair, the client would have to sign in again over a passing fault.
  EXPECT_TRUE(failed.headers.count("x-sharepoint-new-access-token"));

  // A revoked refresh token: the order to clear, and no Graph call.
  const size_t graph_calls = graph.api_requests().size();
  // (refresh2 itself was redeemed just now: its new tokens are held for a while.)
  const std::string refresh3 = identity.issue_refresh_token();
  // Revoked after being issued, so the token is well formed and it is the identity platform that
  // turns it down.
  identity.revoke(refresh3);
  const HttpReply revoked = server->request(
      "POST", "/sharepoint/get-me", "",
      auth(*server,
           {"x-sharepoint-access-token: e", "x-sharepoint-refresh-token: " + refresh3, past}));
  EXPECT_EQ(revoked.status, 401u);
  // This header tells the client to drop its stored tokens.
  EXPECT_EQ(revoked.headers.at("x-sharepoint-clear-tokens"), "1");
  EXPECT_EQ(graph.api_requests().size(), graph_calls);

  const std::string err = server->stderr_text();
  // Checked last so that the log covers the good, failed and revoked refreshes above.
  for (const std::string& secret : identity.secrets()) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
}

// A throttled or unavailable Graph: its Retry-After reaches the client with the error reply.
TEST_F(SharePointServer, GraphsRetryAfterReachesTheClient) {
  auto server = start();
  const std::string token = "x-sharepoint-access-token: good";
  graph.on("GET", "/v1.0/me", [](const RecordedRequest&) {
    return Reply::json(sharepoint::testing::FakeGraph::error_body("tooManyRequests", "slow down"),
                       429)
        .with_header("Retry-After", "7");
  });
  const HttpReply throttled =
      server->request("POST", "/sharepoint/get-me", "", auth(*server, {token}));
  EXPECT_EQ(throttled.status, 429u);
  EXPECT_EQ(throttled.body, R"({"status":"error","code":"tooManyRequests","message":"slow down"})");
  ASSERT_TRUE(throttled.headers.count("retry-after")) << throttled.body;
  EXPECT_EQ(throttled.headers.at("retry-after"), "7");

  // An HTML page is not a Graph error object, so the client gets 502 instead of Graph's 503; the
  // waiting time must survive that change.
  graph.on("GET", "/v1.0/sites/s1/drive/root/children", [](const RecordedRequest&) {
    return Reply::text("<html>busy</html>", 503).with_header("Retry-After", "30");
  });
  const HttpReply busy =
      server->request("POST", "/sharepoint/list-root-items", R"({"siteId":"s1"})",
                      auth(*server, {token, "Content-Type: application/json"}));
  EXPECT_EQ(busy.status, 502u) << busy.body;
  // Falls back to an empty string when the header is absent, so the check fails with a readable
  // difference and at() does not throw.
  EXPECT_EQ(busy.headers.count("retry-after") ? busy.headers.at("retry-after") : "", "30");

  graph.on("GET", "/v1.0/me", [](const RecordedRequest&) {
    return Reply::json(sharepoint::testing::FakeGraph::error_body("itemNotFound", "no"), 404);
  });
  const HttpReply missing =
      server->request("POST", "/sharepoint/get-me", "", auth(*server, {token}));
  EXPECT_EQ(missing.status, 404u);
  // Graph sent no Retry-After this time, so the server must not add one of its own.
  EXPECT_FALSE(missing.headers.count("retry-after"));
}

// Refresh tokens are single use: two requests that refresh the same one at once share one
// exchange, and neither is told to sign out.
TEST_F(SharePointServer, ConcurrentRefreshesOfOneTokenShareOneExchange) {
  auto server = start();
  // Keeps the first exchange open for 300 ms, long enough for the second request to arrive while
  // it is still running.
  identity.delay_token_replies(300ms);
  const std::string refresh = identity.issue_refresh_token();
  const std::string past = "x-sharepoint-token-expires-at: " + std::to_string(now_secs() - 60);
  const std::vector<std::string> headers =
      auth(*server,
           {"x-sharepoint-access-token: expired", "x-sharepoint-refresh-token: " + refresh, past});
  auto one = [&] { return server->request("POST", "/sharepoint/get-me", "", headers); };
  // launch::async gives each request its own thread; a deferred future would run inside get(), one
  // request after the other.
  auto first = std::async(std::launch::async, one);
  auto second = std::async(std::launch::async, one);
  const HttpReply a = first.get();
  const HttpReply b = second.get();
  for (const HttpReply* r : {&a, &b}) {
    EXPECT_EQ(r->status, 200u) << r->body;
    EXPECT_EQ(r->headers.count("x-sharepoint-clear-tokens"), 0u);
    ASSERT_TRUE(r->headers.count("x-sharepoint-new-access-token"));
  }
  // Both replies must carry the same new pair, since one exchange yields one pair.
  EXPECT_EQ(a.headers.at("x-sharepoint-new-access-token"),
            b.headers.at("x-sharepoint-new-access-token"));
  EXPECT_EQ(a.headers.at("x-sharepoint-new-refresh-token"),
            b.headers.at("x-sharepoint-new-refresh-token"));
  EXPECT_EQ(identity.token_requests().size(), 1u);
}

TEST_F(SharePointServer, LoginWithEachBrowserVariant) {
  auto server = start();
  struct Case {
    const char* steps;
    bool deny;
    unsigned status;
    std::string part;
  };
  // The rows with a good sign-in each check a different member of the token reply. A forged state
  // gives the state message even when the user also declined, so the state is checked before the
  // error is believed. The denied row needs the R"x( delimiter because its text contains )" and
  // would otherwise end early. The "none" row lasts until the 3-second login timeout.
  const Case cases[] = {
      {"", false, 200, R"({"access_token":"AT-)"},
      {"idle", false, 200, R"("token_type":"Bearer"})"},
      {"split", false, 200, R"("expires_in":3599)"},
      {"icon", false, 200, R"("refresh_token":"RT-)"},
      {"empty,post", false, 200,
       R"("scope":"Sites.ReadWrite.All Files.ReadWrite.All User.Read offline_access")"},
      {"", true, 502,
       R"x({"status":"error","code":null,"message":"authorize endpoint returned error: access_denied (the user declined)"})x"},
      {"state=forged", false, 502, R"("message":"state mismatch in OAuth callback")"},
      {"state=forged", true, 502, R"("message":"state mismatch in OAuth callback")"},
      {"none", false, 502, R"("message":"timed out waiting for OAuth callback")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.steps) + (c.deny ? " denied" : ""));
    steps(c.steps);
    identity.deny(c.deny);
    // The unknown body member and the access token header must make no difference to a login.
    const HttpReply r = server->request(
        "POST", "/sharepoint/login", R"({"ignored":1})",
        auth(*server, {"Content-Type: application/json", "x-sharepoint-access-token: t"}));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.part), std::string::npos) << r.body;
    // A login returns its tokens in the body; the new-token headers belong to refreshes.
    EXPECT_FALSE(r.headers.count("x-sharepoint-new-access-token"));
  }
  identity.deny(false);
  const std::string err = server->stderr_text();
  // Proves that the log does hold lines about the login, so the searches for secrets below are not
  // passing on an empty text.
  EXPECT_NE(err.find("opened the default browser for SharePoint OAuth"), std::string::npos);
  for (const std::string& secret : identity.secrets()) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(err.find("code_verifier"), std::string::npos);
}

TEST_F(SharePointServer, LoginsQueueAndDisconnectsLetTheNextOneIn) {
  // With 20 seconds an abandoned login cannot time out by itself within the 8 seconds allowed
  // further down, so a quick next login can only come from the server noticing the hang-up.
  auto server = start({"SHAREPOINT_LOGIN_TIMEOUT_SECS=20"});
  // Two sent together: the second opens its page only after the first is answered.
  steps("slow");
  auto login = [&] {
    auto r = server->request("POST", "/sharepoint/login", "", auth(*server));
    return std::pair{r, now_secs() * 1'000'000'000ull};
  };
  auto a = std::async(std::launch::async, login);
  // Gives the first login time to take its turn, so that b is the one that waits.
  std::this_thread::sleep_for(200ms);
  auto b = std::async(std::launch::async, [&] {
    auto r = server->request("POST", "/sharepoint/login", "", auth(*server));
    return r;
  });
  const auto first = a.get();
  const auto first_answered = std::chrono::steady_clock::now();
  const HttpReply second = b.get();
  EXPECT_EQ(first.first.status, 200u) << first.first.body;
  EXPECT_EQ(second.status, 200u) << second.body;
  // The slow browser sleeps one second. Had both browsers run side by side, the second answer
  // would follow about 200 ms after the first; 900 ms leaves a little slack for when the first
  // answer was noted.
  EXPECT_GE(std::chrono::steady_clock::now() - first_answered, 900ms);  // its own slow browser
  EXPECT_NE(first.first.body, second.body);
  // The script writes one line per start, so two newlines mean two browsers.
  EXPECT_EQ(count_of(read_file(dir / "starts"), "\n"), 2u);

  // A login whose browser never comes back, left by its client: the next one starts at once.
  fs::remove(dir / "starts");
  steps("none");
  // Written out by hand because it goes over raw sockets that the test closes before an answer
  // arrives.
  const std::string request =
      "POST /sharepoint/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
      server->server_nonce() + "\r\nContent-Length: 0\r\n\r\n";
  const int holder = connect_to(server->port());
  ASSERT_GE(holder, 0);
  // MSG_NOSIGNAL makes a closed connection an error result instead of a SIGPIPE that would kill
  // the test program.
  ASSERT_EQ(::send(holder, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Time for the holder's browser to start and exit, so that the login is now waiting for a
  // callback that will not come.
  std::this_thread::sleep_for(500ms);
  // One more waits in the queue and leaves too.
  const int queued = connect_to(server->port());
  ASSERT_EQ(::send(queued, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(300ms);
  ::close(queued);
  // The queued client leaves while the holder still has the turn, so the server has to drop a
  // login that has not begun as well as one that has.
  std::this_thread::sleep_for(200ms);
  ::close(holder);
  // Must come before the next login, or its browser would stay away as well.
  steps("");
  const auto started = std::chrono::steady_clock::now();
  const HttpReply next = server->request("POST", "/sharepoint/login", "", auth(*server));
  EXPECT_EQ(next.status, 200u) << next.body;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The holder's browser and the last one; the one that left the queue never opened a page.
  EXPECT_EQ(count_of(read_file(dir / "starts"), "\n"), 2u);
}

// An unusable address must switch the integration off without stopping the server: start() still
// expects it to become ready, but the SharePoint route answers 404.
TEST_F(SharePointServer, StartUpRefusesUnusableBases) {
  struct Case {
    const char* setting;
    const char* value;
  };
  for (const Case& c : {Case{"SHAREPOINT_GRAPH_BASE_URL", "http://graph.example/v1.0"},
                        Case{"SHAREPOINT_AUTHORITY", "not an address"},
                        Case{"SHAREPOINT_GRAPH_BASE_URL", "ftp://127.0.0.1/v1.0"}}) {
    SCOPED_TRACE(c.value);
    auto server = start({std::string(c.setting) + "=" + c.value});
    const HttpReply r = server->request("POST", "/sharepoint/get-me", "",
                                        auth(*server, {"x-sharepoint-access-token: good"}));
    EXPECT_EQ(r.status, 404u);
    const std::string err = server->stderr_text();
    // One error and no more, and it must name the setting at fault so that an operator knows what
    // to correct.
    EXPECT_EQ(count_of(err, "ERROR"), 1u);
    EXPECT_NE(err.find(c.setting), std::string::npos);
    EXPECT_EQ(err.find("sharepoint integration enabled"), std::string::npos);
  }
  // Without a client id the integration stays off with the warning.
  ServerProcess off({"--enable-sharepoint-integration"}, {"SHAREPOINT_CLIENT_ID="});
  ASSERT_TRUE(off.wait_ready());
  EXPECT_EQ(off.request("POST", "/sharepoint/login", "", auth(off)).status, 404u);
  EXPECT_NE(off.stderr_text().find(
                "SHAREPOINT_CLIENT_ID(_BUILD) is empty; sharepoint integration disabled"),
            std::string::npos);
}

}  // namespace
}  // namespace tavu_server::testing
