/*
 * Plays the OAuth server of a single registered app through two handlers on the fake Box's API
 * port. The authorise handler turns a matching request into a redirect carrying a fresh code. The
 * token handler spends a code or refresh token from the live sets and answers with a new access
 * and refresh pair, so each refresh token leads to the next. Tests can seed those sets, queue
 * replies or add a delay from their own thread, so this state is touched only under one mutex.
 */
#include "cloud/box_client/testing/fake_box_oauth.hpp"

#include <openssl/evp.h>

#include <optional>
#include <thread>

#include "http/url.hpp"

namespace cloud::box_client::testing {

namespace {

using http::testing::RecordedRequest;
using http::testing::Reply;

// The first pair wins when a name is repeated. A name present with an empty value gives "", not
// nullopt, and callers rely on that difference.
std::optional<std::string> pair_value(const http::QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Both strings go into the JSON unescaped, so pass text without quotes or backslashes.
Reply oauth_error(unsigned status, const std::string& code, const std::string& description) {
  return Reply::json("{\"error\":\"" + code + "\",\"error_description\":\"" + description + "\"}",
                     status);
}

// The id and secret of a Basic credential, each form-decoded.
std::optional<std::pair<std::string, std::string>> basic_pair(std::string_view header) {
  if (header.rfind("Basic ", 0) != 0) return std::nullopt;
  const std::string encoded(header.substr(6));
  std::string decoded(encoded.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the length is trimmed by one for each
  // trailing '='. For "YTo=" it returns 3, and one '=' leaves the 2 bytes "a:".
  if (n < 0 || encoded.size() % 4 != 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  if (!encoded.empty() && encoded.back() == '=') --size;
  if (encoded.size() >= 2 && encoded[encoded.size() - 2] == '=') --size;
  decoded.resize(size);
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // The "x=" prefix makes each half a one-pair form, so parse_form does the decoding. The split
  // comes first, so an encoded colon stays inside its half: "a%3Ab:c" gives id "a:b" and secret
  // "c".
  auto id = http::parse_form("x=" + decoded.substr(0, colon));
  auto secret = http::parse_form("x=" + decoded.substr(colon + 1));
  return std::make_pair(id.empty() ? "" : id[0].second, secret.empty() ? "" : secret[0].second);
}

}  // namespace

// The handlers capture this and peer_ is a reference into box, so box must outlive this object,
// and this object must stay alive for as long as the peer may call the handlers.
FakeBoxOAuth::FakeBoxOAuth(FakeBox& box, FakeBoxApp app)
    : peer_(box.api_peer()), app_(std::move(app)) {
  peer_.on("GET", "/api/oauth2/authorize",
           [this](const RecordedRequest& r) { return authorize(r); });
  peer_.on("POST", "/oauth2/token", [this](const RecordedRequest& r) { return token(r); });
}

std::string FakeBoxOAuth::authorize_url() const { return peer_.url("/api/oauth2/authorize"); }
std::string FakeBoxOAuth::token_url() const { return peer_.url("/oauth2/token"); }

void FakeBoxOAuth::deny(bool on) {
  std::lock_guard lock(mutex_);
  deny_ = on;
}

// The caller must hold mutex_; locking here would deadlock, as std::mutex is not recursive. One
// counter serves all prefixes, so a first code "code-1" is followed by "access-2" and "refresh-3"
// when exchanged.
std::string FakeBoxOAuth::mint(const char* prefix) {
  return std::string(prefix) + "-" + std::to_string(++minted_);
}

std::string FakeBoxOAuth::issue_code() {
  std::lock_guard lock(mutex_);
  std::string code = mint("code");
  codes_.insert(code);
  return code;
}

void FakeBoxOAuth::accept_code(std::string code) {
  std::lock_guard lock(mutex_);
  codes_.insert(std::move(code));
}

std::string FakeBoxOAuth::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  std::string token = mint("refresh");
  refresh_tokens_.insert(token);
  return token;
}

void FakeBoxOAuth::script_token_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(reply));
}

void FakeBoxOAuth::delay_token_replies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

size_t FakeBoxOAuth::token_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeBoxOAuth::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

Reply FakeBoxOAuth::authorize(const RecordedRequest& request) {
  const size_t q = request.target.find('?');
  const auto query = http::parse_form(q == std::string::npos ? "" : request.target.substr(q + 1));
  const auto redirect = pair_value(query, "redirect_uri");
  // A missing parameter is nullopt and so compares unequal, which refuses it like a wrong one. The
  // refusal is a plain 400, not a redirect, because the redirect target itself may be the
  // mismatch.
  if (pair_value(query, "response_type") != "code" ||
      pair_value(query, "client_id") != app_.client_id || !redirect ||
      *redirect != app_.redirect_uri) {
    return Reply::text("invalid authorization request", 400);
  }
  const std::string state = pair_value(query, "state").value_or("");
  std::lock_guard lock(mutex_);
  if (deny_) {
    return Reply::redirect(
        http::with_query(*redirect, {{"error", "access_denied"},
                                     {"error_description", "The user denied access"},
                                     {"state", state}}));
  }
  std::string code = mint("code");
  codes_.insert(code);
  return Reply::redirect(http::with_query(*redirect, {{"code", code}, {"state", state}}));
}

Reply FakeBoxOAuth::token(const RecordedRequest& request) {
  std::chrono::milliseconds delay;
  {
    // Counts the request and copies the delay, then releases the lock before sleeping, so the test
    // can still read counters or issue codes meanwhile. A request that is still waiting is already
    // counted.
    std::lock_guard lock(mutex_);
    ++requests_;
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  // Queued replies go out in order, one per request, before any check. They spend no code or
  // refresh token and do not count as an exchange.
  if (!scripted_.empty()) {
    Reply reply = std::move(scripted_.front());
    scripted_.pop_front();
    return reply;
  }
  const auto client = basic_pair(request.header("Authorization").value_or(""));
  if (!client || client->first != app_.client_id || client->second != app_.client_secret) {
    return oauth_error(401, "invalid_client", "The client credentials are invalid");
  }
  if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
    return oauth_error(400, "invalid_request", "Expected a form body");
  }
  const auto form = http::parse_form(request.body);
  if (pair_value(form, "client_id") || pair_value(form, "client_secret")) {
    return oauth_error(400, "invalid_request", "Client credentials in the body");
  }
  const auto grant = pair_value(form, "grant_type");
  if (grant == "authorization_code") {
    const auto code = pair_value(form, "code");
    // Checked before the erase below, so a wrong redirect_uri does not use up the code.
    if (pair_value(form, "redirect_uri") != app_.redirect_uri) {
      return oauth_error(400, "invalid_grant", "Wrong redirect_uri");
    }
    if (!code || codes_.erase(*code) == 0) {
      return oauth_error(400, "invalid_grant",
                         "Auth code doesn't exist or is invalid for the client");
    }
  } else if (grant == "refresh_token") {
    const auto refresh = pair_value(form, "refresh_token");
    if (!refresh || refresh_tokens_.erase(*refresh) == 0) {
      return oauth_error(400, "invalid_grant", "Invalid refresh token");
    }
  } else {
    return oauth_error(400, "unsupported_grant_type", "Unknown grant type");
  }
  ++exchanges_;
  const std::string access = mint("access");
  const std::string refresh = mint("refresh");
  refresh_tokens_.insert(refresh);
  return Reply::json("{\"access_token\":\"" + access +
                     "\",\"expires_in\":3600,\"restricted_to\":[],\"refresh_token\":\"" + refresh +
                     "\",\"token_type\":\"bearer\"}");
}

}  // namespace cloud::box_client::testing
