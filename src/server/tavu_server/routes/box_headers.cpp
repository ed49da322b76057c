/*
 * Turns request headers into Box credentials, and refreshed tokens back into response headers. On
 * the way in, values go through one reader that takes the first header of a name and treats an
 * empty or unreadable value as absent; the access token and both client keys must survive it,
 * while the refresh token and the expiry may drop out without failing the request. On the way out,
 * a token is checked against a wider byte range and skipped on its own when it does not fit. The
 * functions share no state and can be called in any order.
 */
#include "server/tavu_server/routes/box_headers.hpp"

#include <charconv>

namespace tavu_server::routes::box_integration {

namespace {

// Tab and visible ASCII (32 to 126) only.
bool request_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Tab and every byte from 32 to 255 but 127.
bool response_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c == 127)) return false;
  }
  return true;
}

// The view points into the matching header, so it is good only while `headers` lives. A second
// header of the same name is not tried, even when the first one turns out to be unusable.
std::optional<std::string_view> first(const std::vector<http::Header>& headers,
                                      std::string_view name) {
  for (const auto& h : headers) {
    if (http::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// The first value of `name` when it is present, not empty and of tab and visible ASCII only.
std::optional<std::string> readable(const std::vector<http::Header>& headers,
                                    std::string_view name) {
  auto value = first(headers, name);
  if (!value || value->empty() || !request_value_ok(*value)) return std::nullopt;
  return std::string(*value);
}

// An optional sign and one or more digits, within the signed 64-bit range.
std::optional<int64_t> signed_decimal(std::string_view text) {
  std::string_view digits = text;
  // One sign at most is taken off, so "+-5" leaves "-5" here and fails the digit check.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus but no plus, so "+17" has to reach it as "17".
  if (text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number out of range is reported through `ec`: 9223372036854775808, one past the largest
  // int64_t, gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> box_client_keys_from_headers(
    const std::vector<http::Header>& headers) {
  auto id = readable(headers, "x-box-client-id");
  if (!id) return std::nullopt;
  auto secret = readable(headers, "x-box-client-secret");
  if (!secret) return std::nullopt;
  return std::make_pair(std::move(*id), std::move(*secret));
}

std::optional<cloud::box_client::BoxCredentials> box_credentials_from_headers(
    const std::vector<http::Header>& headers, bool from_x_box_access_token) {
  cloud::box_client::BoxCredentials credentials;
  if (from_x_box_access_token) {
    auto token = readable(headers, "x-box-access-token");
    if (!token) return std::nullopt;
    credentials.access_token = std::move(*token);
  } else {
    auto value = readable(headers, "authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // The scheme is matched with its case and its one space; what follows is kept untouched, so
    // "Bearer " alone gives an empty token, not a refusal.
    if (!value || value->compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    credentials.access_token = value->substr(kScheme.size());
  }
  auto keys = box_client_keys_from_headers(headers);
  if (!keys) return std::nullopt;
  credentials.client_id = std::move(keys->first);
  credentials.client_secret = std::move(keys->second);
  credentials.refresh_token = readable(headers, "x-box-refresh-token");
  if (auto expires = readable(headers, "x-box-token-expires-at")) {
    credentials.expires_at = signed_decimal(*expires);
  }
  return credentials;
}

std::vector<http::Header> insert_refreshed_token_headers(
    std::string_view access_token, const std::optional<std::string>& refresh_token,
    std::optional<uint64_t> expires_in_secs) {
  std::vector<http::Header> headers;
  if (access_token.empty()) return headers;
  if (response_value_ok(access_token)) {
    headers.push_back({"x-box-new-access-token", std::string(access_token)});
  }
  // An empty refresh token passes the check and is written as an empty header.
  if (refresh_token && response_value_ok(*refresh_token)) {
    headers.push_back({"x-box-new-refresh-token", *refresh_token});
  }
  if (expires_in_secs)
    headers.push_back({"x-box-new-expires-in", std::to_string(*expires_in_secs)});
  return headers;
}

std::optional<uint64_t> whole_seconds(std::optional<std::chrono::duration<double>> lifetime) {
  if (!lifetime) return std::nullopt;
  const double seconds = lifetime->count();
  // Written as a negation so that NaN, which fails every comparison, also gives 0 and does not
  // reach the cast.
  if (!(seconds > 0)) return 0;
  // As a double the literal rounds to 2^64, the first value the cast could not hold; infinity is
  // capped here too.
  if (seconds >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(seconds);
}

}  // namespace tavu_server::routes::box_integration

namespace tavu_server::box_state {

cloud::box_client::BoxOAuthConfig oauth_config_from_keys(
    const cloud::box_client::Endpoints& endpoints, std::string client_id,
    std::string client_secret) {
  return cloud::box_client::oauth_config_from_keys(endpoints, std::move(client_id),
                                                   std::move(client_secret));
}

}  // namespace tavu_server::box_state
