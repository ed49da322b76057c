// The interactive Box sign-in of a desktop user: the browser is sent to Box's authorisation page
// while a listener on the loopback redirect address waits for it to come back with a code, which
// is checked against the anti-forgery state and exchanged for tokens. A sign-in is one task on
// the runtime; its listener lives only while it waits. Include only from .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/oauth.hpp"
#include "http/message.hpp"

namespace cloud::box_client::oauth::flow {

inline constexpr std::chrono::milliseconds DEFAULT_CALLBACK_TIMEOUT{300'000};

struct CallbackTarget {
  std::string bind;  // host ":" port; an IPv6 host keeps its brackets
  std::string path;
  std::chrono::milliseconds timeout{DEFAULT_CALLBACK_TIMEOUT};
};

// The listener's address, path and wait from the redirect address and time-out of `config`.
base::expected<CallbackTarget, BoxError> callback_target(const BoxOAuthConfig& config);

// What one request to the listener comes to: an accepted code, or the reply of a rejection.
struct CallbackVerdict {
  std::optional<std::string> code;
  std::string status;  // "400 Bad Request", …; empty when accepted
  std::string body;
};
// Judges the text of one request (its first line matters) against the target and the state.
CallbackVerdict judge_callback(std::string_view request, const CallbackTarget& target,
                               std::string_view state);

// Called once with the authorisation address, after the listener is bound and before waiting.
using ShowAddress = std::function<void(const std::string& auth_url)>;

// A sign-in still waiting on the same address is ended ("sign-in replaced by a newer one") before
// this one binds; when `abandon` is marked, the listener closes and the sign-in fails.
boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> run_local_oauth_flow_with_callback(
    boost::asio::io_context& io, const BoxOAuthConfig& config, const ShowAddress& show,
    std::shared_ptr<http::ClientWatch> abandon = nullptr);

// The same with the browser opened by the platform, or by `browser_command` when it is set.
boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>>
run_local_oauth_flow_with_auto_webbrowser(boost::asio::io_context& io, const BoxOAuthConfig& config,
                                          const std::string& browser_command,
                                          std::shared_ptr<http::ClientWatch> abandon = nullptr);

// The plain-text reply to the browser, written whole.
boost::asio::awaitable<boost::system::error_code> write_http_response(
    boost::asio::ip::tcp::socket& stream, std::string_view status, std::string_view body);

}  // namespace cloud::box_client::oauth::flow
