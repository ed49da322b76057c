/*
 * Starts a server program as a child process for a test, gathers what it prints, and speaks plain
 * HTTP/1.1 to it over loopback. The constructor settles arguments and environment and forks at
 * once, so a test calls wait_ready before its first request; that call may start the child again
 * on another port. The child's output reaches out_ and err_ only while some call pumps the pipes,
 * and readiness, nonces and bind failures are all read from those two buffers. The destructor
 * kills and reaps a child still running, then removes its private temporary folder.
 */
#include "server/tavu_server/testing/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/testing/free_port.hpp"

extern char** environ;

namespace tavu_server::testing {

namespace {

// Gives a connected descriptor that the caller must close, or -1 when nothing accepts on the port.
// SOCK_CLOEXEC keeps it out of servers spawned later, which would otherwise hold the connection
// open.
int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether `pid` holds the socket listening on 127.0.0.1:`port`: a connect alone could reach another
// test's server that took the port first.
bool listens(pid_t pid, uint16_t port) {
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line, inode;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> node;
    // State 0A is LISTEN; other rows with the same local address are connections already accepted.
    if (local == want && state == "0A") inode = node;
  }
  if (inode.empty()) return false;
  // Each descriptor in /proc/PID/fd is a link, and a socket's link text carries its inode, which
  // ties the table row to the process.
  const std::string target = "socket:[" + inode + "]";
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // The error_code forms matter here: the child may exit or close descriptors during the walk, and
  // that must give false or skip an entry, not throw.
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec).string() == target) return true;
  }
  return false;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The rest of the line after `key`, or an empty string until the line break has arrived. With
// "KEY=ab" read so far the value may still grow, so nothing is given; "KEY=abcd\n" gives "abcd".
std::string line_value(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return "";
  return text.substr(at + key.size(), end - at - key.size());
}

}  // namespace

uint16_t ServerProcess::free_port() { return base::testing::free_loopback_port(); }

std::string ServerProcess::built_program() { return TAVU_SERVER_BIN; }

ProgramFolder::ProgramFolder(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path built = ServerProcess::built_program();
  // Beside the built program, so that the hard link stays within one file system, and with the pid
  // in the name so that test processes running together do not share a folder.
  dir_ = built.parent_path() / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::error_code ec;
  fs::create_hard_link(built, program(), ec);
  if (ec) fs::copy_file(built, program());
}

ProgramFolder::~ProgramFolder() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

ServerProcess::ServerProcess(std::vector<std::string> args, std::vector<std::string> env,
                             bool with_free_port, std::string program) {
  std::vector<std::string> argv_s{program.empty() ? built_program() : std::move(program)};
  if (with_free_port) {
    port_ = free_port();
    // The port must stay the first argument after the program: wait_ready overwrites argv_[1] when
    // it tries another.
    argv_s.push_back(std::to_string(port_));
  }
  for (auto& a : args) argv_s.push_back(a);

  // The child's temporary folder is its own, unless the test names one, so that servers running
  // side by side share no default file there and nothing is left behind.
  bool names_tmpdir = false;
  for (const auto& mine : env) names_tmpdir |= mine.rfind("TMPDIR=", 0) == 0;
  if (!names_tmpdir) {
    std::error_code ec;
    std::string tmpl =
        (std::filesystem::temp_directory_path(ec) / "tavu-server-tmp.XXXXXX").string();
    // mkdtemp replaces the X's in place, so `tmpl` holds the real path afterwards. private_tmp_ is
    // set only here, so a folder the test named is never removed by the destructor.
    if (!ec && ::mkdtemp(tmpl.data()) != nullptr) {
      private_tmp_ = tmpl;
      env.push_back("TMPDIR=" + tmpl);
    }
  }

  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the "=", so an entry of the test's replaces the inherited one
    // instead of standing beside it as a duplicate.
    for (const auto& mine : env) replaced |= mine.substr(0, mine.find('=')) == name;
    if (!replaced) env_.push_back(entry);
  }
  for (const auto& mine : env) env_.push_back(mine);
  argv_ = std::move(argv_s);
  free_port_ = with_free_port;
  spawn();
}

void ServerProcess::spawn() {
  // Built before the fork: the child of a threaded test may only make async-signal-safe calls,
  // and an allocation there can wait for ever on a lock another thread held at the fork.
  std::vector<char*> argv, envp;
  // These pointers borrow from argv_ and env_, which must not change before the fork.
  for (auto& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps the pipe ends out of other children; dup2 clears the flag on the copies at
  // 1 and 2, so the server keeps just those.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ServerProcess::~ServerProcess() {
  // The guard also matters for -1, the value after a reaped child or a failed fork: kill(-1) would
  // signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (!private_tmp_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(private_tmp_, ec);
  }
}

// Waits up to `timeout_ms` for output, then reads at most 4096 bytes from each pipe. POLLHUP
// counts as readable because bytes can remain after the child has gone.
void ServerProcess::pump(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
    }
  }
}

bool ServerProcess::wait_ready(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int respawns = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pump(20);
    doc_nonce_ = line_value(out_, "DOC_SIMILARITY_NONCE=");
    server_nonce_ = line_value(out_, "TAVU_SERVER_NONCE=");
    // Without a chosen port there is none to look up, so the log line has to show that the server
    // listens.
    if (!server_nonce_.empty() && port_ == 0 && err_.find("listening on") != std::string::npos)
      return true;
    if (!server_nonce_.empty() && port_ != 0 && listens(pid_, port_)) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      pump(0);
      // Called for its effect: the whole of stderr must be in err_ before it is searched for the
      // bind error.
      stderr_text();
      // Another process took the free port between its choice and the bind: try another.
      if (free_port_ && respawns < 5 && err_.find("in use") != std::string::npos) {
        ++respawns;
        ::close(out_fd_);
        ::close(err_fd_);
        out_fd_ = err_fd_ = -1;
        // Old output would otherwise pass for the new child's, its nonce included. The deadline is
        // not extended for the new start.
        out_.clear();
        err_.clear();
        port_ = free_port();
        argv_[1] = std::to_string(port_);
        spawn();
        continue;
      }
      return false;
    }
  }
  return false;
}

// The exit code, or 128 plus the signal number, so SIGKILL (9) gives 137; -1 when the time runs
// out. The code is given once, since pid_ is cleared on reaping.
int ServerProcess::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pump(20);
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      for (int i = 0; i < 10; ++i) pump(10);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  return -1;
}

std::string ServerProcess::stderr_text() {
  // One pump reads at most one buffer: drain everything already written.
  size_t before = 0;
  do {
    before = out_.size() + err_.size();
    pump(0);
  } while (out_.size() + err_.size() != before);
  return err_;
}

// Sends the request and leaves the answer unread; the caller owns the descriptor, and closing it
// early plays a client that leaves. MSG_NOSIGNAL turns a connection closed by the server into an
// error instead of a SIGPIPE that would end the test.
int ServerProcess::send_request(const std::string& method, const std::string& path,
                                const std::string& body,
                                const std::vector<std::string>& headers) const {
  const int fd = connect_loopback(port_);
  if (fd < 0) return fd;
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t done = 0; done < req.size();) {
    const ssize_t n = ::send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return fd;
}

HttpReply ServerProcess::request(const std::string& method, const std::string& path,
                                 const std::string& body,
                                 const std::vector<std::string>& headers) const {
  HttpReply reply;
  const int fd = send_request(method, path, body, headers);
  if (fd < 0) return reply;
  std::string raw;
  char buf[8192];
  // Reading to the end of the stream works because the request asks for "Connection: close".
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 bytes, with the status at offset 9. A shorter or headless answer leaves
  // the reply as it was constructed.
  if (raw.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = static_cast<unsigned>(std::stoi(raw.substr(9, 3)));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    const size_t eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Names are stored in lower case, so look them up that way; of a repeated header the last
      // value stays.
      reply.headers[lower(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

PeerBound time_peer_bound(const char* peer, const ServerProcess& server, const std::string& method,
                          const std::string& path, const std::string& body,
                          const std::vector<std::string>& headers,
                          const std::function<size_t()>& peer_requests,
                          const std::function<size_t()>& peer_connections) {
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  };
  PeerBound out;
  const auto asked = Clock::now();
  out.reply = server.request(method, path, body, headers);
  out.answered = since(asked);
  // Counted after the first request is answered, so that the wait below ends on the second one
  // reaching the peer.
  const size_t seen = peer_requests();
  const int fd = server.send_request(method, path, body, headers);
  if (fd < 0) return out;
  // Gives up after five seconds without saying so: a peer connection that stays open shows as a
  // peer_closed of about 5000 ms.
  const auto wait_until = [](const std::function<bool()>& done) {
    for (const auto start = Clock::now();
         !done() && Clock::now() - start < std::chrono::seconds(5);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  wait_until([&] { return peer_requests() > seen && peer_connections() > 0; });
  ::close(fd);
  const auto left = Clock::now();
  wait_until([&] { return peer_connections() == 0; });
  out.peer_closed = since(left);
  std::printf("%s: answered after %lld ms, peer connection closed %lld ms after the client left\n",
              peer, static_cast<long long>(out.answered.count()),
              static_cast<long long>(out.peer_closed.count()));
  return out;
}

}  // namespace tavu_server::testing
