/*
 * Builds the sign-in URL and trades a code or a refresh token for tokens at the token address.
 * BoxOAuthConfig::oauth_client checks the addresses and turns the config into a client; both
 * exchange methods build a form and share one exchange(), which posts it with the client's
 * credentials and hands the answer to read_token_answer. JSON answers are read member by member:
 * unknown members are skipped, repeated known ones refused. Failures come back as BoxError, and an
 * exchange is tried once.
 */
#include "cloud/box_client/oauth.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <vector>

#include "base/debug_text.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"

namespace cloud::box_client {

namespace {

constexpr std::string_view kOauthTarget = "box_client::oauth";
// 1 MiB, given to fetch as the bound on the token address's answer.
constexpr size_t kMaxAnswer = 1 << 20;

// Every 3 bytes, or the rest of them, take 4 characters: 16 bytes give 4 * 6 = 24. EVP_EncodeBlock
// also writes a NUL after them, which falls on the string's own terminator, so no extra room is
// reserved.
std::string base64(const uint8_t* bytes, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string form_value(std::string_view text) {
  // form_query of one pair "=x" gives "=" and the encoded value.
  return http::form_query({{"", std::string(text)}}).substr(1);
}

// parse_uri wants a scheme, so a relative address such as "/callback" is refused here rather than
// at the first request. The text itself is returned unchanged.
base::expected<std::string, BoxError> parsed_address(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return base::unexpected(BoxError::url(parsed.error().message()));
  return std::string(parsed->buffer());
}

// The 16 random bytes encode to 24 characters ending in "==", so 22 remain. When `ok` comes back
// false the bytes are not random and the state must not be used.
std::string new_state(bool& ok) {
  uint8_t bytes[16];
  ok = platform::random_bytes(bytes);
  std::string state = base64(bytes, sizeof bytes);
  while (!state.empty() && state.back() == '=') state.pop_back();
  // "+" and "/" have meanings of their own in a URL; the replacements can stand in a query as they
  // are.
  for (char& c : state) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return state;
}

using base::json::Error;
using base::json::Reader;

// An optional text member: a JSON null reads as absent.
base::expected<void, Error> read_optional_text(Reader& r, std::optional<std::string>& out,
                                               bool& seen, std::string_view key) {
  if (seen)
    return base::unexpected(base::json::data_error("duplicate field `" + std::string(key) + "`"));
  // Marked before the value is read, so a null counts as an appearance: a `scope` of null followed
  // by a second `scope` is a duplicate.
  seen = true;
  // No other JSON value begins with "n", so one character is enough to choose.
  if (r.peek_ws() == 'n') return r.read_null("a string");
  std::string text;
  if (auto ok = r.read_string(text, "a string"); !ok) return ok;
  out = std::move(text);
  return {};
}

// The fields are optional even where the answer must have them, so that the reader can tell an
// absent member from an empty text once the walk is over.
struct TokenBody {
  std::optional<std::string> access_token, token_type, refresh_token, scope;
  std::optional<uint64_t> expires_in;
};

// Members may come in any order, so required ones are checked only after the whole object has been
// read.
base::expected<TokenBody, Error> read_token_body(std::string_view bytes) {
  Reader r(bytes);
  TokenBody body;
  bool seen[5] = {};
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("struct TokenResponse"));
  auto walked =
      base::json::read_members(r, [&](const std::string& key) -> base::expected<void, Error> {
        if (key == "access_token") return read_optional_text(r, body.access_token, seen[0], key);
        if (key == "token_type") return read_optional_text(r, body.token_type, seen[1], key);
        if (key == "refresh_token") return read_optional_text(r, body.refresh_token, seen[2], key);
        if (key == "scope") return read_optional_text(r, body.scope, seen[3], key);
        if (key == "expires_in") {
          if (seen[4])
            return base::unexpected(base::json::data_error("duplicate field `expires_in`"));
          seen[4] = true;
          if (r.peek_ws() == 'n') return r.read_null("u64");
          auto number = r.read_number("u64");
          if (!number) return base::unexpected(number.error());
          // A negative or fractional lifetime fails the whole body instead of being converted.
          if (number->kind != base::json::Number::Kind::kUnsigned) {
            return base::unexpected(base::json::data_error("invalid value, expected u64"));
          }
          body.expires_in = number->u;
          return {};
        }
        // The value of an unknown member must still be consumed, or the walk could not go on to
        // the next key.
        return r.skip();
      });
  if (!walked) return base::unexpected(walked.error());
  // Anything but white space after the object makes the body invalid.
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  // A null was read as absent, so it fails here as well.
  if (!body.access_token)
    return base::unexpected(base::json::data_error("missing field `access_token`"));
  // The type is required, but its value is neither compared nor passed on to the caller.
  if (!body.token_type)
    return base::unexpected(base::json::data_error("missing field `token_type`"));
  return body;
}

struct ErrorBody {
  std::optional<std::string> error, description, uri;
};

// Only `error` is required; the description and the address just lengthen the message made from
// it.
base::expected<ErrorBody, Error> read_error_body(std::string_view bytes) {
  Reader r(bytes);
  ErrorBody body;
  bool seen[3] = {};
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("struct StandardErrorResponse"));
  auto walked =
      base::json::read_members(r, [&](const std::string& key) -> base::expected<void, Error> {
        if (key == "error") return read_optional_text(r, body.error, seen[0], key);
        if (key == "error_description")
          return read_optional_text(r, body.description, seen[1], key);
        if (key == "error_uri") return read_optional_text(r, body.uri, seen[2], key);
        return r.skip();
      });
  if (!walked) return base::unexpected(walked.error());
  if (auto ok = r.end(); !ok) return base::unexpected(ok.error());
  if (!body.error) return base::unexpected(base::json::data_error("missing field `error`"));
  return body;
}

}  // namespace

// The client id and secret are left for the caller to fill in before oauth_client.
BoxOAuthConfig BoxOAuthConfig::defaults(const Endpoints& endpoints) {
  BoxOAuthConfig config;
  config.redirect_url = endpoints.redirect_url;
  config.auth_url = endpoints.auth_url;
  config.token_url = endpoints.token_url;
  return config;
}

// Consumes the config. All three addresses are parsed before anything is moved out, so after a
// failure the config still holds its values; the error is that of the first bad address.
base::expected<BoxOAuthClient, BoxError> BoxOAuthConfig::oauth_client(
    boost::asio::io_context& io) && {
  BoxOAuthClient client;
  auto auth = parsed_address(auth_url);
  if (!auth) return base::unexpected(std::move(auth).error());
  auto token = parsed_address(token_url);
  if (!token) return base::unexpected(std::move(token).error());
  auto redirect = parsed_address(redirect_url);
  if (!redirect) return base::unexpected(std::move(redirect).error());
  client.client_id_ = std::move(client_id);
  client.client_secret_ = std::move(client_secret);
  client.auth_url_ = std::move(*auth);
  client.token_url_ = std::move(*token);
  client.redirect_url_ = std::move(*redirect);
  client.exchange_timeout_ = exchange_timeout;
  // Held by shared_ptr, so copies of the client use the same http::Client.
  client.http_ = std::make_shared<http::Client>(io);
  return client;
}

// The state is returned next to the URL because the caller needs it to compare with the one that
// comes back on the redirect.
base::expected<AuthorizeUrl, BoxError> BoxOAuthClient::authorize_url() const {
  bool ok = false;
  std::string state = new_state(ok);
  // Without secure random bytes the state could be guessed, so no URL is given at all.
  if (!ok) return base::unexpected(BoxError::io(std::string("no secure random source")));
  std::string url = http::with_query(auth_url_, {{"response_type", "code"},
                                                 {"client_id", client_id_},
                                                 {"state", state},
                                                 {"redirect_uri", redirect_url_}});
  return AuthorizeUrl{std::move(url), std::move(state)};
}

boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> BoxOAuthClient::exchange_code(
    const std::string& code) const {
  auto span = base::log::Span::open(base::log::Level::Info, kOauthTarget, "exchange_code");
  // The form is passed on by reference, so it lives in this coroutine's frame until the inner
  // await is done. It names the same redirect address as authorize_url, which OAuth requires of a
  // code exchange.
  const std::string form = oauth::code_form(code, redirect_url_);
  co_return co_await exchange(form);
}

boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>>
BoxOAuthClient::exchange_refresh_token(const std::string& refresh_token) const {
  auto span = base::log::Span::open(base::log::Level::Info, kOauthTarget, "exchange_refresh_token");
  const std::string form = oauth::refresh_form(refresh_token);
  co_return co_await exchange(form);
}

// Both grants differ only in their form; the headers, the time limit and the reading of the answer
// are shared here.
boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> BoxOAuthClient::exchange(
    const std::string& form) const {
  http::ClientRequest request;
  request.method = "POST";
  request.url = token_url_;
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"},
                     {"Authorization", oauth::basic_credential(client_id_, client_secret_)}};
  request.body = form;
  request.timeout = exchange_timeout_;
  auto fetched = co_await http_->fetch(request, kMaxAnswer);
  // Whatever stopped the transfer, the caller sees this one text, without the cause.
  if (!fetched) co_return base::unexpected(BoxError::oauth("Request failed"));
  // The answer is reduced to plain values, so read_token_answer needs no connection. A missing
  // Content-Type stays unset, which is not the same as an empty one.
  oauth::TokenAnswer answer;
  answer.status = fetched->head.status;
  if (auto type = fetched->head.header("Content-Type")) answer.content_type = std::string(*type);
  answer.body = std::move(fetched->body);
  auto tokens = oauth::read_token_answer(answer);
  if (!tokens) co_return base::unexpected(BoxError::oauth(std::move(tokens).error()));
  co_return std::move(*tokens);
}

namespace oauth {

// Each half is form-encoded before the two are joined, so a ":" inside the id or the secret cannot
// be taken for the separator. Id "a" and secret "b" join as "a:b" and give "Basic YTpi".
std::string basic_credential(std::string_view client_id, std::string_view client_secret) {
  const std::string joined = form_value(client_id) + ":" + form_value(client_secret);
  return "Basic " + base64(reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
}

std::string code_form(std::string_view code, std::string_view redirect_url) {
  return http::form_query({{"grant_type", "authorization_code"},
                           {"code", std::string(code)},
                           {"redirect_uri", std::string(redirect_url)}});
}

std::string refresh_form(std::string_view refresh_token) {
  return http::form_query(
      {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}});
}

// The status is judged first, then the content type, then the body, and the first check that fails
// decides the text.
base::expected<BoxOAuthTokens, std::string> read_token_answer(const TokenAnswer& answer) {
  // Only 200 counts as success; even a 201 is read as an error answer. The content type is not
  // looked at on this path.
  if (answer.status != 200) {
    if (answer.body.empty()) {
      return base::unexpected(std::string("Other error: server returned empty error response"));
    }
    auto body = read_error_body(answer.body);
    if (!body) return base::unexpected(std::string("Failed to parse server response"));
    // Error "invalid_grant" with description "expired" and uri "u" ends as "Server returned error
    // response: invalid_grant: expired (see u)".
    std::string text = "Server returned error response: " + *body->error;
    if (body->description) text += ": " + *body->description;
    if (body->uri) text += " (see " + *body->uri + ")";
    return base::unexpected(std::move(text));
  }
  // A prefix is compared, so "application/json; charset=utf-8" passes, and so does an answer that
  // names no type.
  if (answer.content_type && answer.content_type->rfind("application/json", 0) != 0) {
    return base::unexpected("Other error: unexpected response Content-Type: " +
                            base::debug_quoted(*answer.content_type) +
                            ", should be `application/json`");
  }
  if (answer.body.empty()) {
    return base::unexpected(std::string("Other error: server returned empty response body"));
  }
  auto body = read_token_body(answer.body);
  // The parser's own detail is dropped here, so nothing from a body that may hold tokens gets into
  // the message.
  if (!body) return base::unexpected(std::string("Failed to parse server response"));
  BoxOAuthTokens tokens;
  tokens.access_token = std::move(*body->access_token);
  // May be absent; the caller then has only the access token.
  tokens.refresh_token = std::move(body->refresh_token);
  if (body->expires_in) {
    // Seconds are signed: without the limit an expires_in of 18446744073709551615 would turn into
    // -1, a token already expired. With it the lifetime becomes the longest one that fits.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::chrono::seconds::max().count());
    tokens.expires_in =
        std::chrono::seconds(static_cast<int64_t>(std::min(*body->expires_in, kMax)));
  }
  return tokens;
}

}  // namespace oauth

}  // namespace cloud::box_client
