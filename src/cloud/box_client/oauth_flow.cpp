/*
 * Carries one interactive sign-in from the redirect address to the tokens. Both public entry
 * points fix a parent log span and pass through run_on_strand, which starts run_flow on a strand
 * of its own. run_flow makes the client, the address with its state and the callback target before
 * it binds, so a bad configuration fails before anything listens or is shown. It then binds, shows
 * the address and has the listener put requests to judge_callback until one is accepted or the
 * wait ends. The accepted connection stays open during the token exchange, so the browser reads of
 * success only once the tokens are there.
 */
#include "cloud/box_client/oauth_flow.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "http/callback_listener.hpp"
#include "http/url.hpp"
#include "platform/open_url.hpp"

namespace cloud::box_client::oauth::flow {

namespace asio = boost::asio;
namespace log = base::log;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Result = base::expected<BoxOAuthTokens, BoxError>;

namespace {

constexpr std::string_view kTarget = "box_client::oauth::flow";
constexpr size_t kReadLimit = 4096;
constexpr std::chrono::seconds kReadWait{10};
// Serves as the reply body and also as the mark by which the judge in run_flow knows that a state
// was compared and differed. Both places must use this constant, or the "matched=false" log line
// is lost.
constexpr std::string_view kStateMismatch = "CSRF token mismatch";
constexpr std::string_view kNotLoopback =
    "redirect_url must be a loopback address (127.0.0.1, [::1] or localhost)";

// The scope opens and closes within this plain function, so a coroutine can log under its span
// without holding a scope across a co_await, after which it may run on another thread.
void emit_in(const log::SpanRef& span, log::Level level, std::string_view message,
             log::Fields fields = {}) {
  log::SpanScope scope(span);
  log::emit(level, kTarget, message, std::move(fields));
}

// Expects the scheme in lower case. An unknown scheme gives nullopt, and callback_target then
// demands a port in the address itself.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string lower(std::string text) {
  // The inner cast matters: tolower is undefined for a negative char, which a byte above 127 is
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The authorisation address as log lines carry it: without the anti-forgery state.
std::string for_log(const std::string& auth_url) {
  return http::redact_query_value(auth_url, "state");
}

// The empty code is what makes a verdict a rejection; run_flow tests the code, not the status.
CallbackVerdict reject(std::string status, std::string body) {
  return CallbackVerdict{std::nullopt, std::move(status), std::move(body)};
}

}  // namespace

base::expected<CallbackTarget, BoxError> callback_target(const BoxOAuthConfig& config) {
  auto parsed = boost::urls::parse_uri(config.redirect_url);
  if (!parsed) return base::unexpected(BoxError::url(parsed.error().message()));
  // The view points into config.redirect_url, so the parts that go into the target are copied into
  // strings of their own.
  const boost::urls::url_view& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty()) {
    return base::unexpected(BoxError::oauth("redirect_url must contain host"));
  }
  // The URL parser ends an IPv4 host early ("127.0.0.1.example" reads as 127.0.0.1 and a path
  // ".example"): a path after the host that does not begin with "/" means the host was cut.
  if (!url.encoded_path().empty() && url.encoded_path().front() != '/') {
    return base::unexpected(BoxError::url("invalid host"));
  }
  const std::string scheme = lower(std::string(url.scheme()));
  std::optional<uint16_t> port;
  if (url.has_port() && !url.port().empty()) {
    port = url.port_number();
  } else {
    port = default_port(scheme);
  }
  if (!port)
    return base::unexpected(BoxError::oauth("redirect_url must contain port (e.g. :8080)"));
  // The browser comes back to this machine only: any other host would open the listener to
  // the network.
  if (!http::is_loopback_host(url.encoded_host())) {
    return base::unexpected(BoxError::oauth(std::string(kNotLoopback)));
  }
  CallbackTarget target;
  target.bind = lower(std::string(url.encoded_host())) + ":" + std::to_string(*port);
  target.path = std::string(url.encoded_path());
  if (target.path.empty() && default_port(scheme)) target.path = "/";
  target.timeout = config.timeout.value_or(DEFAULT_CALLBACK_TIMEOUT);
  return target;
}

// The path is judged first, then the presence of the code, then the state, so an icon request gets
// a 404 and a denial without a code is reported as such whatever its state. Of repeated keys the
// first counts: "code=a+b%2Fc&code=second" yields "a b/c". The state is compared after decoding
// and byte for byte, so "%20" at its end is a mismatch.
CallbackVerdict judge_callback(std::string_view request, const CallbackTarget& target,
                               std::string_view state) {
  const auto request_target = http::callback::request_target(request);
  if (!request_target) return reject("400 Bad Request", "Invalid request line");
  // A request line normally carries just path and query; the bind address goes in front to give
  // the URL parser a whole address.
  const std::string absolute = "http://" + target.bind + std::string(*request_target);
  auto parsed = boost::urls::parse_uri(absolute);
  // A target that reaches into the authority ("x" making the port "8080x", "@host") is no path.
  if (!parsed || parsed->encoded_authority() != target.bind) {
    return reject("400 Bad Request", "Malformed redirect URL");
  }
  std::string path(parsed->encoded_path());
  // "GET ?code=x" has no path of its own and is read as "/", in line with what callback_target
  // stores for an empty one.
  if (path.empty()) path = "/";
  if (path[0] != '/') return reject("400 Bad Request", "Malformed redirect URL");
  if (path != target.path) return reject("404 Not Found", "Unexpected callback path");
  const http::QueryPairs query = http::parse_form(parsed->encoded_query());
  auto code = http::first_value(query, "code");
  if (!code) return reject("400 Bad Request", "Missing authorization code");
  auto returned = http::first_value(query, "state");
  if (!returned) return reject("400 Bad Request", "Missing state");
  if (*returned != state) return reject("400 Bad Request", std::string(kStateMismatch));
  // Status and body stay empty because no reply is due yet: run_flow writes it after the exchange.
  return CallbackVerdict{std::move(code), {}, {}};
}

asio::awaitable<error_code> write_http_response(tcp::socket& stream, std::string_view status,
                                                std::string_view body) {
  co_return co_await http::callback::write_reply(
      stream, http::callback::reply_text(status, "text/plain; charset=utf-8", body));
}

namespace {

using Strand = http::callback::Strand;
using http::callback::Failure;

// Keeps system failures apart from sign-in failures: Io becomes an I/O error, the other kinds
// become OAuth errors with fixed texts that callers see.
BoxError error_of(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Io:
      // bind_all leaves the code unset when resolving gave no usable address; the text then has to
      // carry the reason.
      return failure.code ? BoxError::io(failure.code) : BoxError::io(failure.text);
    case Failure::Kind::TimedOut:
      return BoxError::oauth("timed out waiting for OAuth callback");
    case Failure::Kind::Abandoned:
      return BoxError::oauth("sign-in abandoned by the client");
    case Failure::Kind::Replaced:
      return BoxError::oauth("sign-in replaced by a newer one");
    case Failure::Kind::Rejected:
      break;
  }
  return BoxError::oauth(failure.text);
}

// Binds every address `bind` resolves to. A taken port fails at once; an address that cannot be
// bound here (a family the host lacks) is passed over while another one binds.
http::callback::BindRule bind_all(std::string bind) {
  // The coroutine reads `bind` from the closure and has no copy in its own frame, so the rule
  // object must stay alive until the coroutine has ended.
  return [bind = std::move(bind)](Strand strand, http::callback::Acceptors& acceptors)
             -> asio::awaitable<base::expected<void, Failure>> {
    // The last colon is the one before the port, as an IPv6 host has colons itself: "[::1]:9000"
    // splits into "[::1]" and "9000". The resolver wants the host without brackets, so "::1" is
    // passed on.
    const size_t colon = bind.rfind(':');
    std::string host = bind.substr(0, colon);
    const std::string port = bind.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(strand);
    auto [ec, found] = co_await resolver.async_resolve(host, port, tcp::resolver::numeric_service,
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec) co_return base::unexpected(Failure{Failure::Kind::Io, std::error_code(ec), {}});
    std::vector<tcp::endpoint> endpoints;
    // Tells "resolved, but off this machine" from "resolved to nothing"; it only chooses the
    // failure text.
    bool elsewhere = false;
    for (const auto& entry : found) {
      // A name that resolves off this machine is not listened on.
      if (!entry.endpoint().address().is_loopback()) {
        elsewhere = true;
        continue;
      }
      // Resolvers can list an endpoint twice. The second bind would meet the first one's port and
      // could end the whole sign-in as "address in use".
      if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end()) {
        endpoints.push_back(entry.endpoint());
      }
    }
    if (endpoints.empty()) {
      co_return base::unexpected(Failure{Failure::Kind::Io,
                                         {},
                                         elsewhere ? "could not resolve to any loopback address"
                                                   : "could not resolve to any address"});
    }
    error_code last;
    for (const auto& endpoint : endpoints) {
      auto acceptor = std::make_unique<tcp::acceptor>(strand);
      error_code failed;
      acceptor->open(endpoint.protocol(), failed);
      // Must precede the bind. It confines this acceptor to IPv6, so that "localhost" can have one
      // acceptor per family on the same port.
      if (!failed && endpoint.address().is_v6())
        acceptor->set_option(asio::ip::v6_only(true), failed);
      // Lets the port be bound again while closed connections of an earlier sign-in are still in
      // TIME_WAIT.
      if (!failed) acceptor->set_option(tcp::acceptor::reuse_address(true), failed);
      if (!failed) acceptor->bind(endpoint, failed);
      if (!failed) acceptor->listen(asio::socket_base::max_listen_connections, failed);
      // Fails even if another address has already been bound: with "localhost" the browser may
      // pick either family, and its callback could reach the program that holds the port.
      if (failed == asio::error::address_in_use) {
        co_return base::unexpected(Failure{Failure::Kind::Io, std::error_code(failed), {}});
      }
      if (failed) {
        last = failed;
        continue;
      }
      acceptors.push_back(std::move(acceptor));
    }
    if (acceptors.empty()) {
      co_return base::unexpected(Failure{Failure::Kind::Io, std::error_code(last), {}});
    }
    co_return base::expected<void, Failure>{};
  };
}

// Config, callback and span reference are taken by value so that this frame owns them for as long
// as it runs; `io` is a reference and must outlive the flow.
asio::awaitable<Result> run_flow(asio::io_context& io, Strand strand, BoxOAuthConfig config,
                                 ShowAddress show, std::shared_ptr<http::ClientWatch> abandon,
                                 log::SpanRef parent) {
  log::Span span;
  {
    // Makes the caller's span current just long enough for the new span to become its child, and
    // ends before the first co_await.
    log::SpanScope outer(parent);
    span = log::Span::open(log::Level::Info, kTarget, "run_local_oauth_flow_with_callback",
                           {{"auth_url", config.auth_url}, {"redirect_url", config.redirect_url}});
  }
  // oauth_client() consumes the configuration it is called on, and callback_target still needs
  // this one below.
  BoxOAuthConfig copy = config;
  auto client = std::move(copy).oauth_client(io);
  if (!client) co_return base::unexpected(std::move(client).error());
  auto address = client->authorize_url();
  if (!address) co_return base::unexpected(std::move(address).error());
  auto target = callback_target(config);
  if (!target) co_return base::unexpected(std::move(target).error());

  // A sign-in that waits on this address gives way to this one.
  http::callback::Listener listener(strand, {.log_target = kTarget,
                                             .span = span.ref(),
                                             .read_limit = kReadLimit,
                                             .read_wait = kReadWait,
                                             .read_error_fails = true,
                                             .replace_key = "box " + target->bind});
  // `abandon` is null when the caller watches no client.
  listener.abandon_when_gone(abandon);
  auto bound = co_await listener.bind(bind_all(target->bind));
  if (!bound) co_return base::unexpected(error_of(bound.error()));
  // The wait is counted from the bind: showing the address is part of it.
  const auto deadline = std::chrono::steady_clock::now() + target->timeout;

  {
    // `show` runs synchronously on the strand, and what it logs belongs to this span. The port is
    // already bound, so a browser that returns at once can connect.
    log::SpanScope scope(span.ref());
    show(address->url);
  }
  emit_in(span.ref(), log::Level::Debug, "open the URL in a browser to start Box OAuth",
          {{"auth_url", for_log(address->url)}});
  emit_in(span.ref(), log::Level::Debug, "waiting for Box OAuth callback",
          {{"bind", target->bind}, {"path", target->path}});

  // `target` is captured by reference into this coroutine's frame, which outlasts the wait below;
  // the state and the span are copies.
  auto judge = [&target = *target, state = address->state,
                span = span.ref()](std::string_view request) {
    CallbackVerdict verdict = judge_callback(request, target, state);
    // That the state was compared is logged, never its value.
    if (verdict.code || verdict.body == kStateMismatch) {
      emit_in(span, log::Level::Info, "OAuth callback state checked",
              {{"matched", verdict.code ? "true" : "false"}});
    }
    if (verdict.code) {
      return http::callback::Verdict{
          http::callback::Verdict::Kind::Accept, {}, std::move(*verdict.code)};
    }
    return http::callback::Verdict{
        http::callback::Verdict::Kind::Reject,
        http::callback::reply_text(verdict.status, "text/plain; charset=utf-8", verdict.body),
        {}};
  };
  auto outcome = co_await listener.wait(judge, deadline);
  if (!outcome) co_return base::unexpected(error_of(outcome.error()));
  http::callback::Accepted accepted = std::move(*outcome);

  auto tokens = co_await client->exchange_code(accepted.code);
  error_code ignored;
  if (!tokens) {
    // A failed exchange closes the connection without a reply, so the browser shows no success;
    // the reason goes to the caller alone.
    accepted.socket->close(ignored);
    co_return base::unexpected(std::move(tokens).error());
  }
  // The result is ignored: the tokens are already here, and a browser that has gone must not turn
  // the sign-in into a failure.
  co_await write_http_response(*accepted.socket, "200 OK",
                               "Authentication succeeded! You can close this window.");
  accepted.socket->close(ignored);
  emit_in(span.ref(), log::Level::Debug, "Box OAuth succeeded; tokens retrieved");
  co_return std::move(*tokens);
}

// The references stay valid because the caller's frame is suspended until this co_await returns.
// run_flow is lazy: its arguments are copied now, its body first runs on the strand.
asio::awaitable<Result> run_on_strand(asio::io_context& io, const BoxOAuthConfig& config,
                                      const ShowAddress& show,
                                      std::shared_ptr<http::ClientWatch> abandon,
                                      const log::SpanRef& parent) {
  Strand strand = asio::make_strand(io);
  auto body = run_flow(io, strand, config, show, std::move(abandon), parent);
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result> run_local_oauth_flow_with_callback(
    asio::io_context& io, const BoxOAuthConfig& config, const ShowAddress& show,
    std::shared_ptr<http::ClientWatch> abandon) {
  // Read before the hop to the strand, where a different span may be current.
  const log::SpanRef parent = log::current_span();
  co_return co_await run_on_strand(io, config, show, std::move(abandon), parent);
}

asio::awaitable<Result> run_local_oauth_flow_with_auto_webbrowser(
    asio::io_context& io, const BoxOAuthConfig& config, const std::string& browser_command,
    std::shared_ptr<http::ClientWatch> abandon) {
  auto span =
      log::Span::open(log::Level::Info, kTarget, "run_local_oauth_flow_with_auto_webbrowser",
                      {{"auth_url", config.auth_url}, {"redirect_url", config.redirect_url}});
  // Failing to open the browser does not fail the sign-in: the listener goes on waiting, and the
  // user can still open the logged address by hand.
  ShowAddress open = [browser_command](const std::string& auth_url) {
    auto opened = platform::open_url(auth_url, browser_command);
    if (opened) {
      log::info(kTarget, "opened the default browser for Box OAuth",
                {{"auth_url", for_log(auth_url)}});
      return;
    }
    log::warn(kTarget, "failed to open browser automatically; open the URL manually",
              {{"error", opened.error()}, {"auth_url", for_log(auth_url)}});
    // The one line that hands the whole address to the user, who has no other way to sign in.
    log::info(kTarget, "open the URL in a browser to start Box OAuth", {{"auth_url", auth_url}});
  };
  // The outer span lives in this frame until the flow has ended, and the span of run_flow becomes
  // its child.
  const log::SpanRef parent = span.ref();
  co_return co_await run_on_strand(io, config, open, std::move(abandon), parent);
}

}  // namespace cloud::box_client::oauth::flow
