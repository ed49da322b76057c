// The /box routes in the real server against FakeBox: the sign-in with the fake browser, the
// guard in front of the family, and the routes' absence without the flag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace {

using cloud::box_client::testing::FakeBox;
using cloud::box_client::testing::FakeBoxApp;
using cloud::box_client::testing::FakeBoxOAuth;
using tavu_server::testing::HttpReply;
using tavu_server::testing::ServerProcess;

// The Box side of one test: the API fake, its OAuth fake and the file the fake browser reports to.
// Members are built in order, and redirect, oauth and report each use callback_port or something
// made from it, so the port must stay above them.
struct BoxServer {
  FakeBox box;
  // Asked for once and kept, because the redirect address, the OAuth app and the probes of the
  // listener must all name the same port.
  uint16_t callback_port = ServerProcess::free_port();
  std::string redirect = "http://127.0.0.1:" + std::to_string(callback_port) + "/callback";
  FakeBoxOAuth oauth{box, FakeBoxApp{"fake-client", "fake-secret", redirect}};
  // The process id and port in the name keep tests that run at the same time apart.
  std::filesystem::path report =
      std::filesystem::temp_directory_path() /
      ("tavu-box-e2e-browser-" + std::to_string(::getpid()) + "-" + std::to_string(callback_port));

  // Starts the fake before its addresses are read, then points the server's Box settings at the
  // fakes. Call it once for a rig, before the server process is made; tests may add or replace
  // entries in the returned list.
  std::vector<std::string> env() {
    box.start();
    return {"TAVU_BOX_DEFAULT_API_BASE=" + box.api_base(),
            "TAVU_BOX_DEFAULT_UPLOAD_BASE=" + box.upload_base(),
            "TAVU_BOX_TOKEN_URL=" + oauth.token_url(),
            "TAVU_BOX_AUTH_URL=" + oauth.authorize_url(),
            "TAVU_BOX_REDIRECT_URL=" + redirect,
            std::string("TAVU_BROWSER_COMMAND=") + FAKE_BROWSER,
            "FAKE_BROWSER_REPORT=" + report.string()};
  }
  // Removing a path that doesn't exist is no error, so tests in which no browser ran need nothing
  // special.
  ~BoxServer() { std::filesystem::remove(report); }
};

// Uses the nonce of this very server process; the tests here call it after wait_ready().
std::string auth(const ServerProcess& s) { return "Authorization: Bearer " + s.server_nonce(); }

// A connection to 127.0.0.1:port, or -1.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On success the caller owns the descriptor and must close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// A missing file reads as empty text, so a loop can poll for the report before the browser has
// written it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BoxE2e, SignInThenListWithTheTokensItGave) {
  BoxServer rig;
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());

  // The body plays no part in a sign-in: the client id and secret come from the headers.
  HttpReply r = server.request(
      "POST", "/box/get-access-token", "ignored",
      {auth(server), "x-box-client-id: fake-client", "x-box-client-secret: fake-secret"});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/json");
  // ordered_json keeps the order of the text, so the comparison below also pins the order of the
  // keys; plain json would sort them.
  const auto body = nlohmann::ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "access_token", "refresh_token",
                                            "expires_in_seconds", "message"}));
  ASSERT_EQ(body["status"], "success") << r.body;
  EXPECT_TRUE(body["message"].is_null());
  const std::string access = body["access_token"];
  EXPECT_FALSE(access.empty());
  EXPECT_TRUE(body["refresh_token"].is_string());
  EXPECT_EQ(rig.oauth.exchanges(), 1u);
  // A sign-in gives its tokens in the body alone, so these headers must be absent.
  for (const char* h : {"x-box-new-access-token", "x-box-new-refresh-token"}) {
    EXPECT_EQ(r.headers.count(h), 0u);
  }
  // The tokens never reach the server's log.
  const std::string err = server.stderr_text();
  EXPECT_EQ(err.find(access), std::string::npos);
  EXPECT_EQ(err.find(std::string(body["refresh_token"])), std::string::npos);
  EXPECT_EQ(err.find("fake-secret"), std::string::npos);

  // The file is put in folder "0", whose contents the root listing returns.
  rig.box.add_file("f1", "a.txt", "0", "abc");
  HttpReply list =
      server.request("GET", "/box/list-root-items", "",
                     {auth(server), "x-box-access-token: " + access, "x-box-client-id: fake-client",
                      "x-box-client-secret: fake-secret"});
  ASSERT_EQ(list.status, 200u);
  const auto items = nlohmann::json::parse(list.body);
  EXPECT_EQ(items["status"], "success") << list.body;
  ASSERT_EQ(items["items"].size(), 1u);
  EXPECT_EQ(items["items"][0]["id"], "f1");
  // The last request Box saw carries the token from the sign-in, not the server nonce that came in
  // the Authorization header.
  EXPECT_EQ(rig.box.requests().back().header("authorization").value_or(""), "Bearer " + access);
}

TEST(BoxE2e, SignInRefusalsAndTheGuard) {
  BoxServer rig;
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());

  // Missing secret: a 200 "error" reply and no browser.
  HttpReply r = server.request("POST", "/box/get-access-token", "",
                               {auth(server), "x-box-client-id: fake-client"});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            R"({"status":"error","access_token":"","refresh_token":null,"expires_in_seconds":null,)"
            R"("message":"Missing X-Box-Client-Id / X-Box-Client-Secret headers"})");
  // With no report file, the browser was never started.
  EXPECT_FALSE(std::filesystem::exists(rig.report));

  // A refused code exchange is a 200 "error" reply too.
  HttpReply wrong = server.request(
      "POST", "/box/get-access-token", "",
      {auth(server), "x-box-client-id: fake-client", "x-box-client-secret: not-the-secret"});
  EXPECT_EQ(wrong.status, 200u);
  const auto w = nlohmann::json::parse(wrong.body);
  EXPECT_EQ(w["status"], "error");
  // rfind(text, 0) == 0 is a prefix test: the rest of the message comes from the failed exchange
  // and isn't pinned here.
  EXPECT_EQ(std::string(w["message"]).rfind("Failed to get access token: ", 0), 0u) << wrong.body;

  // A 405 and not a 404 shows that the paths exist for another method. The nonce is sent so that
  // the guard doesn't answer first.
  EXPECT_EQ(server.request("GET", "/box/get-access-token", "", {auth(server)}).status, 405u);
  EXPECT_EQ(server.request("GET", "/box/search", "", {auth(server)}).status, 405u);
  EXPECT_EQ(server.request("POST", "/box/files/f1", "", {auth(server)}).status, 405u);

  // The Box token where the nonce belongs: the guard refuses it before any handler.
  HttpReply guarded =
      server.request("GET", "/box/list-root-items", "",
                     {"Authorization: Bearer box-token", "x-box-client-id: fake-client",
                      "x-box-client-secret: fake-secret"});
  EXPECT_EQ(guarded.status, 401u);
  EXPECT_EQ(guarded.body, "unauthorized");
  // The earlier sign-ins need not have left a request here, so empty() is tested before back(),
  // which needs an element.
  EXPECT_TRUE(rig.box.requests().empty() ||
              rig.box.requests().back().header("authorization") != "Bearer box-token");

  // The nonce alone, without x-box-access-token: the plain 401 of missing credentials.
  HttpReply missing = server.request(
      "GET", "/box/list-root-items", "",
      {auth(server), "x-box-client-id: fake-client", "x-box-client-secret: fake-secret"});
  // The guard's refusal is a 401 too, so the body tells them apart: the guard says "unauthorized",
  // the route names the headers it needs.
  EXPECT_EQ(missing.status, 401u);
  EXPECT_EQ(missing.body,
            "Missing required headers: X-Box-Access-Token, X-Box-Client-Id, and "
            "X-Box-Client-Secret are all required");
}

// A redirect address on every interface: said at start-up, and each sign-in is refused before
// anything listens or a browser opens.
TEST(BoxE2e, ANonLoopbackRedirectIsRefusedAndSaidAtStartUp) {
  BoxServer rig;
  auto env = rig.env();
  const std::string open = "http://0.0.0.0:" + std::to_string(rig.callback_port) + "/callback";
  // Only the server's setting changes; the OAuth fake keeps the loopback address.
  for (auto& e : env) {
    if (e.rfind("TAVU_BOX_REDIRECT_URL=", 0) == 0) e = "TAVU_BOX_REDIRECT_URL=" + open;
  }
  ServerProcess server({"--enable-box-integration"}, env);
  ASSERT_TRUE(server.wait_ready());
  const std::string refusal =
      "redirect_url must be a loopback address (127.0.0.1, [::1] or localhost)";
  // Read before any sign-in request is made, so the text can only come from start-up.
  EXPECT_NE(server.stderr_text().find(
                "Box sign-in will refuse TAVU_BOX_REDIRECT_URL: oauth error: " + refusal),
            std::string::npos)
      << server.stderr_text();

  HttpReply r = server.request(
      "POST", "/box/get-access-token", "",
      {auth(server), "x-box-client-id: fake-client", "x-box-client-secret: fake-secret"});
  EXPECT_EQ(r.status, 200u);
  const auto body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["status"], "error");
  EXPECT_NE(std::string(body["message"]).find(refusal), std::string::npos) << r.body;
  EXPECT_FALSE(std::filesystem::exists(rig.report));
  EXPECT_EQ(connect_to(rig.callback_port), -1);
}

// The browser comes back with a forged state, so the sign-in keeps waiting; its client leaves.
TEST(BoxE2e, SignInWhoseClientLeftFreesTheCallbackPort) {
  using namespace std::chrono_literals;
  BoxServer rig;
  std::vector<std::string> env = rig.env();
  env.push_back("FAKE_BROWSER_STEPS=state=forged");
  ServerProcess server({"--enable-box-integration"}, env);
  ASSERT_TRUE(server.wait_ready());
  const int client = connect_to(server.port());
  ASSERT_GE(client, 0);
  // Written by hand on a raw socket, so the test can close the connection while the reply is still
  // pending. Content-Length: 0 ends the request at once.
  const std::string request = "POST /box/get-access-token HTTP/1.1\r\nHost: x\r\n" + auth(server) +
                              "\r\nx-box-client-id: fake-client\r\nx-box-client-secret: "
                              "fake-secret\r\nContent-Length: 0\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE that would kill the
  // test program.
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Waits up to 500 times 10 ms, or 5 seconds, for the browser to finish; the expectation after
  // the loop decides whether it got there.
  for (int i = 0; i < 500 && read_file(rig.report).find("done\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(read_file(rig.report).find("400 CSRF token mismatch"), std::string::npos);
  // The callback was answered 400, yet the flow goes on, so its port must still accept a
  // connection.
  const int probe = connect_to(rig.callback_port);
  EXPECT_GE(probe, 0);  // still waiting
  if (probe >= 0) ::close(probe);
  ::close(client);
  int free_after = -1;
  // Polls for about 3 seconds until a connection is refused. free_after keeps the round in which
  // that happened and stays -1 if it never did, so 0 is a good result too: the port was free at
  // once.
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(rig.callback_port);
    if (fd < 0) {
      free_after = i;
      break;
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(free_after, 0) << "the listener outlived its client";
  // The server must still answer other requests after the abandoned sign-in.
  EXPECT_EQ(server.request("GET", "/box/get-access-token", "", {auth(server)}).status, 405u);
}

// Box answers folder 7's pages one after another, each with one item and a new marker, after
// `delay`; `pages` counts them.
void serve_pages_of_one_item(BoxServer& rig, std::atomic<size_t>& pages,
                             std::chrono::milliseconds delay) {
  rig.box.script(
      "GET", "/2.0/folders/7/items", [&pages, delay](const http::testing::RecordedRequest&) {
        // The increment gives the new count, so the first page holds id f1 and marker m1, the
        // second f2 and m2. Every page has a marker, so the listing never comes to an end by
        // itself.
        const size_t n = ++pages;
        http::testing::Reply r = http::testing::Reply::json(
            R"({"entries":[{"type":"file","id":"f)" + std::to_string(n) +
            R"(","name":"x"}],"limit":100,"next_marker":"m)" + std::to_string(n) + "\"}");
        // Holds the reply back, which sets how many pages fit in a given time.
        r.head_delay = delay;
        return r;
      });
}

// The client leaves.
TEST(BoxE2e, ListingStopsWhenItsClientLeaves) {
  using namespace std::chrono_literals;
  BoxServer rig;
  std::atomic<size_t> pages{0};
  serve_pages_of_one_item(rig, pages, 10ms);
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());
  const int client = connect_to(server.port());
  ASSERT_GE(client, 0);
  const std::string request =
      "GET /box/list-folder-items/7 HTTP/1.1\r\nHost: x\r\n" + auth(server) +
      "\r\nx-box-access-token: t\r\nx-box-client-id: fake-client\r\nx-box-client-secret: "
      "fake-secret\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Five pages, waited for up to 5 seconds, show that the listing is under way before the client
  // leaves. At 10 ms a page, 501 pages would take about 5 seconds, so it is far from done.
  for (int i = 0; i < 500 && pages < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(pages.load(), 5u);
  ::close(client);
  // Leaves time for the server to notice the closed connection and for a page in flight to end;
  // only then is the count taken.
  std::this_thread::sleep_for(300ms);
  const size_t after_leaving = pages;
  // At 10 ms a page, a listing still running would add dozens of pages in this half second.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pages.load(), after_leaving);
}

// The listing ends with the route's error at the page where full pages of the route's size would
// have passed the entry cap.
TEST(BoxE2e, AListingOfOneItemAPageEndsWhereFullPagesWould) {
  BoxServer rig;
  std::atomic<size_t> pages{0};
  serve_pages_of_one_item(rig, pages, std::chrono::milliseconds(0));
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());
  const HttpReply r =
      server.request("GET", "/box/list-folder-items/7", "",
                     {auth(server), "x-box-access-token: t", "x-box-client-id: fake-client",
                      "x-box-client-secret: fake-secret"});
  EXPECT_EQ(r.status, 200u);
  // The listing fails as a whole: items is empty and doesn't hold the entries already read.
  EXPECT_EQ(r.body,
            R"({"status":"error","items":[],"message":"Failed to list folder items: invalid )"
            R"(response: folder listing goes on past 501 pages"})");
  // The route asks for 100 entries a page, so 500 full pages hold 50,000 and the 501st brings that
  // to 50,100. Here 501 pages bring just 501 entries, so the limit goes by pages and not by
  // entries received.
  EXPECT_EQ(pages.load(), 501u);
}

// Pages that each come in 50 ms, for 501 pages: the listing as a whole ends at the outbound
// deadline (made one second here) with the route's error.
TEST(BoxE2e, ASlowListingEndsAtTheDeadline) {
  using namespace std::chrono_literals;
  BoxServer rig;
  std::atomic<size_t> pages{0};
  serve_pages_of_one_item(rig, pages, 50ms);
  std::vector<std::string> env = rig.env();
  // 501 pages of 50 ms would take about 25 seconds, so with this setting the deadline ends the
  // listing long before the page limit does.
  env.push_back("TAVU_OUTBOUND_DEADLINE_SECS=1");
  ServerProcess server({"--enable-box-integration"}, env);
  ASSERT_TRUE(server.wait_ready());
  const auto began = std::chrono::steady_clock::now();
  const HttpReply r =
      server.request("GET", "/box/list-folder-items/7", "",
                     {auth(server), "x-box-access-token: t", "x-box-client-id: fake-client",
                      "x-box-client-secret: fake-secret"});
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            R"({"status":"error","items":[],"message":"Failed to list folder items: http error: )"
            R"(folder listing not done within 1000 ms"})");
  // The lower bound rules out an earlier failure of another kind. The upper one shows that the
  // deadline covers the whole listing: applied to each page, it would never strike, since a page
  // takes only 50 ms.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2s);
  // 1000 ms at 50 ms a page make 20 pages, and one more may be in flight when time runs out.
  EXPECT_LE(pages.load(), 21u);
}

// Box answers a byte every 200 ms for a minute: the call ends at the outbound deadline (made one
// second here) with the route's error, and a client that leaves takes the call to Box with it.
TEST(BoxE2e, ATricklingAnswerEndsAtTheDeadlineAndWithItsClient) {
  using namespace std::chrono_literals;
  BoxServer rig;
  rig.box.script("GET", "/2.0/files/f1", [](const http::testing::RecordedRequest&) {
    // 302 bytes at one every 200 ms take about 60 seconds. Leading spaces are legal in JSON, so
    // the answer is slow but not malformed.
    http::testing::Reply r = http::testing::Reply::json(std::string(300, ' ') + "{}");
    r.slow_piece = 1;
    r.slow_gap = 200ms;
    return r;
  });
  std::vector<std::string> env = rig.env();
  env.push_back("TAVU_OUTBOUND_DEADLINE_SECS=1");
  ServerProcess server({"--enable-box-integration"}, env);
  ASSERT_TRUE(server.wait_ready());
  auto& peer = rig.box.api_peer();
  // The two callbacks let the helper watch the fake's side: how many requests have arrived and how
  // many connections are open.
  const auto bound = tavu_server::testing::time_peer_bound(
      "Box", server, "GET", "/box/files/f1", "",
      {auth(server), "x-box-access-token: t", "x-box-client-id: fake-client",
       "x-box-client-secret: fake-secret"},
      [&] { return peer.requests().size(); }, [&] { return peer.open_connections(); });
  EXPECT_NE(bound.reply.body.find("no answer within 1000 ms"), std::string::npos)
      << bound.reply.body;
  // The reply comes after the one-second deadline but far ahead of the minute the body needs, so
  // arriving bytes don't put the deadline off.
  EXPECT_GE(bound.answered, 1s);
  EXPECT_LT(bound.answered, 3s);
  EXPECT_LT(bound.peer_closed, 1s);
}

TEST(BoxE2e, UploadThenDownloadThroughTheServer) {
  BoxServer rig;
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());
  const std::vector<std::string> h = {
      auth(server), "x-box-access-token: t", "x-box-client-id: fake-client",
      "x-box-client-secret: fake-secret", "content-type: application/json"};
  // "AAH/" stands for the values 0, 0, 7 and 63, which pack into the bytes 00 01 ff: a zero byte
  // and a non-ASCII byte, which text handling would spoil.
  HttpReply up = server.request("POST", "/box/upload",
                                R"({"folder_id":"0","file_name":"a.bin","content":"AAH/"})", h);
  ASSERT_EQ(up.status, 200u);
  const auto body = nlohmann::json::parse(up.body);
  ASSERT_EQ(body["status"], "success") << up.body;
  const std::string id = body["file_id"];
  HttpReply down = server.request("GET", "/box/download-file/" + id, "", h);
  EXPECT_EQ(down.status, 200u);
  EXPECT_EQ(down.headers["content-type"], "application/octet-stream");
  // The length is given because the first byte is zero and would end a C string.
  EXPECT_EQ(down.body, std::string("\x00\x01\xff", 3));

  // ".." as an id would name another Box endpoint: refused before anything is sent.
  const size_t sent = rig.box.requests().size();
  HttpReply dots = server.request("GET", "/box/files/..", "", h);
  ASSERT_EQ(dots.status, 200u);
  const auto refused = nlohmann::json::parse(dots.body);
  EXPECT_EQ(refused["status"], "error");
  EXPECT_NE(std::string(refused["message"]).find("path segment"), std::string::npos) << dots.body;
  // No new request reached Box, so the refusal came from the server itself.
  EXPECT_EQ(rig.box.requests().size(), sent);
}

// The upload body is read as it arrives: plain base64 is decoded on the way, anything else
// (escapes, members around it, faults) is answered as the whole reader answers it.
TEST(BoxE2e, UploadBodiesOfEachShape) {
  BoxServer rig;
  ServerProcess server({"--enable-box-integration"}, rig.env());
  ASSERT_TRUE(server.wait_ready());
  const std::vector<std::string> h = {
      auth(server), "x-box-access-token: t", "x-box-client-id: fake-client",
      "x-box-client-secret: fake-secret", "content-type: application/json"};
  std::string big_text;
  // This makes 800,000 characters of base64, which decode to 600,000 bytes.
  for (int i = 0; i < 200'000; ++i) big_text += "QUJD";  // "ABC" 200,000 times
  // In "escaped slash", \/ is JSON for a plain slash, so the bytes are those of "plain". In
  // "nested content key" only the outer member counts, as "!!" is no base64. In "bad symbol", "*"
  // is ASCII 42 and stands at offset 2. In "bad padding", H is 000111 and one "=" leaves its last
  // two bits unused; they are not zero, so the text is refused.
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    std::string content_or_reply;  // the stored content, or a part of the reply
  } cases[] = {
      {"plain", R"({"folder_id":"0","file_name":"a.bin","content":"AAH/"})", 200,
       std::string("\x00\x01\xff", 3)},
      {"content first, spaces", R"({ "content" : "aGk=" , "file_name":"b.bin","folder_id":"0"})",
       200, "hi"},
      {"escaped slash", R"({"folder_id":"0","file_name":"c.bin","content":"AAH\/"})", 200,
       std::string("\x00\x01\xff", 3)},
      {"nested content key",
       R"({"x":{"content":"!!"},"folder_id":"0","file_name":"d.bin","content":"aGk="})", 200, "hi"},
      {"large", R"({"folder_id":"0","file_name":"e.bin","content":")" + big_text + "\"}", 200, ""},
      {"bad symbol", R"({"folder_id":"0","file_name":"f.bin","content":"AA*/"})", 400,
       "Invalid base64 content: Invalid symbol 42, offset 2."},
      {"bad padding", R"({"folder_id":"0","file_name":"g.bin","content":"AAH="})", 400,
       "Invalid base64 content: "},
      {"no content", R"({"folder_id":"0","file_name":"h.bin"})", 422, "missing field `content`"},
      {"cut short", R"({"folder_id":"0","file_name":"i.bin","content":"AAH/)", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply up = server.request("POST", "/box/upload", c.body, h);
    ASSERT_EQ(up.status, c.status) << up.body;
    if (c.status != 200) {
      EXPECT_NE(up.body.find(c.content_or_reply), std::string::npos) << up.body;
      // A refused upload has no file_id to look up, so the row ends with the check of the reply.
      continue;
    }
    const auto reply = nlohmann::json::parse(up.body);
    ASSERT_EQ(reply["status"], "success") << up.body;
    const auto stored = rig.box.file_content(std::string(reply["file_id"]));
    // Stops the test on an empty result, which the lines below would dereference.
    ASSERT_TRUE(stored);
    // Checked by size and first bytes, since its row holds no content to compare with.
    if (std::string(c.name) == "large") {
      EXPECT_EQ(stored->size(), 600'000u);
      EXPECT_EQ(stored->substr(0, 6), "ABCABC");
    } else {
      EXPECT_EQ(*stored, c.content_or_reply);
    }
  }
  // Nothing of the spooled bodies is left behind.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // Matches on this server's process id, so files of other runs don't count. The server is still
    // running, so its files must be gone once the requests are over and not just at exit.
    EXPECT_EQ(
        entry.path().filename().string().find("tavu-box-upload-" + std::to_string(server.pid())),
        std::string::npos)
        << entry.path();
  }
}

TEST(BoxE2e, WithoutTheFlagNoBoxRouteExists) {
  BoxServer rig;
  ServerProcess server({}, rig.env());
  ASSERT_TRUE(server.wait_ready());
  // Sent with the right nonce, so the answer isn't the guard's: a 404 means that the path has no
  // route at all. With the flag, the same listing request gets past routing.
  EXPECT_EQ(server.request("GET", "/box/list-root-items", "", {auth(server)}).status, 404u);
  EXPECT_EQ(server.request("POST", "/box/get-access-token", "", {auth(server)}).status, 404u);
}

}  // namespace
