// One token refresh at a time per credential. Box refresh tokens are single use: two requests
// that refresh the same token at once would spend it twice, and one of them would fail. The gate
// makes them one exchange whose outcome every caller shares, and keeps a success for a short
// while (in memory only) so that a caller that set out with the old refresh token just behind it
// gets the new tokens instead of spending a dead one. Failures are not kept. Thread-safe; made
// once at start-up and shared. Include only from .cpp files.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/digest.hpp"
#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/oauth.hpp"
#include "platform/platform.hpp"

namespace cloud::box_client {

class RefreshGate {
 public:
  static constexpr std::chrono::seconds kKeep{60};

  explicit RefreshGate(const platform::Clock& clock = platform::system_clock());
  ~RefreshGate();
  RefreshGate(const RefreshGate&) = delete;
  RefreshGate& operator=(const RefreshGate&) = delete;

  // exchange_refresh_token of `client`, unless an exchange of the same token at the same
  // endpoint for the same client id is under way (its outcome is awaited and shared) or
  // succeeded less than kKeep ago (its tokens are returned). Either is shared only with a caller
  // whose client secret is the same too (compared in constant time); another one makes its own
  // exchange, whose outcome it shares with nobody of another secret.
  boost::asio::awaitable<base::expected<BoxOAuthTokens, BoxError>> refresh(
      const BoxOAuthClient& client, const std::string& refresh_token);

 private:
  using Key = base::Digest;
  struct Flight;
  struct Kept {
    Key credential;
    BoxOAuthTokens tokens;
    std::chrono::steady_clock::time_point until;
  };

  // Hands an exchange's outcome to its waiters, and keeps a success.
  struct Publisher {
    RefreshGate* gate;
    Key key;
    std::shared_ptr<Flight> flight;
    bool done = false;
    void operator()(const base::expected<BoxOAuthTokens, BoxError>& result);
    ~Publisher();
  };

  static Key key_of(const BoxOAuthClient& client, const std::string& refresh_token);
  // The digest of the client id and secret.
  static Key credential_of(const BoxOAuthClient& client);
  void drop_expired(std::chrono::steady_clock::time_point now);

  const platform::Clock& clock_;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
  std::map<Key, Kept> kept_;
};

}  // namespace cloud::box_client
