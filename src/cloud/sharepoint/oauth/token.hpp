// The token endpoint of the identity platform: the two grants of a public client (an
// authorisation code with its PKCE verifier, or a refresh token), each a form POST, and the
// reading of the endpoint's answer into the issued tokens or a SharePointError. Nothing here
// keeps a token. Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/client/error.hpp"

namespace sharepoint::oauth {

using client::SharePointOAuthConfig;

struct TokenSuccessBody {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
};

struct TokenErrorBody {
  std::string error;
  std::optional<std::string> error_description;
};

const base::json::Record<TokenSuccessBody>& record_of(const TokenSuccessBody*);
const base::json::Record<TokenErrorBody>& record_of(const TokenErrorBody*);

// Reading errors carry their line and column and no path.
base::expected<TokenSuccessBody, std::string> read_token_success(std::string_view text);
base::expected<TokenErrorBody, std::string> read_token_error(std::string_view text);

// How long a token request may take: the connect limit and the whole exchange.
struct TokenLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds total{60'000};
};

// The authority without its trailing "/" characters, "/", the tenant, "/oauth2/v2.0/token".
std::string build_token_url(const SharePointOAuthConfig& config);

// The two form bodies, fields in the endpoint's documented order.
std::string authorization_code_form(const SharePointOAuthConfig& config, std::string_view code,
                                    std::string_view verifier);
std::string refresh_token_form(const SharePointOAuthConfig& config, std::string_view refresh_token);

// "400 Bad Request"; "<code> <unknown status code>" for a code without a standard phrase.
std::string status_text(unsigned status);

// The body as UTF-8 text: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) wins over the charset of
// the content type, which names the encoding otherwise (UTF-8 when absent or unknown); sequences
// that cannot be decoded become U+FFFD.
std::string decode_body(std::optional<std::string_view> content_type, std::string_view body);

// An answer of the token endpoint read into the tokens or the error.
client::Result<TokenSuccessBody> parse_token_response(unsigned status,
                                                      std::optional<std::string_view> content_type,
                                                      std::string_view body);

boost::asio::awaitable<client::Result<TokenSuccessBody>> exchange_authorization_code(
    boost::asio::io_context& io, SharePointOAuthConfig config, std::string code,
    std::string verifier, TokenLimits limits = {});

boost::asio::awaitable<client::Result<TokenSuccessBody>> redeem_refresh_token(
    boost::asio::io_context& io, SharePointOAuthConfig config, std::string refresh_token,
    TokenLimits limits = {});

}  // namespace sharepoint::oauth
