// The loopback listener of an interactive sign-in: it binds where the sign-in's rule says, waits
// for the browser to come back, reads the first line of each request and lets the sign-in judge
// it, until a request is accepted or fails the sign-in, the deadline passes, the client that
// asked for the sign-in leaves, or a newer sign-in on the same address takes its place. Its
// acceptors and connections are closed however the wait ends. Include only from .cpp files: it
// pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "http/message.hpp"

namespace http::callback {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Acceptors = std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>>;

// Why a wait ended without a code.
struct Failure {
  enum class Kind { Io, TimedOut, Abandoned, Replaced, Rejected };
  Kind kind = Kind::Io;
  std::error_code code;  // Io, when the system gave one
  std::string text;      // Io without a code; Rejected: the verdict's reason
};

// What the sign-in makes of one request's text.
struct Verdict {
  enum class Kind {
    Reject,  // answered, and waiting goes on
    Fail,    // answered, and the sign-in fails with `value`
    Accept,  // `value` is the code
  };
  Kind kind = Kind::Reject;
  std::string reply;  // the whole HTTP reply sent first; none: an accepted connection stays open
  std::string value;
};
using Judge = std::function<Verdict(std::string_view request)>;

struct Accepted {
  std::string code;
  std::shared_ptr<boost::asio::ip::tcp::socket> socket;  // open when the verdict sent no reply
};

// Opens and binds the acceptors on the strand; an error ends the sign-in.
using BindRule =
    std::function<boost::asio::awaitable<base::expected<void, Failure>>(Strand, Acceptors&)>;

struct Options {
  std::string_view log_target;
  base::log::SpanRef span;
  // A request is read up to its first line feed, this many bytes or the read wait.
  size_t read_limit = 4096;
  std::chrono::milliseconds read_wait{10'000};
  // A connection that breaks off while it is read fails the sign-in; otherwise it is dropped.
  bool read_error_fails = false;
  // A listener still waiting under the same key is ended (Replaced) before this one binds.
  std::string replace_key;
};

class Listener {
 public:
  Listener(Strand strand, Options options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Runs on the strand: ends a waiting listener of the same replace key, then binds.
  boost::asio::awaitable<base::expected<void, Failure>> bind(const BindRule& rule);
  const Acceptors& acceptors() const;
  // The client's leaving ends the wait (Abandoned), also before it has begun.
  void abandon_when_gone(const std::shared_ptr<ClientWatch>& watch);
  // Accepts connections until an outcome or `deadline`; the acceptors and every connection but
  // an accepted one that is still open are closed when it returns.
  boost::asio::awaitable<base::expected<Accepted, Failure>> wait(
      Judge judge, std::chrono::steady_clock::time_point deadline);
  // Closes everything; idempotent.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The target of a request's first line: its second word, words split at ASCII white space; none
// when the line holds fewer than two.
std::optional<std::string_view> request_target(std::string_view request);

// A plain reply of the listener: status line, Content-Type, Content-Length, `extra` header lines
// (each ending in CRLF), "Connection: close", then the body.
std::string reply_text(std::string_view status, std::string_view content_type,
                       std::string_view body, std::string_view extra = {});
// Writes all of `reply`; a short write is an error.
boost::asio::awaitable<boost::system::error_code> write_reply(boost::asio::ip::tcp::socket& socket,
                                                              std::string_view reply);

}  // namespace http::callback
