// The streamed SharePoint uploads through the real binary against the fake Graph: sessions that
// restart, stall or fail, bodies refused before they are read, chunked bodies spooled to a
// temporary file, clients that break off, and the memory an upload takes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;
using http::testing::RecordedRequest;
using http::testing::Reply;
using sharepoint::testing::FakeGraph;

// Test bytes that depend on their position. Steps of 7 through 26 letters give a, h, o and so on,
// and i / 251 shifts the pattern at each block: byte 251 is q where the plain step would give p.
// The text repeats only every 6526 bytes (251 * 26), so a range sent from a wrong offset shows up
// unless it is off by a multiple of that.
std::string body_of(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return b;
}

// Frames the body in HTTP chunks with hexadecimal sizes; a piece of 700001 bytes is announced as
// "aae61". The closing zero-size chunk is left out on purpose of the callers: one that wants a
// complete body appends "0\r\n\r\n", the others leave the server waiting for more. The piece size
// must not be 0, or the loop would not advance.
std::string chunked(std::string_view body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t n = std::min(piece, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body.substr(at, n));
    out += "\r\n";
  }
  return out;
}

// A raw connection to the server, for bodies sent in part, chunked or not at all.
class Raw {
 public:
  explicit Raw(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, which turns send into a no-op and makes read_all return
    // an empty string, so the test fails on its expectations.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  ~Raw() { close(); }
  void send(std::string_view bytes) {
    for (size_t done = 0; fd_ >= 0 && done < bytes.size();) {
      // The server may refuse and close while a body is still being sent. MSG_NOSIGNAL turns that
      // into an error return instead of a SIGPIPE that would end the test process, and send then
      // stops quietly.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Everything until the server closes, or what came within `timeout`.
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buf[8192];
    while (fd_ >= 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      // Short waits of 50 ms let the loop look at its deadline even when no byte arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Without a line end, find gives npos and the whole text comes back, so a broken answer appears in
// full in the failure message.
std::string status_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
std::string body_after_head(const std::string& raw) {
  const size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Checks every 20 ms and looks at the condition before the clock, so a condition that turns true
// during the last sleep still counts.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool holds_upload_spool(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("tavu-upload-", 0) == 0) return true;
  }
  return false;
}

// Each test gets its own server process, fake Graph and temporary folder. The server is pointed at
// the fake through its environment, and its TMPDIR is the test's folder, so spool files can be
// watched from outside.
class StreamedUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = scratch_folder("tavu-sharepoint-upload-test",
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--enable-sharepoint-integration"},
        std::vector<std::string>{
            "SHAREPOINT_CLIENT_ID=cid", "SHAREPOINT_GRAPH_BASE_URL=" + graph_.base_url(),
            "SHAREPOINT_AUTHORITY=http://127.0.0.1:1", "TMPDIR=" + tmp_.string()});
    ASSERT_TRUE(server_->wait_ready()) << server_->stderr_text();
    // The order matters: head takes the bearer line from index 0 and the SharePoint token from
    // index 1.
    headers_ = {"Authorization: Bearer " + server_->server_nonce(),
                "x-sharepoint-access-token: good"};
  }
  void TearDown() override {
    // The server goes first, since the folder removed next is the one it writes its temporary
    // files to.
    server_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // An upload address on the API port whose PUTs get `answers` in order (the last one again
  // after that); the next createUploadSession names it.
  std::string scripted_session(const std::string& name, std::vector<Reply> answers) {
    const std::string path = "/v1.0/" + name;
    // The counter is shared, so copies of the handler continue one sequence, and atomic, so it may
    // be called from other threads. With three answers the fifth PUT gets index min(4, 2) = 2, the
    // last one. The list must not be empty, or size() - 1 wraps and the index is out of range.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    graph_.on("PUT", path, [answers, next](const RecordedRequest&) {
      return answers[std::min(next->fetch_add(1), answers.size() - 1)];
    });
    graph_.on("DELETE", path, [](const RecordedRequest&) { return Reply::text("", 204); });
    graph_.script(Reply::json(R"({"uploadUrl":")" + graph_.base_url() + "/" + name + R"("})"));
    return path;
  }
  std::vector<RecordedRequest> sent_to(const std::string& path, const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : graph_.api_requests()) {
      if (r.path == path && r.method == method) out.push_back(r);
    }
    return out;
  }
  // Builds a request head up to and including the blank line. The framing text must end each of
  // its lines with "\r\n" itself. "Connection: close" makes the server end the connection after
  // its answer, which lets read_all return before its timeout.
  std::string head(const std::string& target, const std::string& framing, bool token = true) const {
    std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    headers_[0] + "\r\n";
    if (token) h += headers_[1] + "\r\n";
    return h + framing + "\r\n";
  }

  FakeGraph graph_;
  fs::path tmp_;
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::string> headers_;
};

const std::string kUpload = "/sharepoint/upload-file?siteId=s1&parentId=p1&fileName=big.bin";
const std::string kVersion = "/sharepoint/upload-file-version?siteId=s1&fileId=f1";

Reply progress(const std::string& ranges_json) { return Reply::json(ranges_json, 202); }

TEST_F(StreamedUploads, SessionsFollowGraphsStartsAndAreDeletedWhenTheyFail) {
  const std::string item = FakeGraph::item("up1", "big.bin");
  const std::string kDone = R"({"id":"up1",)";
  struct Case {
    const char* name;
    size_t size;
    std::vector<Reply> answers;
    // The Content-Range values expected on the PUTs, in order; a missing, additional or repeated
    // PUT fails the comparison.
    std::vector<std::string> ranges;
    unsigned status;
    std::string reply;  // its beginning
    bool deleted;
  };
  // Both ends are inclusive, as in Content-Range: the first 10 MiB of 25000000 bytes are
  // 0-10485759.
  const auto R = [](uint64_t a, uint64_t b, uint64_t t) {
    return "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(t);
  };
  // Answers with no usable start offset: field missing, list empty, no number, no start, no dash,
  // leading blank. The upload is expected to carry on right after the last byte it sent.
  const std::string unread_after_first[] = {R"({})",
                                            R"({"nextExpectedRanges":[]})",
                                            R"({"nextExpectedRanges":["abc-"]})",
                                            R"({"nextExpectedRanges":["-100"]})",
                                            R"({"nextExpectedRanges":["100"]})",
                                            R"({"nextExpectedRanges":[" 5-"]})"};
  std::vector<Case> cases = {
      {"restart",
       25'000'000,
       {progress(R"({"nextExpectedRanges":["5000000-"]})"),
        progress(R"({"nextExpectedRanges":["15485760-25000000"]})"), Reply::json(item, 201)},
       {R(0, 10485759, 25000000), R(5000000, 15485759, 25000000), R(15485760, 24999999, 25000000)},
       201,
       kDone,
       false},
      {"early",
       25'000'000,
       {Reply::json(item, 200)},
       {R(0, 10485759, 25000000)},
       201,
       kDone,
       false},
      {"last202",
       4'194'305,
       {progress(R"({"nextExpectedRanges":[]})")},
       {R(0, 4194304, 4194305)},
       502,
       R"({"status":"error","code":null,"message":"upload completed without final DriveItem"})",
       true},
      {"conflict",
       25'000'000,
       {Reply::json(FakeGraph::error_body("nameAlreadyExists", "taken"), 409)},
       {R(0, 10485759, 25000000)},
       409,
       R"({"status":"error","code":"nameAlreadyExists",)",
       true},
      {"released",
       25'000'000,
       {progress(R"({"nextExpectedRanges":["10485760-"]})"),
        progress(R"({"nextExpectedRanges":["0-"]})")},
       {R(0, 10485759, 25000000), R(10485760, 20971519, 25000000)},
       502,
       R"({"status":"error","code":null,"message":"upload session asked for bytes already released"})",
       true},
  };
  for (const std::string& answer : unread_after_first) {
    cases.push_back({"unreadable",
                     10'485'761,
                     {progress(answer), Reply::json(item, 201)},
                     {R(0, 10485759, 10485761), R(10485760, 10485760, 10485761)},
                     201,
                     kDone,
                     false});
  }
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(index));
    // Every case has its own session path, because the fake keeps the requests of all cases and
    // sent_to tells them apart by path.
    const std::string path = scripted_session("session" + std::to_string(index++), c.answers);
    const std::string body = body_of(c.size);
    const HttpReply r = server_->request("POST", kUpload, body, headers_);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.substr(0, c.reply.size()), c.reply);
    const auto puts = sent_to(path, "PUT");
    std::vector<std::string> ranges;
    for (const auto& put : puts) ranges.emplace_back(put.header("Content-Range").value_or(""));
    EXPECT_EQ(ranges, c.ranges);
    // Each PUT carries exactly the bytes its range names, a restart included.
    for (const auto& put : puts) {
      const std::string range(put.header("Content-Range").value_or("bytes 0-0/0"));
      const uint64_t from = std::stoull(range.substr(6));
      // Compared inside EXPECT_TRUE so that a mismatch prints the range and not megabytes of body.
      EXPECT_TRUE(put.body == body.substr(from, put.body.size())) << range;
      // The upload address is used without credentials; the access token must not travel to it.
      EXPECT_FALSE(put.header("authorization"));
    }
    EXPECT_EQ(sent_to(path, "DELETE").size(), c.deleted ? 1u : 0u);
  }
  // The session names all begin with "session", so this catches any upload address that reaches
  // the server's log.
  EXPECT_EQ(server_->stderr_text().find("/session"), std::string::npos);
}

TEST_F(StreamedUploads, BodiesRefusedBeforeTheyAreRead) {
  // The token step's 401 comes before the body: no "100 Continue", the connection closes.
  Raw no_token(server_->port());
  // The body is announced but never sent, so a server that tried to read it first would not answer
  // in time.
  no_token.send(head(kUpload, "Expect: 100-continue\r\nContent-Length: 20000000\r\n", false));
  const std::string refused = no_token.read_all();
  EXPECT_EQ(status_of(refused), "HTTP/1.1 401 Unauthorized") << refused;
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos);

  // A version announced above 4 MiB: 413 unread; a chunked one stops one byte past the limit.
  Raw announced(server_->port());
  announced.send(head(kVersion, "Expect: 100-continue\r\nContent-Length: 5000000\r\n"));
  const std::string big = announced.read_all();
  EXPECT_EQ(status_of(big), "HTTP/1.1 413 Payload Too Large") << big;
  EXPECT_EQ(big.find("100 Continue"), std::string::npos);
  EXPECT_EQ(
      body_after_head(big),
      R"({"status":"error","code":"uploadTooLarge","message":"5000000 bytes exceeds max 4194304"})");
  Raw chunked_version(server_->port());
  chunked_version.send(head(kVersion, "Transfer-Encoding: chunked\r\n"));
  // Four chunks of 1 MiB make exactly 4194304 bytes and the fifth crosses the limit. The message
  // then names 4194305, the count at which reading stopped, since a chunked body has no announced
  // length.
  chunked_version.send(chunked(body_of(5'000'000), 1 << 20));
  const std::string big_chunked = chunked_version.read_all();
  EXPECT_EQ(
      body_after_head(big_chunked),
      R"({"status":"error","code":"uploadTooLarge","message":"4194305 bytes exceeds max 4194304"})");
  // None of the three refusals may have caused a call to Graph.
  EXPECT_TRUE(graph_.api_requests().empty());
}

TEST_F(StreamedUploads, ChunkedBodiesAreSpooledAndBrokenOffUploadsLeaveNothing) {
  const std::string item = FakeGraph::item("up1", "big.bin");
  // 12 MB chunked: spooled, then two ranges of the known total; the spool is gone after.
  const std::string body = body_of(12'000'000);
  const std::string url = graph_.open_upload_session(body.size(), item);
  graph_.script(Reply::json(R"({"uploadUrl":")" + url + R"("})"));
  Raw spooled(server_->port());
  spooled.send(head(kUpload, "Transfer-Encoding: chunked\r\n"));
  // The body goes out as 17 chunks of 700001 bytes and one of 99983, then the closing chunk. Its
  // length is known only once it has all arrived, yet each Content-Range below has to name the
  // total, 12000000.
  spooled.send(chunked(body, 700'001) + "0\r\n\r\n");
  const std::string stored = spooled.read_all();
  EXPECT_EQ(status_of(stored), "HTTP/1.1 201 Created") << stored.substr(0, 400);
  std::vector<std::string> ranges;
  for (const auto& put : graph_.upload_requests())
    ranges.emplace_back(put.header("Content-Range").value_or(""));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-10485759/12000000",
                                              "bytes 10485760-11999999/12000000"}));
  EXPECT_EQ(graph_.upload_received(url), body.size());
  // Only the first MiB is compared byte by byte; the count above covers the length of the rest.
  EXPECT_EQ(graph_.upload_bytes(url), body.substr(0, 1 << 20));
  EXPECT_FALSE(holds_upload_spool(tmp_));

  // A client that stops mid-body: the session is deleted; a spool is removed.
  const std::string stopped_url = graph_.open_upload_session(25'000'000, item);
  graph_.script(Reply::json(R"({"uploadUrl":")" + stopped_url + R"("})"));
  {
    Raw stops(server_->port());
    stops.send(head(kUpload, "Content-Length: 25000000\r\n"));
    // The end of this block closes the socket with 10000000 announced bytes still missing.
    stops.send(body_of(15'000'000));
  }
  const std::string session_path = stopped_url.substr(0, stopped_url.find('?'));
  // The DELETE comes some time after the disconnect, hence the polling. One that carries an
  // authorization header gives false on each look, so the test then fails by timeout.
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : graph_.upload_requests()) {
      if (r.method == "DELETE" && session_path.ends_with(r.path)) return !r.header("authorization");
    }
    return false;
  }));
  // Taken after the DELETE was seen, so late requests from the previous upload do not disturb the
  // comparison at the end.
  const size_t api_before = graph_.api_requests().size();
  {
    Raw stops(server_->port());
    stops.send(head(kUpload, "Transfer-Encoding: chunked\r\n"));
    stops.send(chunked(body_of(6'000'000), 1 << 20));
    // Must be checked while the connection is open: without a closing chunk the server is still
    // waiting for data, and the spool has to exist before its removal can prove anything.
    EXPECT_TRUE(eventually([&] { return holds_upload_spool(tmp_); }));
  }
  EXPECT_TRUE(eventually([&] { return !holds_upload_spool(tmp_); }));
  EXPECT_EQ(graph_.api_requests().size(), api_before);  // no session was opened
}

// /proc/<pid>/status figures in bytes.
uint64_t status_bytes(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Bounds the rise of the server's peak resident memory during one upload. The 60 MB body and the
// fake Graph live in the test process, so they do not count towards it.
TEST_F(StreamedUploads, ASixtyMegabyteUploadTakesFarLessMemoryThanTheFile) {
  const std::string body = body_of(60'000'000);
  const std::string url =
      graph_.open_upload_session(body.size(), FakeGraph::item("up1", "big.bin"));
  graph_.script(Reply::json(R"({"uploadUrl":")" + url + R"("})"));
  const pid_t pid = server_->pid();
  // The temporary stream closes at the end of the statement, so the write has reached the kernel
  // before the baseline is read.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // resets the peak
  const uint64_t before = status_bytes(pid, "VmRSS:");
  const HttpReply r = server_->request("POST", kUpload, body, headers_);
  ASSERT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(graph_.upload_received(url), body.size());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed chunks resident
  // The peak is compared with the resident size before the upload; 40 MB of growth is allowed for
  // a 60 MB file, so holding the whole body in memory would fail.
  const uint64_t growth = status_bytes(pid, "VmHWM:") - before;
  EXPECT_LE(growth, 40'000'000u) << "peak resident growth " << growth;
#else
  (void)before;
#endif
}

}  // namespace
}  // namespace tavu_server::testing
