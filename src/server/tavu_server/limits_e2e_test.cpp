// The real binary against hostile clients: bodies that announce more than they bring, bodies sent
// without the nonce, connections that idle or stall, and a process out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

using Clock = std::chrono::steady_clock;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A raw loopback connection whose reads give up after a time.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }

  bool send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until `until` has arrived `times` times, the server closes, or `timeout_ms` passed.
  std::string read_until(const std::string& until, int timeout_ms = 15000, size_t times = 1) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (count(got_, until) < times && !closed_ && Clock::now() < deadline) read_some(deadline);
    return got_;
  }
  // Waits until the server has read all this connection sent: nothing left in this socket's send
  // queue nor in the receive queue of the server's end (/proc/net/tcp). False after `timeout_ms`.
  bool read_by_server(uint16_t server_port, int timeout_ms = 15000) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    const unsigned own = ntohs(local.sin_port);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      std::ifstream table("/proc/net/tcp");
      std::string line;
      std::getline(table, line);  // the column names
      unsigned long queued = 0;
      bool seen = false;
      while (std::getline(table, line)) {
        unsigned from = 0, to = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %*x %lx:%lx", &from, &to, &tx, &rx) !=
            4) {
          continue;
        }
        if (from == own && to == server_port) queued += tx, seen = true;
        if (from == server_port && to == own) queued += rx;
      }
      if (seen && queued == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Whether the server closes the connection within `timeout_ms`.
  bool closed_within(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_ && Clock::now() < deadline) read_some(deadline);
    return closed_;
  }

 private:
  void read_some(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return;
    char buf[8192];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    got_.append(buf, static_cast<size_t>(n));
  }
  int fd_ = -1;
  bool closed_ = false;
  std::string got_;
};

constexpr auto kHealthOk = R"({"ok":true})";

std::string head(const std::string& path, const std::vector<std::string>& headers) {
  std::string out = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "\r\n";
}

// Peak resident memory of a process, in bytes.
size_t peak_resident(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(BodyLimits, AnnouncedLengthIsNeverReservedAndTheCapAnswers413) {
  // A cap above the announced length: the body must grow as it arrives, not be reserved.
  ServerProcess server({}, {"TAVU_SERVER_MAX_BODY_BYTES=2000000000000"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  for (const std::string path : {"/health", "/lint/check"}) {
    RawConnection c(server.port());
    ASSERT_TRUE(c.send(head(path, {auth, "Content-Length: 1000000000000"}) + "abc"));
  }  // the clients leave with three bytes sent
  EXPECT_EQ(server.request("POST", "/health").body, kHealthOk) << server.stderr_text();

  ServerProcess capped({}, {"TAVU_SERVER_MAX_BODY_BYTES=4096"});
  ASSERT_TRUE(capped.wait_ready()) << capped.stderr_text();
  const std::vector<std::string> headers = {"Authorization: Bearer " + capped.server_nonce(),
                                            "Content-Type: application/json"};
  const struct {
    std::string name;
    std::string request;
  } over[] = {
      {"announced",
       head("/lint/check", {headers[0], headers[1], "Content-Length: 1000000000000"}) + "abc"},
      {"chunked", head("/lint/check", {headers[0], headers[1], "Transfer-Encoding: chunked"}) +
                      "ffffffffff\r\nabc"},
      {"sent", head("/lint/check", {headers[0], headers[1], "Content-Length: 5000"}) +
                   std::string(5000, ' ')},
  };
  for (const auto& c : over) {
    RawConnection conn(capped.port());
    ASSERT_TRUE(conn.send(c.request));
    const std::string reply = conn.read_until("length limit exceeded");
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << c.name << ": " << reply;
    EXPECT_NE(reply.find("length limit exceeded"), std::string::npos) << c.name;
  }
  const HttpReply within =
      capped.request("POST", "/lint/check", R"({"lintId":"a","texts":["本契約"]})", headers);
  EXPECT_EQ(within.status, 200u);
  EXPECT_NE(within.body.find(R"("status":"success")"), std::string::npos) << within.body;
}

TEST(BodyLimits, GuardAndHealthAnswerFromTheHeadWithoutReadingTheBody) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const size_t peak_before = peak_resident(server.pid());
  const std::string hundred_mb(100u << 20, 'x');
  {
    RawConnection c(server.port());
    ASSERT_TRUE(
        c.send(head("/lint/check", {"Content-Type: application/json",
                                    "Content-Length: " + std::to_string(hundred_mb.size())})));
    // Answered before a byte of the body is sent.
    const std::string reply = c.read_until("unauthorized");
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    c.send(hundred_mb);  // dropped by the closing connection, or refused
    EXPECT_TRUE(c.closed_within(10000));
  }
  {
    // A health body of a few bytes is dropped, and the connection serves the next request.
    RawConnection c(server.port());
    ASSERT_TRUE(c.send(head("/health", {"Content-Length: 2"}) + "{}" +
                       head("/health", {"Content-Length: 0"})));
    EXPECT_EQ(count(c.read_until(kHealthOk, 15000, 2), kHealthOk), 2u);
  }
  {
    // A larger one is never read: answered from the head, then the connection closes.
    RawConnection c(server.port());
    ASSERT_TRUE(c.send(head("/health", {"Content-Length: " + std::to_string(hundred_mb.size())})));
    const std::string reply = c.read_until(kHealthOk);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    c.send(hundred_mb);  // dropped by the closing connection, or refused
    EXPECT_TRUE(c.closed_within(10000));
  }
  EXPECT_LT(peak_resident(server.pid()), peak_before + (32u << 20));
}

// A body that finds the memory budget full waits, then is refused with 503 and Retry-After; the
// budget comes back when the request that held it is answered.
TEST(BodyLimits, MemoryBudgetRefusesABodyWithNoRoomAndAdmitsItOnceThereIs) {
  ServerProcess server(
      {}, {"TAVU_SERVER_BODY_BUDGET_BYTES=100000", "TAVU_SERVER_BODY_BUDGET_WAIT_SECS=1"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  std::string body = R"({"lintId":"budget","texts":["本契約"]})";
  body.resize(80000, ' ');
  const std::string request =
      head("/lint/check", {auth, "Content-Type: application/json",
                           "Content-Length: " + std::to_string(body.size())}) +
      body;
  const size_t head_size = request.size() - body.size();

  // The first request holds 80000 bytes of the budget while its body arrives.
  RawConnection holder(server.port());
  ASSERT_TRUE(holder.send(request.substr(0, head_size + 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // admitted by then
  {
    RawConnection c(server.port());
    const auto start = Clock::now();
    ASSERT_TRUE(c.send(request));
    const std::string reply = c.read_until("retry later");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(reply.rfind("HTTP/1.1 503", 0), 0u) << reply;
    EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("memory budget"), std::string::npos) << reply;
    EXPECT_TRUE(c.closed_within(10000));
  }
  ASSERT_TRUE(holder.send(request.substr(head_size + 10)));
  EXPECT_NE(holder.read_until(R"("status":"success")").find(R"("status":"success")"),
            std::string::npos);
  RawConnection again(server.port());
  ASSERT_TRUE(again.send(request));
  EXPECT_NE(again.read_until(R"("status":"success")").find(R"("status":"success")"),
            std::string::npos);
}

TEST(ConnectionTimeouts, IdleHalfSentHeadAndStalledBodyAreClosed) {
  ServerProcess server({}, {"TAVU_SERVER_HEADER_TIMEOUT_SECS=1", "TAVU_SERVER_IDLE_TIMEOUT_SECS=1",
                            "TAVU_SERVER_BODY_STALL_TIMEOUT_SECS=1"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"idle after a request", head("/health", {"Content-Length: 0"})},
      {"half-sent head", "POST /health HTTP/1.1\r\nHo"},
      {"stalled body", head("/lint/check", {auth, "Content-Length: 100"}) + "{\"lintId\""},
      {"nothing sent", ""},
  };
  for (const auto& c : cases) {
    RawConnection conn(server.port());
    const auto start = Clock::now();
    ASSERT_TRUE(conn.send(c.bytes));
    EXPECT_TRUE(conn.closed_within(10000)) << c.name;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800)) << c.name << "\n"
                                                                    << server.stderr_text();
  }
  EXPECT_EQ(server.request("POST", "/health").body, kHealthOk);
}

TEST(Descriptors, HealthIsAnsweredWhenEveryDescriptorIsInUse) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime's own memory checks open a pipe: with no descriptor left they fail and
  // report every virtual call as a fault, so this runs in the plain build only.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime would take";
#endif
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string fd_dir = "/proc/" + std::to_string(server.pid()) + "/fd";
  size_t in_use = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fd_dir)) ++in_use;
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = in_use + 16;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<RawConnection>(server.port()));
  const auto start = Clock::now();
  RawConnection c(server.port());
  ASSERT_TRUE(c.send(head("/health", {"Content-Length: 0", "Connection: close"})));
  EXPECT_NE(c.read_until(kHealthOk, 30000).find(kHealthOk), std::string::npos)
      << server.stderr_text();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  // Well before the head time-out: connections without a request gave way.
  EXPECT_LT(seconds, 10);
  // The accept loop waits instead of spinning, and says so at most once a second.
  const size_t failures = count(server.stderr_text(), "accept failed");
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, static_cast<size_t>(seconds) + 2);
}

// Out of descriptors, connections that hold a request body back give way to a new request, and
// the connection that is sending a large body at a good pace is kept.
TEST(Descriptors, ConnectionsThatSentLeastForLongestGoFirst) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs descriptors the sanitizer runtime would take";
#endif
  // A grace time longer than the test: only the descriptor limit closes the slow bodies.
  ServerProcess server({}, {"TAVU_SERVER_BODY_RATE_GRACE_SECS=600"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  const auto lint = [&](const std::string& body, size_t length) {
    return head("/lint/check", {auth, "Content-Type: application/json",
                                "Content-Length: " + std::to_string(length)}) +
           body;
  };
  std::string large = R"({"lintId":"large","texts":["本契約"]})";
  large.resize(600000, ' ');
  RawConnection steady(server.port());
  ASSERT_TRUE(steady.send(lint(large.substr(0, 300000), large.size())));
  // A busy machine may not have read it yet: unread, it would count as sent least.
  ASSERT_TRUE(steady.read_by_server(server.port()));

  const std::string fd_dir = "/proc/" + std::to_string(server.pid()) + "/fd";
  size_t in_use = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fd_dir)) ++in_use;
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = in_use + 16;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  // Forty bodies that stop after their first byte, and forty health bodies trickled.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    slow.back()->send(lint("{", 1000));
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    slow.back()->send(head("/health", {"Content-Length: 100000"}) + "x");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const auto start = Clock::now();
  RawConnection c(server.port());
  const std::string small = R"({"lintId":"new","texts":["本契約"]})";
  ASSERT_TRUE(c.send(lint(small, small.size())));
  EXPECT_NE(c.read_until(R"("status":"success")", 30000).find(R"("status":"success")"),
            std::string::npos)
      << server.stderr_text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  ASSERT_TRUE(steady.send(large.substr(300000)));
  const std::string answered = steady.read_until(R"("status":"success")");
  EXPECT_NE(answered.find(R"("status":"success")"), std::string::npos)
      << answered.substr(0, 400) << "\n"
      << server.stderr_text();
}

}  // namespace
}  // namespace tavu_server::testing
