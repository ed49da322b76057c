/*
 * Acts as the identity platform for tests: it issues codes at the authorize endpoint and trades
 * codes or refresh tokens for new tokens at the token endpoint. authorize stores the PKCE
 * challenge and redirect address under each code, and token_answer checks them when the code comes
 * back. Codes and refresh tokens are spent on use. The public setters change what later requests
 * meet, and the mutex guards the state they share with the handlers.
 */
#include "cloud/sharepoint/testing/fake_identity.hpp"

#include <algorithm>

#include "cloud/sharepoint/oauth/pkce.hpp"
#include "http/url.hpp"

namespace sharepoint::testing {

using http::testing::RecordedRequest;
using http::testing::Reply;

namespace {

// An absent field and an empty one both give ""; has() tells them apart.
std::string value_of(const http::QueryPairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return {};
}

bool has(const http::QueryPairs& pairs, const std::string& name) {
  for (const auto& p : pairs) {
    if (p.first == name) return true;
  }
  return false;
}

// Puts the texts in unescaped, so they must hold no quotes or backslashes.
Reply oauth_error(unsigned status, const std::string& error, const std::string& description) {
  return Reply::json("{\"error\":\"" + error + "\",\"error_description\":\"" + description + "\"}",
                     status);
}

// Checks scheme and host only; any port and path pass, as a native client listens on whichever
// port it got.
bool loopback_redirect(const std::string& uri) {
  auto parts = http::parse_url(uri);
  return parts && parts->scheme == "http" &&
         (parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "::1");
}

}  // namespace

// The tenant is part of both paths, so a request for another tenant reaches neither handler.
FakeIdentity::FakeIdentity(FakeIdentityApp app) : app_(std::move(app)) {
  const std::string base = "/" + app_.tenant + "/oauth2/v2.0/";
  peer_.on("GET", base + "authorize", [this](const RecordedRequest& r) { return authorize(r); });
  peer_.on("POST", base + "token", [this](const RecordedRequest& r) { return token(r); });
}

std::string FakeIdentity::authority() const { return peer_.url(""); }

void FakeIdentity::deny(bool on) {
  std::lock_guard lock(mutex_);
  deny_ = on;
}

// Gives a test a valid refresh token without going through a sign-in.
std::string FakeIdentity::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  std::string token = mint("RT");
  refresh_tokens_.insert(token);
  return token;
}

// The token is remembered as revoked, so redeeming it yields invalid_grant, even if it was not
// issued here.
void FakeIdentity::revoke(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.erase(refresh_token);
  revoked_.insert(refresh_token);
}

void FakeIdentity::script_token_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(reply));
}

void FakeIdentity::omit_refresh_token(bool on) {
  std::lock_guard lock(mutex_);
  omit_refresh_ = on;
}

void FakeIdentity::omit_expires_in(bool on) {
  std::lock_guard lock(mutex_);
  omit_expires_ = on;
}

std::vector<RecordedRequest> FakeIdentity::token_requests() const {
  std::vector<RecordedRequest> out;
  // Both endpoints share one peer, so the method is what separates token requests from authorize
  // requests.
  for (auto& r : peer_.requests()) {
    if (r.method == "POST") out.push_back(std::move(r));
  }
  return out;
}

size_t FakeIdentity::authorize_requests() const {
  std::lock_guard lock(mutex_);
  return authorize_count_;
}

std::vector<std::string> FakeIdentity::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

// Call with mutex_ held. One counter serves all prefixes: a first sign-in numbers its code 1, its
// access token 2 and its refresh token 3. Each value is also recorded for secrets(), so tests can
// search output for it.
std::string FakeIdentity::mint(const char* prefix) {
  std::string token = std::string(prefix) + "-s3cr3t-" + std::to_string(++minted_);
  secrets_.push_back(token);
  return token;
}

Reply FakeIdentity::authorize(const RecordedRequest& request) {
  const size_t q = request.target.find('?');
  const http::QueryPairs query =
      http::parse_form(q == std::string::npos ? "" : request.target.substr(q + 1));
  std::lock_guard lock(mutex_);
  // Counted before the checks, so refused requests are included.
  ++authorize_count_;
  const std::string redirect = value_of(query, "redirect_uri");
  const std::string challenge = value_of(query, "code_challenge");
  // A SHA-256 challenge is 32 bytes, which is 43 characters of base64url without padding. state
  // only has to be present; an empty one passes.
  if (value_of(query, "client_id") != app_.client_id ||
      value_of(query, "response_type") != "code" ||
      value_of(query, "code_challenge_method") != "S256" || challenge.size() != 43 ||
      value_of(query, "response_mode") != "query" || !loopback_redirect(redirect) ||
      value_of(query, "scope") != app_.scopes || !has(query, "state")) {
    return Reply::text("bad authorisation request", 400);
  }
  http::QueryPairs back;
  // Denial comes after the checks, so a malformed request gets 400 rather than a redirect even
  // while deny_ is set.
  if (deny_) {
    back = {{"error", "access_denied"}, {"error_description", "the user declined"}};
  } else {
    std::string code = mint("CODE");
    codes_[code] = Code{challenge, redirect};
    back = {{"code", code}};
  }
  // state goes back on success and denial alike, since the client uses it to match the redirect to
  // its own request.
  back.emplace_back("state", value_of(query, "state"));
  return Reply::redirect(http::with_query(redirect, back));
}

// Call with mutex_ held. A refresh token is stored before the reply leaves, so it can be redeemed
// at once. When it is omitted, none is minted.
Reply FakeIdentity::tokens_reply(bool with_refresh) {
  std::string access = mint("AT");
  std::string body = "{\"token_type\":\"Bearer\",\"scope\":\"" + app_.scopes + "\"";
  if (!omit_expires_) body += ",\"expires_in\":3599";
  body += ",\"access_token\":\"" + access + "\"";
  if (with_refresh && !omit_refresh_) {
    std::string refresh = mint("RT");
    refresh_tokens_.insert(refresh);
    body += ",\"refresh_token\":\"" + refresh + "\"";
  }
  return Reply::json(body + "}");
}

void FakeIdentity::delay_token_replies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  token_delay_ = delay;
}

// token_answer takes and releases the mutex itself, so it must run before the lock here. The grant
// is therefore already spent while the reply is held back, even if the client gives up waiting.
Reply FakeIdentity::token(const RecordedRequest& request) {
  Reply reply = token_answer(request);
  std::lock_guard lock(mutex_);
  // The longer delay wins: a scripted reply with 500 ms keeps it against a general delay of 200
  // ms.
  reply.head_delay = std::max(reply.head_delay, token_delay_);
  return reply;
}

Reply FakeIdentity::token_answer(const RecordedRequest& request) {
  const http::QueryPairs form = http::parse_form(request.body);
  std::lock_guard lock(mutex_);
  // A scripted reply comes before every check and leaves codes and refresh tokens unspent, so the
  // same grant can succeed on the next try.
  if (!scripted_.empty()) {
    Reply reply = std::move(scripted_.front());
    scripted_.pop_front();
    return reply;
  }
  if (request.header("authorization") || has(form, "client_secret")) {
    return oauth_error(401, "invalid_client", "public clients send no secret");
  }
  if (value_of(form, "client_id") != app_.client_id) {
    return oauth_error(400, "unauthorized_client", "unknown client");
  }
  if (value_of(form, "scope") != app_.scopes) {
    return oauth_error(400, "invalid_scope", "scopes differ");
  }
  const std::string grant = value_of(form, "grant_type");
  if (grant == "authorization_code") {
    auto found = codes_.find(value_of(form, "code"));
    if (found == codes_.end()) return oauth_error(400, "invalid_grant", "code unknown or used");
    // Copied because the erase below invalidates found. The code is spent before the verifier is
    // checked, so a wrong verifier uses it up too.
    const Code code = found->second;
    codes_.erase(found);
    if (sharepoint::oauth::s256_challenge(value_of(form, "code_verifier")) != code.challenge) {
      return oauth_error(400, "invalid_grant", "PKCE verification failed");
    }
    if (value_of(form, "redirect_uri") != code.redirect_uri) {
      return oauth_error(400, "invalid_grant", "redirect_uri differs");
    }
    return tokens_reply(true);
  }
  if (grant == "refresh_token") {
    const std::string refresh = value_of(form, "refresh_token");
    // erase tests and spends the token in one step under the lock. Of two requests with the same
    // token, the second finds nothing to erase and gets invalid_grant.
    if (revoked_.count(refresh) != 0 || refresh_tokens_.erase(refresh) == 0) {
      return oauth_error(400, "invalid_grant", "AADSTS70008: refresh token revoked");
    }
    return tokens_reply(true);
  }
  return oauth_error(400, "unsupported_grant_type", "unknown grant");
}

}  // namespace sharepoint::testing
