// The settings of the Box OAuth integration and the token set of a sign-in or a refresh: plain
// values, without Asio (oauth.hpp has the client).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/endpoints.hpp"

namespace boost::asio {
class io_context;
}

namespace cloud::box_client {

class BoxOAuthClient;

struct BoxOAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::chrono::seconds> expires_in;
};

struct BoxOAuthConfig {
  std::string client_id;
  std::string client_secret;
  std::string redirect_url;
  std::string auth_url;
  std::string token_url;
  // How long the loopback sign-in waits for the browser; absent: its own default.
  std::optional<std::chrono::milliseconds> timeout;
  // A token request that has not ended after this long fails ("Request failed").
  std::chrono::milliseconds exchange_timeout{60'000};

  // Empty id and secret, the three addresses of `endpoints`, no time-out.
  static BoxOAuthConfig defaults(const Endpoints& endpoints);

  // Parses the addresses (auth_url, token_url, redirect_url, in that order; BoxError::Url for
  // the first that does not parse) and makes a client with its own HTTP client on `io`.
  base::expected<BoxOAuthClient, BoxError> oauth_client(boost::asio::io_context& io) &&;
};

}  // namespace cloud::box_client
