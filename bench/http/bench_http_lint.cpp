// POST /lint/check over HTTP against the same check in process, in one run: one keep-alive
// connection sends checks to a server between in-process checks, the two roads taking turns. The
// server is the tavu_server program given with --server, or else one built in this process as
// tavu_server builds it (its routes, guard, trace layer, logging and limits), whose lint engines
// then also make the in-process checks. Two cases:
// - small: the contract of bench/lint_check, one text per line, the first text revised each time
//   (as bench/http/wrk_lint_check.sh sends it);
// - edit: a document of many texts made as bench/http/lint_edit.py makes it, one text edited
//   each time, after a first check that fills the caches;
// - repeated: the contract each time, answered from the memo of the last check, so that its HTTP
//   figures are what the road itself costs.
// The in-process road does what the route's handler does but for the socket: it reads the same
// request body into the request, checks its texts as the route does (a small request by an idle
// engine, a long one giving its texts up to the check) and writes the answer's envelope.
// Per case and road, medians over the rounds: wall time, and CPU time, from a request's start to
// the next's, of every thread but the client's (the server's threads, read from /proc for a
// server program) plus, in process, the road's thread's during its work. In process, the check
// alone is shown too ("<case> check cpu"), the figure the road was once measured against.
// A third road, the socket floor, sends the same requests to a thread that only reads them with
// plain blocking calls and sends back an answer of the server's size: what any server costs over
// this machine's loopback ("<case> socket floor cpu"), and the HTTP road over the in-process road
// plus that floor ("<case> cpu ratio over in process and socket floor"). Each round takes the
// three roads in turn.
// Prints "<case> <road> wall: <ms> ms", "<case> <road> cpu: <ms> ms", and the ratios of HTTP
// over in process, "<case> wall ratio: <x>" and "<case> cpu ratio: <x>". Before timing, the
// HTTP answer is compared with the in-process answer's envelope for the same texts.
// Log lines go to /dev/null as the benches' servers' do.
//   bench_http_lint [--server tavu_server] [small rounds, 400] [edit texts, 10000]
//                   [edit rounds, 15] [contract.txt]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../lint_check/bench_setup.hpp"
#include "base/cancel.hpp"
#include "base/runtime.hpp"
#include "http/server.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/api_types/reader.hpp"
#include "server/tavu_server/app.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/cancel_registry.hpp"
#include "server/tavu_server/settings.hpp"
#include "server/telemetry/telemetry.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double clock_ms(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}
double process_ms() { return clock_ms(CLOCK_PROCESS_CPUTIME_ID); }
double thread_ms() { return clock_ms(CLOCK_THREAD_CPUTIME_ID); }
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

// One keep-alive connection, blocking.
class Connection {
 public:
  Connection(uint16_t port, std::string nonce) : nonce_(std::move(nonce)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that has printed its nonce may not accept yet for a short time.
    for (int attempt = 0;; ++attempt) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
      ::close(fd_);
      if (attempt == 600) die("connect failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { ::close(fd_); }

  // The request as one buffer, head and body.
  std::string request(const std::string& body) const {
    return "POST /lint/check HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + nonce_ +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // Sends the request; the answer's body, which must be a 200.
  std::string exchange(const std::string& request) {
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die("send failed");
      sent += static_cast<size_t>(n);
    }
    std::string in;
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) fill(in);
    const std::string head = in.substr(0, head_end);
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) die("answer: " + head);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return std::tolower(c); });
    const size_t field = lower.find("\r\ncontent-length:");
    if (field == std::string::npos) die("answer without Content-Length");
    const size_t length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
    const size_t total = head_end + 4 + length;
    in.reserve(total);
    while (in.size() < total) fill(in);
    return in.substr(head_end + 4);
  }

 private:
  void fill(std::string& in) {
    char buffer[256 * 1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) die("connection closed");
    in.append(buffer, static_cast<size_t>(n));
  }
  int fd_;
  std::string nonce_;
};

// A tavu_server program on a free loopback port; its nonce, and the CPU time of its threads.
class ServerProgram {
 public:
  explicit ServerProgram(const char* program) {
    port_ = free_port();
    int out[2];
    if (::pipe(out) != 0) die("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDERR_FILENO);
      ::close(out[0]);
      const std::string port = std::to_string(port_);
      ::execl(program, program, port.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    while (text.find("TAVU_SERVER_NONCE=") == std::string::npos ||
           text.find('\n', text.find("TAVU_SERVER_NONCE=")) == std::string::npos) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) die("tavu_server ended at start-up");
      text.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = text.find("TAVU_SERVER_NONCE=") + 18;
    nonce_ = text.substr(at, text.find('\n', at) - at);
    out_ = out[0];  // kept open: the server's writes must not fail
  }
  ~ServerProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  uint16_t port() const { return port_; }
  const std::string& nonce() const { return nonce_; }
  // Summed over its threads, from the scheduler's own count in nanoseconds.
  double cpu_ms() const {
    double total = 0;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir)) {
      std::FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r");
      if (!f) continue;
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) * 1e-6;
      std::fclose(f);
    }
    return total;
  }

 private:
  static uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
  std::string nonce_;
};

struct Road {
  std::vector<double> wall, cpu;
};

// The floor of any server over this machine's loopback: one thread that reads each request's head
// and body with plain blocking calls into one buffer and sends back a stored answer of the same
// size as the server's, in one call. Its CPU time is counted as the server's is.
class SocketFloor {
 public:
  SocketFloor() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("socket floor: no listener");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SocketFloor() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // The answer to send, head and body; set before each case's first request.
  void answer(std::string bytes) { answer_ = std::move(bytes); }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    exchange(fd);
    ::close(fd);
  }
  void exchange(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> in(4 << 20);
    size_t have = 0;
    for (;;) {
      size_t head_end = std::string::npos;
      while ((head_end = std::string_view(in.data(), have).find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, in.data() + have, in.size() - have, 0);
        if (n <= 0) return;
        have += static_cast<size_t>(n);
      }
      const std::string_view head(in.data(), head_end);
      const size_t field = head.find("Content-Length: ");
      const size_t length =
          field == std::string::npos ? 0 : std::strtoul(head.data() + field + 16, nullptr, 10);
      const size_t total = head_end + 4 + length;
      if (total > in.size()) in.resize(total);
      while (have < total) {
        const ssize_t n = ::recv(fd, in.data() + have, in.size() - have, 0);
        if (n <= 0) return;
        have += static_cast<size_t>(n);
      }
      std::memmove(in.data(), in.data() + total, have - total);
      have -= total;
      for (size_t sent = 0; sent < answer_.size();) {
        const ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string answer_;
  std::thread thread_;
};

// Text a request may hold for the route to check it by an idle engine on its own thread.
constexpr size_t kInlineCheckBytes = 32 << 10;

// What the route's handler does with a request's body but for the socket: the request read, its
// texts checked, the answer's envelope written. `check_ms` gets the check's own thread time.
std::string handle_in_process(tavu_server::LintState& lint, const std::string& body,
                              const base::CancelFlag& flag, double& check_ms) {
  auto request = api_types::read_body<api_types::LintCheckRequest>("application/json", body);
  if (!request) die("in-process reading failed");
  size_t bytes = 0;
  for (const std::string& text : request->texts) bytes += text.size();
  const double start = thread_ms();
  std::optional<tavu_server::LintState::Result> output;
  if (bytes <= kInlineCheckBytes) output = lint.check_if_idle(request->texts, flag);
  if (!output) output = lint.check_taken(std::move(request->texts), flag);
  check_ms = thread_ms() - start;
  if (!*output) die("in-process check failed");
  return api_types::check_response(***output);
}

// `rounds` turns of each road over the texts `make(i)` gives for the i-th request.
template <class Make>
void run_case(const char* name, int rounds, Make make, tavu_server::LintState& lint,
              Connection& http, const ServerProgram* program, SocketFloor& floor,
              Connection& floor_connection) {
  const auto flag = base::CancelFlag::make();
  // The same texts by both roads give the same answer bytes.
  {
    const std::vector<std::string> texts = make(0);
    const std::string body = nlohmann::json{{"lintId", name}, {"texts", texts}}.dump();
    const std::string over_http = http.exchange(http.request(body));
    double check_ms = 0;
    if (over_http != handle_in_process(lint, body, flag, check_ms))
      die(std::string(name) + ": answers differ");
    floor.answer("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                 std::to_string(over_http.size()) + "\r\n\r\n" + over_http);
  }
  // Every thread's CPU time but this one's.
  auto others_ms = [&] { return process_ms() - thread_ms() + (program ? program->cpu_ms() : 0); };
  Road in_process, over_http, socket_floor;
  std::vector<double> check_cpu;
  // The span of request i ends where request i + 1 starts, so that what a road's threads do after
  // it answered is counted to it.
  struct Open {
    Road* road = nullptr;
    double others = 0, own = 0;
  } open;
  auto close_open = [&] {
    if (!open.road) return;
    open.road->cpu.push_back(others_ms() - open.others + open.own);
    open.road = nullptr;
  };
  for (int i = 0; i < 3 * rounds; ++i) {
    const std::vector<std::string> texts = make(i + 1);
    // Each round takes the three roads in turn, each round starting one road further on.
    const int road = (i % 3 + i / 3) % 3;
    const bool by_http = road == 0;
    const std::string body = nlohmann::json{{"lintId", name}, {"texts", texts}}.dump();
    const std::string request = road != 1 ? http.request(body) : std::string();
    close_open();
    open = {road == 0 ? &over_http : road == 1 ? &in_process : &socket_floor, others_ms(), 0};
    const auto start = Clock::now();
    if (road == 2) {
      floor_connection.exchange(request);
      socket_floor.wall.push_back(ms_since(start));
    } else if (by_http) {
      const std::string answer = http.exchange(request);
      over_http.wall.push_back(ms_since(start));
      if (answer.find("\"status\":\"success\"") == std::string::npos) die("check failed");
    } else {
      const double own = thread_ms();
      double check_ms = 0;
      const std::string answer = handle_in_process(lint, body, flag, check_ms);
      open.own = thread_ms() - own;
      in_process.wall.push_back(ms_since(start));
      check_cpu.push_back(check_ms);
      if (answer.find("\"status\":\"success\"") == std::string::npos) die("check failed");
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close_open();
  const double http_wall = median(over_http.wall), http_cpu = median(over_http.cpu);
  const double own_wall = median(in_process.wall), own_cpu = median(in_process.cpu);
  std::printf("%s http wall: %.3f ms\n", name, http_wall);
  std::printf("%s in-process wall: %.3f ms\n", name, own_wall);
  std::printf("%s http cpu: %.3f ms\n", name, http_cpu);
  std::printf("%s in-process cpu: %.3f ms\n", name, own_cpu);
  std::printf("%s check cpu: %.3f ms\n", name, median(check_cpu));
  const double floor_cpu = median(socket_floor.cpu);
  std::printf("%s socket floor cpu: %.3f ms\n", name, floor_cpu);
  std::printf("%s wall ratio: %.3f\n", name, http_wall / own_wall);
  std::printf("%s cpu ratio: %.3f\n", name, http_cpu / own_cpu);
  std::printf("%s http cpu less in process: %.3f ms\n", name, http_cpu - own_cpu);
  std::printf("%s cpu ratio over in process and socket floor: %.3f\n", name,
              http_cpu / (own_cpu + floor_cpu));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* program_path = nullptr;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      program_path = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  const int small_rounds = args.size() > 0 ? std::max(1, std::atoi(args[0])) : 400;
  const size_t edit_texts = args.size() > 1 ? std::strtoul(args[1], nullptr, 10) : 10000;
  const int edit_rounds = args.size() > 2 ? std::max(1, std::atoi(args[2])) : 15;
  const char* path = args.size() > 3 ? args[3] : TAVU_BENCH_CONTRACT;
  const std::vector<std::string> contract = bench_lint::read_contract(path);
  const std::vector<std::string> lines = bench_lint::read_contract(path, true);

  std::unique_ptr<ServerProgram> program;
  if (program_path) program = std::make_unique<ServerProgram>(program_path);
  const tavu_server::settings::Settings settings = tavu_server::settings::read();
  auto reporting = telemetry::init_error_reporting(settings.telemetry);
  if (!reporting) die(reporting.error());
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDERR_FILENO);
  telemetry::init_tracing(settings.telemetry);
  boost::asio::io_context io;
  tavu_server::AppState state;
  state.cancel_registry = std::make_shared<tavu_server::CancelRegistry>();
  state.lint_state = bench_lint::lint_state();
  std::optional<http::Server> server;
  std::thread runner;
  uint16_t port = 0;
  std::string nonce;
  if (program) {
    port = program->port();
    nonce = program->nonce();
  } else {
    auto made = tavu_server::auth::generate_nonce();
    if (!made) die(made.error());
    nonce = **made;
    auto app = std::make_shared<const http::Router>(
        tavu_server::finish_app(tavu_server::build_routes(state), *made, state, {}));
    auto bound = http::Server::bind(io, "127.0.0.1:0", app, settings.server_limits);
    if (!bound) die(bound.error());
    server.emplace(std::move(*bound));
    port = server->port();
    boost::asio::co_spawn(io, server->serve(), boost::asio::detached);
    runner = std::thread([&] { base::run_io(io, 1); });
  }

  {
    Connection http(port, nonce);
    SocketFloor floor;
    Connection floor_connection(floor.port(), nonce);
    run_case(
        "small", small_rounds,
        [&](int i) {
          std::vector<std::string> texts = contract;
          texts[0] += "（改訂" + std::to_string(i) + "）";
          return texts;
        },
        *state.lint_state, http, program.get(), floor, floor_connection);
    // The same texts each time, answered from the memo of the last check: what the road costs.
    run_case(
        "repeated", small_rounds, [&](int) { return contract; }, *state.lint_state, http,
        program.get(), floor, floor_connection);
    if (edit_texts > 0) {
      std::vector<std::string> document;
      document.reserve(edit_texts);
      const std::string n = std::to_string(edit_texts);
      for (size_t i = 0; i < edit_texts; ++i) {
        document.push_back(lines[i % lines.size()] + "（" + n + "-" + std::to_string(i) + "）");
      }
      const std::string label = "edit " + n;
      run_case(
          label.c_str(), edit_rounds,
          [&](int i) {
            std::vector<std::string> texts = document;
            texts[(static_cast<size_t>(i) * 7919) % edit_texts] +=
                "（改訂" + std::to_string(i) + "）";
            return texts;
          },
          *state.lint_state, http, program.get(), floor, floor_connection);
    }
  }
  program.reset();
  std::fflush(stdout);
  std::_Exit(0);  // the lint engines and the server's lanes need no orderly end here
}
