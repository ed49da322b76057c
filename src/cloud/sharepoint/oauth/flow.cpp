/*
 * Runs one interactive sign-in, from the configured redirect address to the token reply. Both
 * public entry points pass through run_on_strand to run_flow, which checks the redirect address,
 * binds, hands out the authorisation address, waits for the callback and redeems its code. Binding
 * has to come first, because the port it yields may become part of the redirect address that the
 * later steps send. judge decides on one request at a time, and the listener acts on its verdict.
 */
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
#include "http/callback_listener.hpp"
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

constexpr std::string_view kFlowTarget = "sharepoint::oauth::flow";
constexpr size_t kReadBuffer = 8192;
constexpr std::string_view kPlain = "text/plain";
constexpr std::string_view kPlainUtf8 = "text/plain; charset=utf-8";

// Enters the span for a single record. run_flow uses this rather than one long SpanScope, which
// would stay open across the coroutine's suspensions.
void emit_in(const log::SpanRef& span, log::Level level, std::string_view message,
             log::Fields fields = {}) {
  log::SpanScope scope(span);
  log::emit(level, kFlowTarget, message, std::move(fields));
}

// The authorisation address as log lines carry it: without the anti-forgery state.
std::string for_log(const std::string& auth_url) {
  return http::redact_query_value(auth_url, "state");
}

// Where the listener binds and what the browser is sent back to.
struct Target {
  enum class Family { V4, V6, Both };
  Family family = Family::V4;
  uint16_t port = 0;  // 0: the system chooses
  // Kept apart from port because it decides two things later: whether bind_listeners may move to
  // another port, and whether run_flow rewrites the redirect address.
  bool port_given = false;
  std::string scheme;
  std::string host_text;  // as in the redirect address ("localhost", "127.0.0.1", "[::1]")
  std::string callback_path;
};

base::expected<Target, SharePointError> target_of(const std::string& redirect_url) {
  auto parsed = boost::urls::parse_uri(redirect_url);
  if (!parsed) return base::unexpected(SharePointError::url_parse(parsed.error().message()));
  const boost::urls::url_view& url = *parsed;
  // An address such as "mailto:x" parses well but has no authority, so it gets this error and not
  // the parse error above.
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
  // A browser asks for "/" when an address has no path; judge makes the same substitution, so the
  // two sides compare equal.
  if (t.callback_path.empty()) t.callback_path = "/";
  return t;
}

using http::callback::Failure;
using http::callback::Verdict;

// Splits a decision into what the browser reads (body) and what the run receives (value): the code
// on Accept, the error text on Fail, and nothing on Reject.
Verdict reply_with(Verdict::Kind kind, std::string_view status, std::string_view content_type,
                   std::string_view body, std::string value = {}) {
  return Verdict{
      kind, http::callback::reply_text(status, content_type, body, "Cache-Control: no-store\r\n"),
      std::move(value)};
}

// `state_matched` is set once the callback's state has been compared.
Verdict judge(std::string_view request, const std::string& local, const Target& target,
              const std::string& state, std::optional<bool>& state_matched) {
  // The order of checks decides who can end the run. A bad request line, a malformed address or a
  // foreign path is a Reject, so a request for /favicon.ico leaves the sign-in waiting. From the
  // state check onwards a failure is a Fail and ends it.
  const auto request_target = http::callback::request_target(request);
  if (!request_target) {
    return reply_with(Verdict::Kind::Reject, "400 Bad Request", kPlain, "Invalid request line");
  }
  const std::string absolute = "http://" + local + std::string(*request_target);
  auto parsed = boost::urls::parse_absolute_uri(absolute);
  // A target that reaches into the authority ("@host", ":80x") is no path of this listener.
  if (!parsed || parsed->encoded_authority() != local) {
    return reply_with(Verdict::Kind::Reject, "400 Bad Request", kPlain, "Malformed URL");
  }
  std::string path(parsed->encoded_path());
  if (path.empty()) path = "/";
  if (path != target.callback_path) {
    return reply_with(Verdict::Kind::Reject, "404 Not Found", kPlain, "Not found");
  }
  const http::QueryPairs query = http::parse_form(parsed->encoded_query());
  // A callback that does not carry this run's state ends it: the browser was sent by someone else.
  const std::string returned = http::first_value(query, "state").value_or("");
  // Compared before error and code are looked at: "/?error=access_denied&state=nope" ends as a
  // state mismatch, not as a denial. Requests rejected earlier leave state_matched empty, which
  // tells the caller that nothing was compared.
  state_matched = constant_time_eq(returned, state);
  if (!*state_matched) {
    return reply_with(Verdict::Kind::Fail, "400 Bad Request", kPlainUtf8,
                      "State mismatch (possible CSRF).", "state mismatch in OAuth callback");
  }
  // The endpoint's own words go into the run's error alone; the browser gets a fixed sentence, so
  // no query text is echoed into the reply.
  if (auto error = http::first_value(query, "error")) {
    return reply_with(Verdict::Kind::Fail, "400 Bad Request", kPlainUtf8, "Authentication failed.",
                      "authorize endpoint returned error: " + *error + " (" +
                          http::first_value(query, "error_description").value_or("") + ")");
  }
  auto code = http::first_value(query, "code");
  if (!code) {
    return reply_with(Verdict::Kind::Fail, "400 Bad Request", kPlainUtf8,
                      "Missing authorization code.", "OAuth callback missing 'code' parameter");
  }
  // This page confirms the callback, not the tokens: run_flow redeems the code afterwards, and
  // that step can still fail.
  return reply_with(Verdict::Kind::Accept, "200 OK", "text/html; charset=utf-8", kSuccessPage,
                    std::move(*code));
}

// An Io failure carries either a system code or just a text, and the code wins when set. There is
// no default label, so a compiler can warn about a new kind; Rejected leaves the switch and uses
// the listener's text.
SharePointError error_of(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::Io:
      return SharePointError::io(failure.code ? failure.code.message() : failure.text);
    case Failure::Kind::TimedOut:
      return SharePointError::oauth("timed out waiting for OAuth callback");
    case Failure::Kind::Abandoned:
      return SharePointError::oauth("sign-in abandoned by the client");
    case Failure::Kind::Replaced:
      return SharePointError::oauth("sign-in replaced by a newer one");
    case Failure::Kind::Rejected:
      break;
  }
  return SharePointError::oauth(failure.text);
}

using Strand = http::callback::Strand;

// Each step runs only if the one before it succeeded, so ec keeps the first error. The v6_only
// option has to be set before bind, as a bound socket no longer takes it. Closing uses its own
// error variable to keep the cause intact for the caller.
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
base::expected<void, Failure> bind_listeners(const Target& t, Strand strand,
                                             http::callback::Acceptors& acceptors) {
  const auto v4 = asio::ip::make_address_v4("127.0.0.1");
  const auto v6 = asio::ip::address_v6::loopback();
  auto io_failure = [](error_code ec) {
    return base::unexpected(Failure{Failure::Kind::Io, std::error_code(ec), {}});
  };
  if (t.family == Target::Family::V6) {
    auto acceptor = std::make_unique<tcp::acceptor>(strand);
    if (auto ec = open_acceptor(*acceptor, {v6, t.port})) return io_failure(ec);
    acceptors.push_back(std::move(acceptor));
    return {};
  }
  for (int attempt = 0;; ++attempt) {
    auto first = std::make_unique<tcp::acceptor>(strand);
    if (auto ec = open_acceptor(*first, {v4, t.port})) return io_failure(ec);
    error_code ec;
    // Read back from the socket because t.port may be 0. The second listener must use this very
    // number, since the redirect address can name just one port.
    const uint16_t port = first->local_endpoint(ec).port();
    if (ec) return io_failure(ec);
    acceptors.push_back(std::move(first));
    if (t.family == Target::Family::V4) return {};
    auto second = std::make_unique<tcp::acceptor>(strand);
    const error_code taken = open_acceptor(*second, {v6, port});
    if (!taken) {
      acceptors.push_back(std::move(second));
      return {};
    }
    // ::1 has that port already: another port when the system chose it, else 127.0.0.1 alone.
    if (taken == asio::error::address_in_use && !t.port_given && attempt < 8) {
      error_code ignored;
      acceptors.back()->close(ignored);
      // The list must be empty before the next pass: run_flow takes the port from the first entry,
      // which would otherwise be the closed one.
      acceptors.clear();
      continue;
    }
    return {};
  }
}

// Takes its arguments by value because the coroutine starts after run_on_strand has created it and
// must own what it reads. config is also changed below, once the port is known.
asio::awaitable<Result> run_flow(asio::io_context& io, Strand strand, SharePointOAuthConfig config,
                                 OnAuthUrl on_auth_url, FlowOptions options, log::SpanRef span) {
  auto target = target_of(config.redirect_url);
  if (!target) co_return base::unexpected(std::move(target).error());
  const std::chrono::milliseconds limit =
      config.timeout ? std::chrono::duration_cast<std::chrono::milliseconds>(*config.timeout)
                     : std::chrono::milliseconds(kDefaultCallbackTimeout);

  http::callback::Listener listener(strand, {.log_target = kFlowTarget,
                                             .span = span,
                                             .read_limit = kReadBuffer,
                                             .read_wait = options.connection_read_limit,
                                             .read_error_fails = false,
                                             .replace_key = {}});
  listener.abandon_when_gone(options.abandon);
  // The lambda is itself a coroutine and reaches its captures through the closure object. That
  // object lives until this whole co_await expression ends, and target lives on in the frame.
  auto bound =
      co_await listener.bind([&target = *target](Strand on, http::callback::Acceptors& acceptors)
                                 -> asio::awaitable<base::expected<void, Failure>> {
        co_return bind_listeners(target, on, acceptors);
      });
  if (!bound) co_return base::unexpected(error_of(bound.error()));
  std::string local;
  uint16_t port = 0;
  {
    error_code ec;
    const tcp::endpoint endpoint = listener.acceptors().front()->local_endpoint(ec);
    if (ec) co_return base::unexpected(SharePointError::io(ec.message()));
    port = endpoint.port();
    local = endpoint.address().is_v6()
                ? "[" + endpoint.address().to_string() + "]:" + std::to_string(port)
                : endpoint.address().to_string() + ":" + std::to_string(port);
  }
  if (!target->port_given) {
    config.redirect_url = target->scheme + "://" + target->host_text + ":" + std::to_string(port) +
                          target->callback_path;
  }

  // Both values are made afresh for each run. The challenge leaves with the address now, while the
  // verifier stays here until the code is redeemed.
  auto pkce = generate_pkce();
  if (!pkce) co_return base::unexpected(SharePointError::oauth(pkce.error()));
  auto state = generate_state();
  if (!state) co_return base::unexpected(SharePointError::oauth(state.error()));
  auto address = build_authorize_url(config, pkce->challenge, *state);
  if (!address) co_return base::unexpected(std::move(address).error());

  {
    // A scope is fine here because on_auth_url is a plain call with no suspension inside the
    // braces; it puts the callback's own log lines into this run's span.
    log::SpanScope scope(span);
    on_auth_url(*address);
  }
  emit_in(span, log::Level::Debug, "open the URL in a browser to start SharePoint OAuth",
          {{"auth_url", for_log(*address)}});
  emit_in(span, log::Level::Debug, "waiting for SharePoint OAuth callback",
          {{"bind", local}, {"callback_path", target->callback_path}});

  // Called per request, with a fresh matched, so that a stray request logs no state check. The
  // references stay valid because the wait is awaited in this same frame.
  auto judge_one = [&local, &target = *target, &state = *state, span](std::string_view request) {
    std::optional<bool> matched;
    Verdict verdict = judge(request, local, target, state, matched);
    // That the state was compared is logged, never its value.
    if (matched) {
      emit_in(span, log::Level::Info, "OAuth callback state checked",
              {{"matched", *matched ? "true" : "false"}});
    }
    return verdict;
  };
  // The deadline is a fixed point in time, taken after on_auth_url has returned: opening the
  // browser does not use up the limit, and stray requests do not extend it.
  auto outcome = co_await listener.wait(judge_one, std::chrono::steady_clock::now() + limit);
  if (!outcome) co_return base::unexpected(error_of(outcome.error()));

  // The exchange is bounded by its own token limits, not by what is left of the callback's time.
  auto tokens = co_await exchange_authorization_code(io, config, outcome->code, pkce->verifier,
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
    // The parent's scope closes before the first co_await. The config is read for the span here
    // because it is moved away further down.
    log::SpanScope outer(parent);
    span = log::Span::open(log::Level::Info, kFlowTarget, "run_local_oauth_flow_with_callback",
                           {{"redirect_url", config.redirect_url}});
  }
  Strand strand = asio::make_strand(io);
  auto body = run_flow(io, strand, std::move(config), std::move(on_auth_url), std::move(options),
                       span.ref());
  // Running the body on a strand keeps its steps from overlapping when several threads run io. The
  // span is a local of this frame and so stays open until the run is over.
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace

asio::awaitable<error_code> write_callback_response(tcp::socket& socket, std::string_view status,
                                                    std::string_view content_type,
                                                    std::string_view body) {
  co_return co_await http::callback::write_reply(
      socket,
      http::callback::reply_text(status, content_type, body, "Cache-Control: no-store\r\n"));
}

asio::awaitable<Result> run_local_oauth_flow_with_callback(asio::io_context& io,
                                                           SharePointOAuthConfig config,
                                                           OnAuthUrl on_auth_url,
                                                           FlowOptions options) {
  // An awaitable starts when it is awaited, so the current span is the one at that moment, not at
  // the call. It must be read before options is moved.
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
    span =
        log::Span::open(log::Level::Info, kFlowTarget, "run_local_oauth_flow_with_auto_webbrowser",
                        {{"redirect_url", config.redirect_url}});
  }
  // Failing to open a browser does not end the run: the listener goes on waiting, and the user can
  // still open the logged address by hand. The command is captured by value because the function
  // object moves on into the run.
  OnAuthUrl open = [browser_command](const std::string& auth_url) {
    auto opened = platform::open_url(auth_url, browser_command);
    if (opened) {
      log::info(kFlowTarget, "opened the default browser for SharePoint OAuth",
                {{"auth_url", for_log(auth_url)}});
      return;
    }
    log::warn(kFlowTarget, "failed to open browser automatically; open the URL manually",
              {{"error", opened.error()}, {"auth_url", for_log(auth_url)}});
    // The one line that hands the whole address to the user, who has no other way to sign in.
    log::info(kFlowTarget, "open the URL in a browser to start SharePoint OAuth",
              {{"auth_url", auth_url}});
  };
  const log::SpanRef parent = span.ref();
  co_return co_await run_on_strand(io, std::move(config), std::move(open), std::move(options),
                                   parent);
}

}  // namespace sharepoint::oauth
