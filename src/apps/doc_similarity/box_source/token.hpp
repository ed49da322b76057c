// The Box token state of one index run: the run's credentials, a refresh shortly before expiry
// and after a 401, and the record of the latest refresh that the job status route hands back.
// Refreshes never overlap (one-permit lock) and go through the server's refresh gate, so a run
// and the /box routes holding the same refresh token make one exchange. Thread-safe. No token
// is ever logged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.hpp"
#include "base/expected.hpp"
#include "cloud/box_client/box_credentials.hpp"
#include "cloud/box_client/endpoints.hpp"

namespace boost::asio {
class io_context;
}
namespace cloud::box_client {
class RefreshGate;
}

namespace doc_similarity::box_source {

struct BoxTokenError {
  enum class Kind { NoRefreshToken, StillUnauthorized, RefreshFailed };
  Kind kind;
  std::string detail;  // the refresh failure's text
  // "refresh token is not available", "still unauthorized after a token refresh" or
  // "oauth refresh failed: …".
  std::string message() const;
};

struct RefreshedTokenRecord {
  std::optional<int64_t> expires_at;  // Unix seconds
  std::string access_token;
  std::optional<std::string> refresh_token;
  friend bool operator==(const RefreshedTokenRecord&, const RefreshedTokenRecord&) = default;
};

class BoxTokenProvider {
 public:
  // A token with less than this left is refreshed before a source's first request.
  static constexpr int64_t kRefreshMarginSecs = 300;

  // `endpoints` gives the OAuth defaults, `token_url` replaces their token address; the OAuth
  // client's HTTP client runs on `io`. `now_secs` gives Unix seconds (unix_now_secs when
  // empty). The gate and the io_context must outlive the provider.
  BoxTokenProvider(cloud::box_client::BoxCredentials credentials, std::string token_url,
                   cloud::box_client::Endpoints endpoints, cloud::box_client::RefreshGate& gate,
                   boost::asio::io_context& io, std::function<int64_t()> now_secs = {});

  // Refreshes when the expiry and a refresh token are known and under 300 s are left. A failed
  // refresh is an error only when the token has expired; otherwise a WARN and success.
  boost::asio::awaitable<base::expected<void, BoxTokenError>> ensure_fresh();
  // One refresh-token exchange; the new access token.
  boost::asio::awaitable<base::expected<std::string, BoxTokenError>> refresh();
  // A refresh after Box answered 401, unless the current token is itself the one the previous
  // such refresh obtained (StillUnauthorized).
  boost::asio::awaitable<base::expected<std::string, BoxTokenError>> refresh_after_unauthorized();

  std::string access_token() const;
  std::optional<RefreshedTokenRecord> refreshed_tokens() const;
  // Clears the record when its access token is `delivered`; a newer record stays.
  void clear_delivered_tokens(const std::string& delivered);

 private:
  cloud::box_client::BoxCredentials credentials_;
  const std::string token_url_;
  const cloud::box_client::Endpoints endpoints_;
  cloud::box_client::RefreshGate& gate_;
  boost::asio::io_context& io_;
  const std::function<int64_t()> now_secs_;

  mutable std::mutex mutex_;  // the short lock: credentials and records
  std::optional<RefreshedTokenRecord> record_;
  std::optional<std::string> last_unauthorized_refresh_;
  base::AsyncMutex refresh_lock_;
};

}  // namespace doc_similarity::box_source
