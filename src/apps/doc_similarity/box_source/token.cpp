/*
 * Keeps one run's Box credentials and exchanges the refresh token for new ones when expiry is near
 * or a request was refused. ensure_fresh and refresh_after_unauthorized decide under the short
 * mutex whether to go on, then call refresh, which stores the result. refresh holds the async lock
 * across the whole exchange but takes the mutex only to copy its inputs and to store the outcome,
 * so readers of the token do not wait for the network.
 */
#include "apps/doc_similarity/box_source/token.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <limits>

#include "apps/doc_similarity/job_table.hpp"
#include "base/log.hpp"
#include "cloud/box_client/oauth.hpp"
#include "cloud/box_client/refresh_gate.hpp"

namespace doc_similarity::box_source {

namespace asio = boost::asio;
namespace box = cloud::box_client;

namespace {

constexpr std::string_view kTarget = "doc_similarity::box_source::token";

// Signed overflow would be undefined behaviour, so the sum stops at the ends of the range:
// INT64_MAX + 1 stays INT64_MAX.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
    return std::numeric_limits<int64_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) {
    return std::numeric_limits<int64_t>::min();
  }
  return a + b;
}

}  // namespace

std::string BoxTokenError::message() const {
  switch (kind) {
    case Kind::NoRefreshToken:
      return "refresh token is not available";
    case Kind::StillUnauthorized:
      return "still unauthorized after a token refresh";
    case Kind::RefreshFailed:
      break;
  }
  return "oauth refresh failed: " + detail;
}

BoxTokenProvider::BoxTokenProvider(box::BoxCredentials credentials, std::string token_url,
                                   box::Endpoints endpoints, box::RefreshGate& gate,
                                   asio::io_context& io, std::function<int64_t()> now_secs)
    : credentials_(std::move(credentials)),
      token_url_(std::move(token_url)),
      endpoints_(std::move(endpoints)),
      gate_(gate),
      io_(io),
      now_secs_(now_secs ? std::move(now_secs) : std::function<int64_t()>(unix_now_secs)) {}

asio::awaitable<base::expected<void, BoxTokenError>> BoxTokenProvider::ensure_fresh() {
  bool due = false;
  bool expired = false;
  {
    std::lock_guard lock(mutex_);
    // Without an expiry there is nothing to measure, and without a refresh token nothing to
    // exchange; either way the current token is used as it is.
    if (credentials_.expires_at && credentials_.refresh_token) {
      const int64_t left = saturating_add(*credentials_.expires_at, -now_secs_());
      // 299 s left is due, 300 s is not; at 0 s the token also counts as expired, which makes a
      // failed refresh an error.
      due = left < kRefreshMarginSecs;
      expired = left <= 0;
    }
  }
  if (!due) co_return base::expected<void, BoxTokenError>{};
  auto refreshed = co_await refresh();
  if (refreshed) co_return base::expected<void, BoxTokenError>{};
  if (expired) co_return base::unexpected(refreshed.error());
  base::log::warn(kTarget, "proactive box token refresh failed; continuing with current token",
                  {{"error", refreshed.error().message()}});
  co_return base::expected<void, BoxTokenError>{};
}

asio::awaitable<base::expected<std::string, BoxTokenError>> BoxTokenProvider::refresh() {
  // Taken before the credentials are read, so that a second caller sees the refresh token the
  // first one stored and not the one it replaced.
  auto held = co_await refresh_lock_.lock();
  // Copied out, because mutex_ must not stay locked across the co_await below.
  std::optional<std::string> refresh_token;
  std::string client_id;
  std::string client_secret;
  {
    std::lock_guard lock(mutex_);
    refresh_token = credentials_.refresh_token;
    client_id = credentials_.client_id;
    client_secret = credentials_.client_secret;
  }
  if (!refresh_token)
    co_return base::unexpected(BoxTokenError{BoxTokenError::Kind::NoRefreshToken, {}});

  box::BoxOAuthConfig config =
      box::oauth_config_from_keys(endpoints_, std::move(client_id), std::move(client_secret));
  config.token_url = token_url_;
  auto client = std::move(config).oauth_client(io_);
  if (!client) {
    co_return base::unexpected(
        BoxTokenError{BoxTokenError::Kind::RefreshFailed, client.error().message()});
  }
  auto exchanged = co_await gate_.refresh(*client, *refresh_token);
  if (!exchanged) {
    co_return base::unexpected(
        BoxTokenError{BoxTokenError::Kind::RefreshFailed, exchanged.error().message()});
  }
  std::lock_guard lock(mutex_);
  credentials_.access_token = exchanged->access_token;
  // A reply without a refresh token keeps the present one.
  if (exchanged->refresh_token) credentials_.refresh_token = exchanged->refresh_token;
  if (exchanged->expires_in) {
    credentials_.expires_at = saturating_add(now_secs_(), exchanged->expires_in->count());
  } else {
    // The old expiry belonged to the replaced token; with none known, ensure_fresh leaves the new
    // token alone.
    credentials_.expires_at.reset();
  }
  // Replaces a record not yet delivered, so the latest tokens are the ones handed out.
  record_ = RefreshedTokenRecord{credentials_.expires_at, credentials_.access_token,
                                 credentials_.refresh_token};
  co_return credentials_.access_token;
}

asio::awaitable<base::expected<std::string, BoxTokenError>>
BoxTokenProvider::refresh_after_unauthorized() {
  {
    std::lock_guard lock(mutex_);
    // If another refresh has replaced the token since, the two differ and a new exchange is
    // allowed.
    if (last_unauthorized_refresh_ && *last_unauthorized_refresh_ == credentials_.access_token) {
      co_return base::unexpected(BoxTokenError{BoxTokenError::Kind::StillUnauthorized, {}});
    }
  }
  auto token = co_await refresh();
  if (token) {
    std::lock_guard lock(mutex_);
    // Set here and not in refresh(), so a token from a proactive refresh may still be refreshed
    // once after a 401.
    last_unauthorized_refresh_ = *token;
  }
  co_return token;
}

std::string BoxTokenProvider::access_token() const {
  std::lock_guard lock(mutex_);
  return credentials_.access_token;
}

std::optional<RefreshedTokenRecord> BoxTokenProvider::refreshed_tokens() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void BoxTokenProvider::clear_delivered_tokens(const std::string& delivered) {
  std::lock_guard lock(mutex_);
  if (record_ && record_->access_token == delivered) record_.reset();
}

}  // namespace doc_similarity::box_source
