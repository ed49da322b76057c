// All the SharePoint data the server keeps: the client id and sign-in settings of the
// application registration, the Graph base address, the time limits and browser step of the
// sign-in, and the lock that lets one interactive sign-in run at a time. No token is kept beyond
// the refresh gate's short memory: the token step below works on what each request carries. Include
// only from .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async_mutex.hpp"
#include "base/log.hpp"
#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/oauth/flow.hpp"
#include "cloud/sharepoint/oauth/refresh_gate.hpp"
#include "cloud/sharepoint/oauth/token.hpp"
#include "http/message.hpp"
#include "server/tavu_server/settings.hpp"

namespace tavu_server {

// The scopes of sign-in and refresh: the routes write as well as read.
inline constexpr std::string_view kSharePointScopes =
    "Sites.ReadWrite.All Files.ReadWrite.All User.Read offline_access";

struct SharePointSettings {
  std::string graph_base_url{sharepoint::client::kGraphBaseUrl};
  std::string authority = "https://login.microsoftonline.com";
  std::string scopes{kSharePointScopes};
  std::chrono::seconds login_timeout{300};
  std::chrono::seconds token_timeout{60};
  std::string browser_command;  // empty: the default browser
};

class SharePointState {
 public:
  SharePointState(boost::asio::io_context& io, std::string client_id,
                  SharePointSettings settings = {});

  // A fresh copy of the sign-in settings, without a callback time limit.
  sharepoint::client::SharePointOAuthConfig oauth_config() const;
  sharepoint::oauth::TokenLimits token_limits() const;

  const std::string& client_id() const { return client_id_; }
  const std::string& tenant() const { return tenant_; }
  const std::string& scopes() const { return scopes_; }
  const std::string& redirect_url() const { return redirect_url_; }
  const std::string& graph_base_url() const { return graph_base_url_; }
  const std::string& authority() const { return authority_; }
  std::chrono::seconds login_timeout() const { return login_timeout_; }
  const std::string& browser_command() const { return browser_command_; }
  base::AsyncMutex& login_lock() const { return login_lock_; }
  // Concurrent requests that refresh one refresh token share one exchange.
  sharepoint::oauth::RefreshGate& refresh_gate() const { return refresh_gate_; }
  boost::asio::io_context& io() const { return io_; }

 private:
  boost::asio::io_context& io_;
  std::string client_id_;
  std::string tenant_;
  std::string scopes_;
  std::string redirect_url_;
  std::string graph_base_url_;
  std::string authority_;
  std::chrono::seconds login_timeout_;
  std::chrono::seconds token_timeout_;
  std::string browser_command_;
  mutable base::AsyncMutex login_lock_;
  mutable sharepoint::oauth::RefreshGate refresh_gate_;
};

// A base address the integration may use: absolute https, or http on a loopback host.
bool usable_base_address(std::string_view text);

// The settings from the start-up's texts (SHAREPOINT_GRAPH_BASE_URL, SHAREPOINT_AUTHORITY,
// SHAREPOINT_SCOPES, SHAREPOINT_LOGIN_TIMEOUT_SECS, SHAREPOINT_TOKEN_TIMEOUT_SECS,
// TAVU_BROWSER_COMMAND); an error naming the setting when a base address is unusable.
base::expected<SharePointSettings, std::string> sharepoint_settings(
    const settings::SharePoint& given);

// Start-up, with --enable-sharepoint-integration: the state when a client id is set
// (SHAREPOINT_CLIENT_ID, else the build's) and the settings are sound; none otherwise, logged.
std::shared_ptr<SharePointState> build_sharepoint_state(boost::asio::io_context& io,
                                                        const settings::SharePoint& given);

struct RequestTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_at;  // Unix seconds
};

struct TokenRefresh {
  enum class Kind { Unchanged, Refreshed, Revoked };
  Kind kind = Kind::Unchanged;
  std::string access_token;   // Unchanged, Refreshed
  std::string refresh_token;  // Refreshed
  uint64_t expires_in = 0;    // Refreshed

  static TokenRefresh unchanged(std::string access_token) {
    return {Kind::Unchanged, std::move(access_token), {}, 0};
  }
  static TokenRefresh revoked() { return {Kind::Revoked, {}, {}, 0}; }
};

inline constexpr uint64_t kRefreshWindowSecs = 300;
inline constexpr uint64_t kDefaultLifetimeSecs = 3600;

// Refreshes the access token when at most 299 seconds of it remain and a refresh token came
// with the request; never fails (a failure keeps the request's token, an invalid grant revokes).
boost::asio::awaitable<TokenRefresh> ensure_fresh_token(const SharePointState& state,
                                                        RequestTokens tokens,
                                                        base::log::SpanRef parent = {});

// The interactive sign-in under the state's login lock. A client that goes away while queued
// leaves the queue; one that goes away while signing in abandons the run.
boost::asio::awaitable<sharepoint::client::Result<sharepoint::oauth::TokenSuccessBody>> login(
    const SharePointState& state, std::shared_ptr<http::ClientWatch> client,
    base::log::SpanRef parent = {});

}  // namespace tavu_server
