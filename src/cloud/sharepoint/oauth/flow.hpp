// The interactive sign-in of a desktop user: a listener on the loopback redirect address, the
// browser sent to the authorisation page with a PKCE challenge and a fresh state, the callback
// checked against that state, and its code redeemed at the token endpoint. One run is one task
// on the runtime; its listener and connections live only while it waits. Include only from .cpp
// files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "cloud/sharepoint/oauth/token.hpp"
#include "http/message.hpp"

namespace sharepoint::oauth {

inline constexpr std::chrono::seconds kDefaultCallbackTimeout{300};
// How long one connection to the listener may take to send its request line.
inline constexpr std::chrono::seconds kConnectionReadLimit{10};

// The 240-byte page shown to the browser after a good callback.
extern const std::string_view kSuccessPage;

struct FlowOptions {
  TokenLimits token_limits;
  // When it is marked, the run is abandoned: listener and connections close, and it fails.
  std::shared_ptr<http::ClientWatch> abandon;
  std::chrono::milliseconds connection_read_limit = kConnectionReadLimit;
  // The span the run's own span opens in; the caller's current span when none.
  base::log::SpanRef parent;
};

// Called once with the authorisation address, after the listener is bound and before waiting.
using OnAuthUrl = std::function<void(const std::string& auth_url)>;

boost::asio::awaitable<client::Result<TokenSuccessBody>> run_local_oauth_flow_with_callback(
    boost::asio::io_context& io, SharePointOAuthConfig config, OnAuthUrl on_auth_url,
    FlowOptions options = {});

// The same with the address opened by platform::open_url (`browser_command` when not empty).
boost::asio::awaitable<client::Result<TokenSuccessBody>> run_local_oauth_flow_with_auto_webbrowser(
    boost::asio::io_context& io, SharePointOAuthConfig config, std::string browser_command,
    FlowOptions options = {});

// One reply to the browser, built whole and written completely.
boost::asio::awaitable<boost::system::error_code> write_callback_response(
    boost::asio::ip::tcp::socket& socket, std::string_view status, std::string_view content_type,
    std::string_view body);

}  // namespace sharepoint::oauth
