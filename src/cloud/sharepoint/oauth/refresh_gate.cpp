/*
 * Lets simultaneous redemptions of one refresh token share a single exchange. Under mutex_, redeem
 * looks for a kept success, then for a flight to join, and otherwise registers its own flight and
 * runs redeem_refresh_token. Publisher then records the outcome, retires the flight and signals
 * the waiters. The mutex is never held across a co_await. A failure reaches those already waiting
 * but is not kept, so a later call starts a new exchange.
 */
#include "cloud/sharepoint/oauth/refresh_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <vector>

#include "base/digest.hpp"

namespace sharepoint::oauth {

namespace asio = boost::asio;
using Result = client::Result<TokenSuccessBody>;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// An exchange under way: those who wait for it, and its outcome once it has one.
struct RefreshGate::Flight {
  std::vector<std::shared_ptr<Signal>> waiters;
  std::optional<Result> outcome;
};

// Hands an exchange's outcome to its waiters, and keeps a success; a dropped exchange fails them.
struct RefreshGate::Publisher {
  RefreshGate* gate;
  Key key;
  std::shared_ptr<Flight> flight;
  bool done = false;

  void operator()(const Result& result) {
    std::lock_guard lock(gate->mutex_);
    // Outcome, removal and kept entry change under one lock, so after a success no caller finds
    // neither flight nor tokens and redeems again.
    flight->outcome = result;
    gate->flights_.erase(key);
    if (result) gate->kept_[key] = Kept{*result, std::chrono::steady_clock::now() + kKeep};
    for (auto& waiter : flight->waiters) waiter->try_send(boost::system::error_code());
    done = true;
  }
  ~Publisher() {
    // Reached when the exchange throws or its coroutine is destroyed while suspended; otherwise
    // the flight would stay registered and its waiters would hang.
    if (!done) (*this)(base::unexpected(SharePointError::oauth("token refresh abandoned")));
  }
};

namespace {

// The configuration fields are part of the key, so the same token under another tenant or scope is
// a separate exchange.
base::Digest key_of(const SharePointOAuthConfig& config, const std::string& token) {
  return base::framed_digest(
      {config.authority, config.tenant, config.client_id, config.scopes, token});
}

}  // namespace

RefreshGate::RefreshGate() = default;
RefreshGate::~RefreshGate() = default;

asio::awaitable<Result> RefreshGate::redeem(asio::io_context& io,
                                            const SharePointOAuthConfig& config,
                                            const std::string& refresh_token, TokenLimits limits) {
  const Key key = key_of(config, refresh_token);
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Signal> signal;
  std::optional<TokenSuccessBody> recent;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Each call sweeps out expired entries first, so the lookup below cannot return one.
    for (auto it = kept_.begin(); it != kept_.end();) {
      it = it->second.until <= now ? kept_.erase(it) : std::next(it);
    }
    if (auto kept = kept_.find(key); kept != kept_.end()) {
      recent = kept->second.tokens;
    } else if (auto running = flights_.find(key); running != flights_.end()) {
      flight = running->second;
      // One buffered slot holds a signal sent after the lock is released but before async_receive
      // starts.
      signal = std::make_shared<Signal>(executor, 1);
      flight->waiters.push_back(signal);
    } else {
      flight = std::make_shared<Flight>();
      flights_.emplace(key, flight);
    }
  }
  if (recent) co_return std::move(*recent);
  if (signal) {
    co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mutex_);
    co_return *flight->outcome;
  }
  // Must exist before the co_await, so that leaving early still publishes.
  Publisher publish{this, key, flight};
  Result result = co_await redeem_refresh_token(io, config, refresh_token, limits);
  publish(result);
  co_return result;
}

}  // namespace sharepoint::oauth
