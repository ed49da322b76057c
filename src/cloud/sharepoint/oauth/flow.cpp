#include "cloud/sharepoint/oauth/flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "cloud/sharepoint/oauth/pkce.hpp"
#include "http/url.hpp"
#include "platform/open_url.hpp"

namespace sharepoint::oauth {

namespace asio = boost::asio;
namespace log = base::log;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Result = client::Result<TokenSuccessBody>;

const std::string_view kSuccessPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'\"><title>SharePoint OAuth</title></head>\n"
    "<body><p>Authentication succeeded. You can close this window.</p></body></html>";

namespace {

constexpr std::string_view kTarget = "sharepoint::oauth::flow";
constexpr size_t kReadBuffer = 8192;
constexpr std::string_view kPlain = "text/plain";
constexpr std::string_view kPlainUtf8 = "text/plain; charset=utf-8";

void emit_in(const log::SpanRef& span, log::Level level, std::string_view message,
             log::Fields fields = {}) {
  log::SpanScope scope(span);
  log::emit(level, kTarget, message, std::move(fields));
}

std::optional<std::string> first_pair(const http::QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where the listener binds and what the browser is sent back to.
struct Target {
  enum class Family { V4, V6, Both };
  Family family = Family::V4;
  uint16_t port = 0;          // 0: the system chooses
  bool port_given = false;
  std::string scheme;
  std::string host_text;      // as in the redirect address ("localhost", "127.0.0.1", "[::1]")
  std::string callback_path;
};

base::expected<Target, SharePointError> target_of(const std::string& redirect_url) {
  auto parsed = boost::urls::parse_uri(redirect_url);
  if (!parsed) return base::unexpected(SharePointError::url_parse(parsed.error().message()));
  const boost::urls::url_view& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty()) {
    return base::unexpected(SharePointError::oauth("redirect_url must contain host"));
  }
  Target t;
  t.scheme = std::string(url.scheme());
  t.host_text = std::string(url.encoded_host());
  if (t.host_text == "localhost") {
    t.family = Target::Family::Both;
  } else if (url.host_type() == boost::urls::host_type::ipv4 && t.host_text == "127.0.0.1") {
    t.family = Target::Family::V4;
  } else if (url.host_type() == boost::urls::host_type::ipv6 &&
             url.host_ipv6_address().is_loopback()) {
    t.family = Target::Family::V6;
  } else {
    return base::unexpected(SharePointError::oauth("redirect_url must be a loopback address"));
  }
  if (url.has_port() && !url.port().empty()) {
    t.port = url.port_number();
    t.port_given = true;
  }
  t.callback_path = std::string(url.encoded_path());
  if (t.callback_path.empty()) t.callback_path = "/";
  return t;
}

// The verdict on one request text.
struct Verdict {
  enum class Kind { Reject, Mismatch, Fail, Accept };
  Kind kind = Kind::Reject;
  std::string status;
  std::string_view content_type;
  std::string body;
  std::string failure;  // for Fail
  std::string code;     // for Accept
};

Verdict judge(std::string_view request, const std::string& local, const Target& target,
              const std::string& state) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < line.size() && parts.size() < 2;) {
    while (i < line.size() && is_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  if (parts.size() < 2) return {Verdict::Kind::Reject, "400 Bad Request", kPlain, "Invalid request line", {}, {}};
  const std::string absolute = "http://" + local + std::string(parts[1]);
  auto parsed = boost::urls::parse_absolute_uri(absolute);
  // A target that reaches into the authority ("@host", ":80x") is no path of this listener.
  if (!parsed || parsed->encoded_authority() != local) {
    return {Verdict::Kind::Reject, "400 Bad Request", kPlain, "Malformed URL", {}, {}};
  }
  std::string path(parsed->encoded_path());
  if (path.empty()) path = "/";
  if (path != target.callback_path) {
    return {Verdict::Kind::Reject, "404 Not Found", kPlain, "Not found", {}, {}};
  }
  const http::QueryPairs query = http::parse_form(parsed->encoded_query());
  // Only a callback that carries this run's state may decide it.
  const std::string returned = first_pair(query, "state").value_or("");
  if (!constant_time_eq(returned, state)) {
    return {Verdict::Kind::Mismatch, "400 Bad Request", kPlainUtf8,
            "State mismatch (possible CSRF).", {}, {}};
  }
  if (auto error = first_pair(query, "error")) {
    return {Verdict::Kind::Fail, "400 Bad Request", kPlainUtf8, "Authentication failed.",
            "authorize endpoint returned error: " + *error + " (" +
                first_pair(query, "error_description").value_or("") + ")",
            {}};
  }
  auto code = first_pair(query, "code");
  if (!code) {
    return {Verdict::Kind::Fail, "400 Bad Request", kPlainUtf8, "Missing authorization code.",
            "OAuth callback missing 'code' parameter", {}};
  }
  return {Verdict::Kind::Accept, "200 OK", "text/html; charset=utf-8", std::string(kSuccessPage),
          {}, std::move(*code)};
}

using Strand = asio::strand<asio::io_context::executor_type>;

// What one run's listeners and connections share; touched only on its strand.
struct Wait {
  Wait(Strand s, Target t, std::string st, log::SpanRef sp, std::chrono::milliseconds read_limit)
      : strand(s), target(std::move(t)), state(std::move(st)), span(std::move(sp)),
        read_limit(read_limit), deadline(s) {}

  void settle(base::expected<std::string, SharePointError> result) {
    if (outcome) return;
    outcome.emplace(std::move(result));
    deadline.cancel();
  }
  void finish() {
    finished = true;
    error_code ignored;
    for (auto& acceptor : acceptors) acceptor->close(ignored);
    for (auto& weak : connections) {
      if (auto socket = weak.lock()) socket->close(ignored);
    }
    connections.clear();
    deadline.cancel();
  }

  Strand strand;
  Target target;
  std::string state;
  std::string local;  // the listener's address text, host ":" port
  log::SpanRef span;
  std::chrono::milliseconds read_limit;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::weak_ptr<tcp::socket>> connections;
  asio::steady_timer deadline;
  std::optional<base::expected<std::string, SharePointError>> outcome;  // the code, or why not
  bool mismatched = false;
  bool finished = false;
};

void log_fault(std::exception_ptr fault) {
  if (!fault) return;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    log::error(kTarget, "OAuth callback task failed", {{"error", e.what()}});
  }
}

asio::awaitable<void> handle_connection(std::shared_ptr<Wait> wait,
                                        std::shared_ptr<tcp::socket> socket) {
  std::string bytes;
  char buffer[kReadBuffer];
  // Up to the first line feed, 8192 bytes or the end of the stream, within the read limit.
  asio::steady_timer limit(wait->strand);
  limit.expires_after(wait->read_limit);
  // Shared with the timer's handler, which may run after this task has ended.
  auto idle = std::make_shared<bool>(false);
  std::weak_ptr<tcp::socket> weak = socket;
  limit.async_wait([weak, idle](error_code ec) {
    if (ec) return;
    *idle = true;
    if (auto s = weak.lock()) s->cancel();
  });
  bool failed = false;
  while (bytes.size() < kReadBuffer && bytes.find('\n') == std::string::npos) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer, kReadBuffer - bytes.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    bytes.append(buffer, n);
    if (wait->finished) co_return;
    if (ec == asio::error::eof) break;
    if (ec) {
      failed = true;
      break;
    }
  }
  limit.cancel();
  error_code ignored;
  // A connection that stays idle or breaks off is closed without a reply; the wait goes on.
  if (*idle || failed) {
    socket->close(ignored);
    co_return;
  }
  if (bytes.empty()) {
    emit_in(wait->span, log::Level::Warn, "empty OAuth callback request");
    socket->close(ignored);
    co_return;
  }
  Verdict verdict = judge(base::utf::sanitize(bytes), wait->local, wait->target, wait->state);
  if (wait->outcome && verdict.kind != Verdict::Kind::Reject) {
    // Another callback decided the run first.
    socket->close(ignored);
    co_return;
  }
  co_await write_callback_response(*socket, verdict.status, verdict.content_type, verdict.body);
  if (wait->finished) co_return;
  switch (verdict.kind) {
    case Verdict::Kind::Reject:
      break;
    case Verdict::Kind::Mismatch:
      wait->mismatched = true;
      break;
    case Verdict::Kind::Fail:
      wait->settle(base::unexpected(SharePointError::oauth(std::move(verdict.failure))));
      break;
    case Verdict::Kind::Accept:
      wait->settle(std::move(verdict.code));
      break;
  }
  socket->close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Wait> wait, tcp::acceptor* acceptor) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(wait->strand);
    auto [ec] = co_await acceptor->async_accept(*socket, asio::as_tuple(asio::use_awaitable));
    if (wait->finished) co_return;
    if (ec) {
      wait->settle(base::unexpected(SharePointError::io(ec.message())));
      co_return;
    }
    wait->connections.push_back(socket);
    auto handler = handle_connection(wait, std::move(socket));
    asio::co_spawn(wait->strand, std::move(handler), log_fault);
  }
}

error_code open_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// Binds the loopback listener(s); for "localhost" 127.0.0.1 and, when the system has it, ::1 at
// the same port, since a browser may try either.
base::expected<uint16_t, SharePointError> bind_listeners(Wait& wait) {
  const auto v4 = asio::ip::make_address_v4("127.0.0.1");
  const auto v6 = asio::ip::address_v6::loopback();
  const Target& t = wait.target;
  if (t.family == Target::Family::V6) {
    auto acceptor = std::make_unique<tcp::acceptor>(wait.strand);
    if (auto ec = open_acceptor(*acceptor, {v6, t.port})) {
      return base::unexpected(SharePointError::io(ec.message()));
    }
    const uint16_t port = acceptor->local_endpoint().port();
    wait.acceptors.push_back(std::move(acceptor));
    return port;
  }
  for (int attempt = 0;; ++attempt) {
    auto first = std::make_unique<tcp::acceptor>(wait.strand);
    if (auto ec = open_acceptor(*first, {v4, t.port})) {
      return base::unexpected(SharePointError::io(ec.message()));
    }
    error_code ec;
    const uint16_t port = first->local_endpoint(ec).port();
    if (ec) return base::unexpected(SharePointError::io(ec.message()));
    wait.acceptors.push_back(std::move(first));
    if (t.family == Target::Family::V4) return port;
    auto second = std::make_unique<tcp::acceptor>(wait.strand);
    const error_code taken = open_acceptor(*second, {v6, port});
    if (!taken) {
      wait.acceptors.push_back(std::move(second));
      return port;
    }
    // ::1 has that port already: another port when the system chose it, else 127.0.0.1 alone.
    if (taken == asio::error::address_in_use && !t.port_given && attempt < 8) {
      error_code ignored;
      wait.acceptors.back()->close(ignored);
      wait.acceptors.clear();
      continue;
    }
    return port;
  }
}

// Closes what a run opened, however it ends.
struct Finish {
  std::shared_ptr<Wait> wait;
  ~Finish() {
    if (wait) wait->finish();
  }
};

asio::awaitable<Result> run_flow(asio::io_context& io, Strand strand, SharePointOAuthConfig config,
                                 OnAuthUrl on_auth_url, FlowOptions options, log::SpanRef span) {
  auto target = target_of(config.redirect_url);
  if (!target) co_return base::unexpected(std::move(target).error());
  const std::chrono::milliseconds limit =
      config.timeout ? std::chrono::duration_cast<std::chrono::milliseconds>(*config.timeout)
                     : std::chrono::milliseconds(kDefaultCallbackTimeout);

  auto wait = std::make_shared<Wait>(strand, *target, std::string(), span, options.connection_read_limit);
  Finish finish{wait};
  auto port = bind_listeners(*wait);
  if (!port) co_return base::unexpected(std::move(port).error());
  {
    error_code ec;
    const tcp::endpoint local = wait->acceptors.front()->local_endpoint(ec);
    if (ec) co_return base::unexpected(SharePointError::io(ec.message()));
    wait->local = local.address().is_v6() ? "[" + local.address().to_string() + "]:" +
                                                std::to_string(local.port())
                                          : local.address().to_string() + ":" +
                                                std::to_string(local.port());
  }
  if (!target->port_given) {
    config.redirect_url = target->scheme + "://" + target->host_text + ":" +
                          std::to_string(*port) + target->callback_path;
  }

  auto pkce = generate_pkce();
  if (!pkce) co_return base::unexpected(SharePointError::oauth(pkce.error()));
  auto state = generate_state();
  if (!state) co_return base::unexpected(SharePointError::oauth(state.error()));
  wait->state = std::move(*state);
  auto address = build_authorize_url(config, pkce->challenge, wait->state);
  if (!address) co_return base::unexpected(std::move(address).error());

  {
    log::SpanScope scope(span);
    on_auth_url(*address);
  }
  emit_in(span, log::Level::Debug, "open the URL in a browser to start SharePoint OAuth",
          {{"auth_url", *address}});
  emit_in(span, log::Level::Debug, "waiting for SharePoint OAuth callback",
          {{"bind", wait->local}, {"callback_path", target->callback_path}});
  wait->deadline.expires_after(limit);

  if (options.abandon) {
    std::weak_ptr<Wait> weak = wait;
    options.abandon->on_gone([weak, strand] {
      asio::post(strand, [weak] {
        if (auto w = weak.lock()) {
          w->settle(base::unexpected(SharePointError::oauth("sign-in abandoned by the client")));
        }
      });
    });
  }
  for (auto& acceptor : wait->acceptors) {
    auto loop = accept_loop(wait, acceptor.get());
    asio::co_spawn(strand, std::move(loop), log_fault);
  }
  while (!wait->outcome) {
    auto [ec] = co_await wait->deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec && !wait->outcome) break;
  }
  wait->finish();
  if (!wait->outcome) {
    co_return base::unexpected(SharePointError::oauth(
        wait->mismatched ? "state mismatch in OAuth callback" : "timed out waiting for OAuth callback"));
  }
  auto outcome = std::move(*wait->outcome);
  if (!outcome) co_return base::unexpected(std::move(outcome).error());

  auto tokens = co_await exchange_authorization_code(io, config, *outcome, pkce->verifier,
                                                     options.token_limits);
  if (!tokens) co_return base::unexpected(std::move(tokens).error());
  emit_in(span, log::Level::Debug, "SharePoint OAuth succeeded; token retrieved");
  co_return std::move(*tokens);
}

asio::awaitable<Result> run_on_strand(asio::io_context& io, SharePointOAuthConfig config,
                                      OnAuthUrl on_auth_url, FlowOptions options,
                                      const log::SpanRef& parent) {
  log::Span span;
  {
    log::SpanScope outer(parent);
    span = log::Span::open(log::Level::Info, kTarget, "run_local_oauth_flow_with_callback",
                           {{"redirect_url", config.redirect_url}});
  }
  Strand strand = asio::make_strand(io);
  auto body = run_flow(io, strand, std::move(config), std::move(on_auth_url), std::move(options),
                       span.ref());
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace

asio::awaitable<error_code> write_callback_response(tcp::socket& socket, std::string_view status,
                                                    std::string_view content_type,
                                                    std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " +
                      std::string(content_type) + "\r\nContent-Length: " +
                      std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                      std::string(body);
  auto [ec, n] =
      co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  if (!ec && n != reply.size()) ec = asio::error::eof;
  co_return ec;
}

asio::awaitable<Result> run_local_oauth_flow_with_callback(asio::io_context& io,
                                                           SharePointOAuthConfig config,
                                                           OnAuthUrl on_auth_url,
                                                           FlowOptions options) {
  const log::SpanRef parent = options.parent ? options.parent : log::current_span();
  co_return co_await run_on_strand(io, std::move(config), std::move(on_auth_url),
                                   std::move(options), parent);
}

asio::awaitable<Result> run_local_oauth_flow_with_auto_webbrowser(asio::io_context& io,
                                                                  SharePointOAuthConfig config,
                                                                  std::string browser_command,
                                                                  FlowOptions options) {
  log::Span span;
  {
    log::SpanScope outer(options.parent ? options.parent : log::current_span());
    span = log::Span::open(log::Level::Info, kTarget, "run_local_oauth_flow_with_auto_webbrowser",
                           {{"redirect_url", config.redirect_url}});
  }
  OnAuthUrl open = [browser_command](const std::string& auth_url) {
    auto opened = platform::open_url(auth_url, browser_command);
    if (opened) {
      log::info(kTarget, "opened the default browser for SharePoint OAuth", {{"auth_url", auth_url}});
      return;
    }
    log::warn(kTarget, "failed to open browser automatically; open the URL manually",
              {{"error", opened.error()}, {"auth_url", auth_url}});
    log::info(kTarget, "open the URL in a browser to start SharePoint OAuth", {{"auth_url", auth_url}});
  };
  const log::SpanRef parent = span.ref();
  co_return co_await run_on_strand(io, std::move(config), std::move(open), std::move(options),
                                   parent);
}

}  // namespace sharepoint::oauth
