// A stand-in for the user's browser in sign-in tests: GETs the address it is given and follows
// the redirects to the end, reporting every answer. Started as the browser command.
//
// Environment:
//   FAKE_BROWSER_REPORT  file to which a line per answer is appended ("<status> <body>", or
//                        "closed" when the connection ended without an answer), then "done"
//   FAKE_BROWSER_STEPS   comma-separated variants, played on the first address reached by a
//                        redirect (the sign-in callback):
//     icon      a request for /favicon.ico on that host first
//     idle      a connection opened first that sends nothing, held until the end
//     empty     a connection opened and closed without sending, first
//     split     the request line sent in two writes 300 ms apart
//     post      the callback sent as POST
//     state=X   the value of the `state` pair replaced with X
//     reset     instead of the callback: part of a request, then a connection reset
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Address {
  std::string host;
  std::string port;
  std::string target;
};

std::optional<Address> split_url(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  const size_t start = scheme.size();
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  Address a;
  a.target = end < url.size() ? url.substr(end) : "/";
  if (a.target[0] == '?') a.target = "/" + a.target;
  size_t colon = authority.rfind(':');
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = authority.substr(1, close - 1);
    colon = authority.find(':', close);
  } else {
    a.host = authority.substr(0, colon);
  }
  a.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  return a;
}

int connect_to(const Address& a) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

struct Answer {
  int status = 0;  // 0: closed without an answer
  std::string location;
  std::string body;
};

// Reads until the peer closes (every request asks for that).
Answer read_answer(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  Answer answer;
  const size_t head_end = bytes.find("\r\n\r\n");
  if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) return answer;
  answer.status = std::atoi(bytes.c_str() + 9);
  answer.body = bytes.substr(head_end + 4);
  const std::string head = bytes.substr(0, head_end);
  for (size_t line = head.find("\r\n"); line != std::string::npos;) {
    const size_t next = head.find("\r\n", line + 2);
    const std::string field =
        head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
    if (strncasecmp(field.c_str(), "location:", 9) == 0) {
      size_t v = 9;
      while (v < field.size() && field[v] == ' ') ++v;
      answer.location = field.substr(v);
    }
    line = next;
  }
  return answer;
}

std::string request_bytes(const std::string& method, const Address& a) {
  return method + " " + a.target + " HTTP/1.1\r\nHost: " + a.host + ":" + a.port +
         "\r\nConnection: close\r\n\r\n";
}

class Report {
 public:
  explicit Report(const char* path) : out_(path ? path : "/dev/null", std::ios::app) {}
  void answer(const Answer& a) {
    if (a.status == 0) {
      line("closed");
      return;
    }
    std::string body = a.body;
    for (char& c : body) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    line(std::to_string(a.status) + " " + body);
  }
  void line(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::ofstream out_;
};

bool has_step(const std::vector<std::string>& steps, const std::string& name) {
  for (const auto& s : steps) {
    if (s == name) return true;
  }
  return false;
}

std::string replace_state(const std::string& target, const std::string& state) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return target;
  std::string out = target.substr(0, q + 1);
  std::string query = target.substr(q + 1);
  bool first = true;
  for (size_t start = 0; start <= query.size();) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    if (pair.compare(0, 6, "state=") == 0) pair = "state=" + state;
    if (!first) out.push_back('&');
    out += pair;
    first = false;
    start = amp + 1;
  }
  return out;
}

// One request on its own connection; the answer, or an empty one when no connection was made.
Answer exchange(const std::string& method, const Address& a, bool split) {
  const int fd = connect_to(a);
  if (fd < 0) return {};
  const std::string bytes = request_bytes(method, a);
  if (split) {
    const size_t half = bytes.find(' ') + 3;
    send_all(fd, bytes.substr(0, half));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_all(fd, bytes.substr(half));
  } else {
    send_all(fd, bytes);
  }
  Answer answer = read_answer(fd);
  ::close(fd);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_browser URL\n");
    return 2;
  }
  Report report(std::getenv("FAKE_BROWSER_REPORT"));
  std::vector<std::string> steps;
  if (const char* list = std::getenv("FAKE_BROWSER_STEPS")) {
    std::string text = list;
    for (size_t start = 0; start < text.size();) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      if (comma > start) steps.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
  }

  std::string url = argv[1];
  std::vector<int> held;
  bool redirected = false;
  for (int hop = 0; hop < 10; ++hop) {
    auto address = split_url(url);
    if (!address) {
      report.line("bad address");
      break;
    }
    std::string method = "GET";
    bool split = false;
    if (redirected) {
      if (has_step(steps, "idle")) held.push_back(connect_to(*address));
      if (has_step(steps, "empty")) {
        const int fd = connect_to(*address);
        if (fd >= 0) ::close(fd);
      }
      if (has_step(steps, "icon")) {
        Address icon = *address;
        icon.target = "/favicon.ico";
        report.answer(exchange("GET", icon, false));
      }
      for (const auto& s : steps) {
        if (s.compare(0, 6, "state=") == 0)
          address->target = replace_state(address->target, s.substr(6));
      }
      if (has_step(steps, "post")) method = "POST";
      split = has_step(steps, "split");
      if (has_step(steps, "reset")) {
        const int fd = connect_to(*address);
        if (fd >= 0) {
          send_all(fd, "GET /");
          linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::close(fd);
        }
        report.line("reset");
        break;
      }
    }
    Answer answer = exchange(method, *address, split);
    report.answer(answer);
    if (answer.status < 300 || answer.status > 399 || answer.location.empty()) break;
    url = answer.location;
    redirected = true;
  }
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  report.line("done");
  return 0;
}
