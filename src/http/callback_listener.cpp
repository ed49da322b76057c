/*
 * Waits on bound acceptors for a browser request that decides a sign-in. The order is bind(), then
 * wait(), which starts one accept_loop() per acceptor, and that starts one handle_connection() per
 * socket. These tasks share a State on one strand and hold it by shared_ptr, so it outlives the
 * Listener while they run. The first outcome is kept, and cancelling the deadline timer is the
 * signal that wakes wait(). A process-wide map under its own mutex lets a new listener find the
 * earlier one with its key.
 */
#include "http/callback_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <mutex>

#include "base/utf.hpp"
#include "platform/open_url.hpp"

namespace http::callback {

namespace asio = boost::asio;
namespace log = base::log;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Outcome = base::expected<Accepted, Failure>;

// What the listener's acceptors and connections share; touched only on its strand.
struct Listener::State {
  State(Strand s, Options o) : strand(s), options(std::move(o)), deadline(s) {}

  // The first outcome wins and later ones are dropped. Cancelling the timer wakes wait(); an
  // outcome set before wait() begins is found there by its first test.
  void settle(Outcome result) {
    if (outcome) return;
    outcome.emplace(std::move(result));
    deadline.cancel();
  }
  void settle_failure(Failure::Kind kind, std::error_code code = {}, std::string text = {}) {
    settle(base::unexpected(Failure{kind, code, std::move(text)}));
  }
  // Closes the acceptors and every connection but an accepted one that is kept open.
  void finish() {
    // Set before the closes, because the reads and accepts they abort resume later and must see
    // it; otherwise accept_loop() would take the abort for an Io failure.
    finished = true;
    error_code ignored;
    for (auto& acceptor : acceptors) acceptor->close(ignored);
    // Null unless the outcome is an accepted connection that was left open; a failure or an
    // answered accept keeps no socket.
    const tcp::socket* keep = outcome && *outcome ? (*outcome)->socket.get() : nullptr;
    for (auto& weak : connections) {
      if (auto socket = weak.lock(); socket && socket.get() != keep) socket->close(ignored);
    }
    connections.clear();
    deadline.cancel();
  }

  Strand strand;
  Options options;
  Judge judge;
  Acceptors acceptors;
  std::vector<std::weak_ptr<tcp::socket>> connections;
  asio::steady_timer deadline;
  std::optional<Outcome> outcome;
  bool finished = false;
};

namespace {

using State = Listener::State;
using Signal = asio::experimental::concurrent_channel<void(error_code)>;

// The listeners that wait, by replace key.
struct Waiting {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<State>> by_key;
};
Waiting& waiting() {
  static Waiting all;
  return all;
}

// Removes the entry only when it is this listener's or its owner is gone, so a newer listener that
// took over the key stays registered.
void forget(const std::shared_ptr<State>& state) {
  if (state->options.replace_key.empty()) return;
  Waiting& all = waiting();
  std::lock_guard lock(all.mutex);
  auto it = all.by_key.find(state->options.replace_key);
  if (it == all.by_key.end()) return;
  auto current = it->second.lock();
  if (!current || current == state) all.by_key.erase(it);
}

void emit_in(const State& state, log::Level level, std::string_view message) {
  log::SpanScope scope(state.options.span);
  log::emit(level, state.options.log_target, message);
}

// The handler keeps a view, so the text of the log target must outlive the tasks.
auto fault_logger(std::string_view target) {
  return [target](std::exception_ptr fault) {
    if (!fault) return;
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& e) {
      log::error(target, "OAuth callback task failed", {{"error", e.what()}});
    }
  };
}

// Reads up to the first line feed, the limit or the end of the stream, asks the judge, answers,
// and settles the outcome. A rejected request leaves the outcome alone, so accept_loop() goes on.
asio::awaitable<void> handle_connection(std::shared_ptr<State> state,
                                        std::shared_ptr<tcp::socket> socket) {
  const size_t limit = state->options.read_limit;
  std::string bytes;
  std::vector<char> buffer(limit);
  asio::steady_timer timer(state->strand);
  timer.expires_after(state->options.read_wait);
  // Shared with the timer's handler, which may run after this task has ended.
  auto idle = std::make_shared<bool>(false);
  std::weak_ptr<tcp::socket> weak = socket;
  timer.async_wait([weak, idle](error_code ec) {
    if (ec) return;
    *idle = true;
    if (auto s = weak.lock()) s->cancel();
  });
  bool broken = false;
  // Each read asks for no more than what is left: with a limit of 4096 and 100 bytes held, at most
  // 3996, so the text cannot grow past the limit.
  while (bytes.size() < limit && bytes.find('\n') == std::string::npos) {
    auto [ec, n] = co_await socket->async_read_some(
        asio::buffer(buffer.data(), limit - bytes.size()), asio::as_tuple(asio::use_awaitable));
    bytes.append(buffer.data(), n);
    if (state->finished) co_return;
    if (ec == asio::error::eof) break;
    if (ec) {
      // A read cancelled by this task's own timer also ends in an error; the idle flag keeps a
      // silent connection from failing the whole sign-in.
      if (!*idle && state->options.read_error_fails) {
        state->settle_failure(Failure::Kind::Io, std::error_code(ec));
        co_return;
      }
      broken = true;
      break;
    }
  }
  timer.cancel();
  error_code ignored;
  // A connection that stays silent or breaks off is closed without a reply; the wait goes on.
  if (broken) {
    socket->close(ignored);
    co_return;
  }
  if (bytes.empty()) {
    emit_in(*state, log::Level::Warn, "empty OAuth callback request");
    socket->close(ignored);
    co_return;
  }
  Verdict verdict = state->judge(base::utf::sanitize(bytes));
  if (state->outcome && verdict.kind != Verdict::Kind::Reject) {
    // Another callback decided the sign-in first.
    socket->close(ignored);
    co_return;
  }
  if (!verdict.reply.empty()) co_await write_reply(*socket, verdict.reply);
  // The write suspends, so the wait may have ended meanwhile and the socket been closed by
  // finish().
  if (state->finished) co_return;
  switch (verdict.kind) {
    case Verdict::Kind::Reject:
      break;
    case Verdict::Kind::Fail:
      state->settle_failure(Failure::Kind::Rejected, {}, std::move(verdict.value));
      break;
    case Verdict::Kind::Accept:
      // Without a reply the caller gets the open socket and answers the browser itself, so this
      // path must leave before the close below.
      if (verdict.reply.empty()) {
        state->settle(Accepted{std::move(verdict.value), std::move(socket)});
        co_return;
      }
      state->settle(Accepted{std::move(verdict.value), nullptr});
      break;
  }
  socket->close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state, tcp::acceptor* acceptor) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(state->strand);
    auto [ec] = co_await acceptor->async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    if (state->finished) co_return;
    if (ec) {
      state->settle_failure(Failure::Kind::Io, std::error_code(ec));
      co_return;
    }
    platform::set_close_on_exec(socket->native_handle());
    // A weak entry lets finish() reach the socket without keeping it open after its task has
    // ended.
    state->connections.push_back(socket);
    asio::co_spawn(state->strand, handle_connection(state, std::move(socket)),
                   fault_logger(state->options.log_target));
  }
}

}  // namespace

Listener::Listener(Strand strand, Options options)
    : state_(std::make_shared<State>(strand, std::move(options))) {}

Listener::~Listener() { close(); }

void Listener::close() {
  state_->finish();
  forget(state_);
}

const Acceptors& Listener::acceptors() const { return state_->acceptors; }

asio::awaitable<base::expected<void, Failure>> Listener::bind(const BindRule& rule) {
  // Takes the key from an earlier listener, waits until that one has closed its acceptors, and
  // only then binds. The map's mutex is released before each suspension.
  const std::string& key = state_->options.replace_key;
  if (!key.empty()) {
    std::shared_ptr<State> earlier;
    {
      Waiting& all = waiting();
      std::lock_guard lock(all.mutex);
      auto it = all.by_key.find(key);
      if (it != all.by_key.end()) {
        earlier = it->second.lock();
        all.by_key.erase(it);
      }
    }
    if (earlier && earlier != state_) {
      // The earlier sign-in ends on its own strand; its port is free once that has run.
      auto closed = std::make_shared<Signal>(state_->strand, 1);
      asio::post(earlier->strand, [earlier, closed] {
        earlier->settle_failure(Failure::Kind::Replaced);
        earlier->finish();
        closed->try_send(error_code());
      });
      // The channel has room for one signal, so a close that finishes before this receive begins
      // is not lost.
      co_await closed->async_receive(asio::as_tuple(asio::use_awaitable));
    }
  }
  auto bound = co_await rule(state_->strand, state_->acceptors);
  if (!bound) co_return bound;
  for (auto& acceptor : state_->acceptors) platform::set_close_on_exec(acceptor->native_handle());
  // Registered only after a successful bind, so a failed one leaves no entry; the map holds it
  // weakly and does not prolong its life.
  if (!key.empty()) {
    Waiting& all = waiting();
    std::lock_guard lock(all.mutex);
    all.by_key[key] = state_;
  }
  co_return bound;
}

void Listener::abandon_when_gone(const std::shared_ptr<ClientWatch>& watch) {
  if (!watch) return;
  // The watch may call after the listener has gone, so it holds the state weakly. The post moves
  // the change onto the strand, where the state may be touched.
  std::weak_ptr<State> weak = state_;
  watch->on_gone([weak] {
    auto state = weak.lock();
    if (!state) return;
    asio::post(state->strand, [weak] {
      if (auto s = weak.lock()) s->settle_failure(Failure::Kind::Abandoned);
    });
  });
}

asio::awaitable<Outcome> Listener::wait(Judge judge,
                                        std::chrono::steady_clock::time_point deadline) {
  State& state = *state_;
  state.judge = std::move(judge);
  if (!state.outcome && !state.finished) {
    state.deadline.expires_at(deadline);
    for (auto& acceptor : state.acceptors) {
      asio::co_spawn(state.strand, accept_loop(state_, acceptor.get()),
                     fault_logger(state.options.log_target));
    }
    while (!state.outcome) {
      auto [ec] = co_await state.deadline.async_wait(asio::as_tuple(asio::use_awaitable));
      // No error means that the deadline passed; an error means that settle() or finish()
      // cancelled the timer, and the loop's tests tell which.
      if (!ec && !state.outcome) break;
      if (state.finished && !state.outcome) break;
    }
  }
  // Must come before the outcome is moved out, because finish() reads the outcome to find the
  // socket to keep open. It also empties the connection list, so a later close() cannot reach that
  // socket.
  state.finish();
  forget(state_);
  // A listener closed before it had an outcome ends up here too and reports TimedOut.
  if (!state.outcome) co_return base::unexpected(Failure{Failure::Kind::TimedOut, {}, {}});
  Outcome outcome = std::move(*state.outcome);
  state.outcome.reset();
  co_return outcome;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// The result is a view into the request: "GET /cb?code=1 HTTP/1.1" gives "/cb?code=1". Scanning
// stops at the second word, so the version may be missing.
std::optional<std::string_view> request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < line.size() && parts.size() < 2;) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  if (parts.size() < 2) return std::nullopt;
  return parts[1];
}

std::string reply_text(std::string_view status, std::string_view content_type,
                       std::string_view body, std::string_view extra) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status);
  reply.append("\r\nContent-Type: ");
  reply.append(content_type);
  reply.append("\r\nContent-Length: ");
  reply.append(std::to_string(body.size()));
  reply.append("\r\n");
  reply.append(extra);
  reply.append("Connection: close\r\n\r\n");
  reply.append(body);
  return reply;
}

asio::awaitable<error_code> write_reply(tcp::socket& socket, std::string_view reply) {
  auto [ec, n] =
      co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  if (!ec && n != reply.size()) ec = asio::error::eof;
  co_return ec;
}

}  // namespace http::callback
