/*
 * Turns the start-up's texts into checked SharePoint settings and runs the two token operations
 * that depend on them. build_sharepoint_state picks a client id, validates the settings through
 * sharepoint_settings and hands back a shared state, or null when either step fails.
 * ensure_fresh_token and login then borrow that state by reference across their suspensions, so
 * the caller must keep it alive until they finish. Both start from a new oauth_config copy;
 * refreshes go through the state's refresh gate, sign-ins through its login lock.
 */
#include "server/tavu_server/sharepoint_state.hpp"

#include <boost/asio/io_context.hpp>
#include <charconv>

#include "base/log.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"

#ifndef TAVU_SHAREPOINT_CLIENT_ID_BUILD
#define TAVU_SHAREPOINT_CLIENT_ID_BUILD ""
#endif

namespace tavu_server {

namespace log = base::log;
namespace oauth = sharepoint::oauth;

namespace {

constexpr std::string_view kTarget = "tavu_server::sharepoint_state";

// Accepts whole numbers from 1 to 86400 and gives nothing otherwise, so the caller keeps its
// default. The end check makes the entire text count: "90" gives 90 seconds, while "90s", " 90"
// and "0" are refused with a warning. An unset or empty text is passed over silently.
std::optional<std::chrono::seconds> seconds_setting(const std::optional<std::string>& text,
                                                    const char* name) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size() || n == 0 || n > 86'400) {
    log::warn("tavu_server", "ignoring an unreadable time limit setting", {{"setting", name}});
    return std::nullopt;
  }
  return std::chrono::seconds(n);
}

}  // namespace

SharePointState::SharePointState(boost::asio::io_context& io, std::string client_id,
                                 SharePointSettings settings)
    : io_(io), client_id_(std::move(client_id)) {
  // Tenant and redirect address have no counterpart in SharePointSettings, so they come from the
  // client library's own defaults.
  sharepoint::client::SharePointOAuthConfig defaults;
  tenant_ = std::move(defaults.tenant);
  redirect_url_ = std::move(defaults.redirect_url);
  scopes_ = std::move(settings.scopes);
  authority_ = std::move(settings.authority);
  graph_base_url_ = std::move(settings.graph_base_url);
  login_timeout_ = settings.login_timeout;
  token_timeout_ = settings.token_timeout;
  browser_command_ = std::move(settings.browser_command);
}

sharepoint::client::SharePointOAuthConfig SharePointState::oauth_config() const {
  sharepoint::client::SharePointOAuthConfig config;
  config.tenant = tenant_;
  config.client_id = client_id_;
  config.redirect_url = redirect_url_;
  config.scopes = scopes_;
  config.authority = authority_;
  // Cleared so that the copy carries no callback limit of its own; login puts login_timeout there
  // before it starts the flow.
  config.timeout.reset();
  return config;
}

oauth::TokenLimits SharePointState::token_limits() const {
  oauth::TokenLimits limits;
  limits.total = token_timeout_;
  return limits;
}

bool usable_base_address(std::string_view text) {
  auto parts = http::parse_url(text);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" &&
         (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "::1");
}

// A bad base address is an error that stops at the first offender, whereas a bad time limit only
// falls back to its default.
base::expected<SharePointSettings, std::string> sharepoint_settings(
    const settings::SharePoint& given) {
  SharePointSettings s;
  for (auto [name, value, field] :
       {std::tuple{"SHAREPOINT_GRAPH_BASE_URL", &given.graph_base_url, &s.graph_base_url},
        std::tuple{"SHAREPOINT_AUTHORITY", &given.authority, &s.authority}}) {
    if (const auto& v = *value; v && !v->empty()) *field = *v;
    // Runs after the override, so a default left in place is checked as well.
    if (!usable_base_address(*field)) {
      return base::unexpected(std::string(name) +
                              " must be an absolute https address (or http on a loopback host)");
    }
  }
  if (const auto& v = given.scopes; v && !v->empty()) s.scopes = *v;
  if (auto v = seconds_setting(given.login_timeout, "SHAREPOINT_LOGIN_TIMEOUT_SECS")) {
    s.login_timeout = *v;
  }
  if (auto v = seconds_setting(given.token_timeout, "SHAREPOINT_TOKEN_TIMEOUT_SECS")) {
    s.token_timeout = *v;
  }
  if (const auto& v = given.browser_command) s.browser_command = *v;
  return s;
}

std::shared_ptr<SharePointState> build_sharepoint_state(boost::asio::io_context& io,
                                                        const settings::SharePoint& given) {
  std::string client_id = given.client_id.value_or("");
  // An id that is set but empty counts as unset and falls through to the build's.
  if (client_id.empty()) client_id = TAVU_SHAREPOINT_CLIENT_ID_BUILD;
  if (client_id.empty()) {
    log::warn("tavu_server",
              "SHAREPOINT_CLIENT_ID(_BUILD) is empty; sharepoint integration disabled");
    return nullptr;
  }
  auto settings = sharepoint_settings(given);
  if (!settings) {
    log::error("tavu_server", settings.error() + "; sharepoint integration disabled");
    return nullptr;
  }
  log::info("tavu_server", "sharepoint integration enabled");
  auto state = std::make_shared<SharePointState>(io, std::move(client_id), std::move(*settings));
  // The sign-in listens on loopback only and refuses any other redirect address.
  const auto redirect = http::parse_url(state->redirect_url());
  // This only logs: the state is still returned, because refreshing tokens does not need the local
  // listener.
  if (!redirect || !http::is_loopback_host(redirect->host)) {
    log::error("tavu_server", "SharePoint sign-in will refuse its redirect address: not loopback",
               {{"redirect_url", state->redirect_url()}});
  }
  return state;
}

boost::asio::awaitable<TokenRefresh> ensure_fresh_token(const SharePointState& state,
                                                        RequestTokens tokens, log::SpanRef parent) {
  log::Span span;
  {
    // The scope closes before the co_await below, so the parent is not held as current span while
    // the coroutine is suspended.
    log::SpanScope outer(parent ? parent : log::current_span());
    span = log::Span::open(log::Level::Info, kTarget, "ensure_fresh_token",
                           {{"expires_at_unix_secs",
                             tokens.expires_at ? "Some(" + std::to_string(*tokens.expires_at) + ")"
                                               : std::string("None")}});
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t now =
      since.count() < 0
          ? 0
          : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  // An expired token counts as 0 seconds left; a bare unsigned subtraction would wrap and make it
  // look fresh. With expiry 1000, now 800 leaves 200 and is due, now 700 leaves 300 and is not.
  const bool due = tokens.expires_at &&
                   (*tokens.expires_at <= now ? 0 : *tokens.expires_at - now) < kRefreshWindowSecs;
  if (!due || !tokens.refresh_token)
    co_return TokenRefresh::unchanged(std::move(tokens.access_token));

  const auto config = state.oauth_config();
  auto refreshed = co_await state.refresh_gate().redeem(state.io(), config, *tokens.refresh_token,
                                                        state.token_limits());
  log::SpanScope scope(span.ref());
  if (refreshed) {
    TokenRefresh r;
    r.kind = TokenRefresh::Kind::Refreshed;
    r.access_token = std::move(refreshed->access_token);
    // An answer without a new refresh token means the old one stays in use, so the client always
    // gets one to store.
    r.refresh_token = refreshed->refresh_token ? std::move(*refreshed->refresh_token)
                                               : std::move(*tokens.refresh_token);
    r.expires_in = refreshed->expires_in.value_or(kDefaultLifetimeSecs);
    co_return r;
  }
  // Only an invalid grant tells the client to drop its tokens. Other failures, a timeout for
  // instance, may pass, and the current token may still have some minutes left.
  if (refreshed.error().kind() == sharepoint::SharePointError::Kind::OAuthInvalidGrant) {
    log::warn(kTarget, "refresh_token revoked; clearing client storage",
              {{"description", refreshed.error().text()}});
    co_return TokenRefresh::revoked();
  }
  log::warn(kTarget, "refresh_access_token failed; falling back to current token",
            {{"error", refreshed.error().message()}});
  co_return TokenRefresh::unchanged(std::move(tokens.access_token));
}

boost::asio::awaitable<sharepoint::client::Result<oauth::TokenSuccessBody>> login(
    const SharePointState& state, std::shared_ptr<http::ClientWatch> client, log::SpanRef parent) {
  log::Span span;
  {
    log::SpanScope outer(parent ? parent : log::current_span());
    span = log::Span::open(log::Level::Info, kTarget, "login");
  }
  auto ticket = state.login_lock().enqueue();
  if (client) {
    // The callback holds the ticket weakly, so once login has returned a late disconnect finds
    // nothing to cancel.
    std::weak_ptr<base::AsyncMutex::Ticket> weak = ticket;
    client->on_gone([weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  }
  auto guard = co_await ticket->wait();
  // An empty guard means the wait was cancelled. Otherwise the guard lives until the coroutine
  // ends, which keeps the next sign-in queued for the whole flow.
  if (!guard) {
    co_return base::unexpected(
        sharepoint::SharePointError::oauth("sign-in abandoned by the client"));
  }
  auto config = state.oauth_config();
  // Set only now that the lock is held, so time spent in the queue does not use up the sign-in's
  // limit.
  config.timeout = state.login_timeout();
  oauth::FlowOptions options;
  options.token_limits = state.token_limits();
  options.abandon = std::move(client);
  options.parent = span.ref();
  auto result = co_await oauth::run_local_oauth_flow_with_auto_webbrowser(
      state.io(), std::move(config), state.browser_command(), std::move(options));
  co_return result;
}

}  // namespace tavu_server
