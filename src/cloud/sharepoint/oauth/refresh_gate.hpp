// One refresh exchange at a time per refresh token. The identity platform's refresh tokens are
// single use: two requests that redeem the same one at once would spend it twice, and the loser
// would be told to sign out. The gate makes them one exchange whose outcome every caller
// shares, and keeps a success for a short while (in memory only) so that a request that set out
// with the old refresh token just behind it gets the new tokens. Failures are not kept.
// Thread-safe; made once per SharePoint state. Include only from .cpp files.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/digest.hpp"
#include "cloud/sharepoint/oauth/token.hpp"

namespace sharepoint::oauth {

class RefreshGate {
 public:
  static constexpr std::chrono::seconds kKeep{60};

  RefreshGate();
  ~RefreshGate();
  RefreshGate(const RefreshGate&) = delete;
  RefreshGate& operator=(const RefreshGate&) = delete;

  // redeem_refresh_token, unless an exchange of the same token with the same authority, tenant,
  // client id and scopes is under way (its outcome is awaited and shared) or succeeded less than
  // kKeep ago (its tokens are returned).
  boost::asio::awaitable<client::Result<TokenSuccessBody>> redeem(
      boost::asio::io_context& io, const SharePointOAuthConfig& config,
      const std::string& refresh_token, TokenLimits limits);

 private:
  using Key = base::Digest;
  struct Flight;
  struct Kept {
    TokenSuccessBody tokens;
    std::chrono::steady_clock::time_point until;
  };
  struct Publisher;

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
  std::map<Key, Kept> kept_;
};

}  // namespace sharepoint::oauth
