// Box OAuth 2.0: the client made from the settings of the integration, the authorisation
// address with a fresh anti-forgery state, and the two token exchanges (an authorisation code or
// a refresh token for new tokens), authenticated with HTTP Basic. Nothing here keeps a token.
// Configurations, clients and token sets are immutable; a client may serve several exchanges at
// once. Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/endpoints.hpp"
#include "cloud/box_client/oauth_config.hpp"

namespace http {
class Client;
}

namespace cloud::box_client {

struct AuthorizeUrl {
  std::string url;
  std::string state;  // the anti-forgery state the address carries
};

class BoxOAuthClient {
 public:
  // The endpoint's own query, then response_type, client_id, state and redirect_uri, with a
  // state of 16 random bytes in URL-safe base64 without padding. Fails only when the system has
  // no secure random source.
  base::expected<AuthorizeUrl, BoxError> authorize_url() const;

  // POST to the token endpoint; BoxError::OAuth with the client's failure text otherwise.
  boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> exchange_code(
      const std::string& code) const;
  boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> exchange_refresh_token(
      const std::string& refresh_token) const;

  const std::string& client_id() const { return client_id_; }
  const std::string& client_secret() const { return client_secret_; }
  const std::string& token_url() const { return token_url_; }
  const std::string& redirect_url() const { return redirect_url_; }

 private:
  friend struct BoxOAuthConfig;
  BoxOAuthClient() = default;
  boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> exchange(
      const std::string& form) const;

  std::string client_id_;
  std::string client_secret_;
  std::string auth_url_;
  std::string token_url_;
  std::string redirect_url_;
  std::chrono::milliseconds exchange_timeout_{60'000};
  std::shared_ptr<http::Client> http_;
};

namespace oauth {

// "Basic " and the standard base64 of the form-encoded id, ":" and the form-encoded secret.
std::string basic_credential(std::string_view client_id, std::string_view client_secret);
// The form bodies of the two token requests.
std::string code_form(std::string_view code, std::string_view redirect_url);
std::string refresh_form(std::string_view refresh_token);

struct TokenAnswer {
  unsigned status = 0;
  std::optional<std::string> content_type;
  std::string body;
};
// The tokens of an answer, or the failure text of the OAuth client.
base::expected<BoxOAuthTokens, std::string> read_token_answer(const TokenAnswer& answer);

}  // namespace oauth

}  // namespace cloud::box_client
