/*
 * Runs one refresh exchange for all callers that bring the same token, endpoint, client id and
 * secret. Under the mutex, refresh picks one of four paths: take kept tokens, wait on a running
 * Flight, exchange alone because the secret differs, or open a Flight and exchange for everyone.
 * Publisher closes a Flight by storing its outcome, moving a success to kept_ and waking the
 * waiters. The mutex is never held across a co_await.
 */
#include "cloud/box_client/refresh_gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <vector>

#include "base/digest.hpp"

namespace cloud::box_client {

namespace asio = boost::asio;
using Result = base::expected<BoxOAuthTokens, BoxError>;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// An exchange under way: those who wait for it, and its outcome once it has one.
struct RefreshGate::Flight {
  Key credential{};
  std::vector<std::shared_ptr<Signal>> waiters;
  std::optional<Result> outcome;
};

RefreshGate::RefreshGate(const platform::Clock& clock) : clock_(clock) {}
RefreshGate::~RefreshGate() = default;

// The secret is left out on purpose: callers with different secrets must land on the same entry,
// where refresh compares their credentials.
RefreshGate::Key RefreshGate::key_of(const BoxOAuthClient& client,
                                     const std::string& refresh_token) {
  return base::framed_digest({client.token_url(), client.client_id(), refresh_token});
}

RefreshGate::Key RefreshGate::credential_of(const BoxOAuthClient& client) {
  return base::framed_digest({client.client_id(), client.client_secret()});
}

void RefreshGate::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    // An entry ends exactly at its limit: one kept at 0 s is dropped at 60 s, not after it.
    it = it->second.until <= now ? kept_.erase(it) : std::next(it);
  }
}

asio::awaitable<Result> RefreshGate::refresh(const BoxOAuthClient& client,
                                             const std::string& refresh_token) {
  const Key key = key_of(client, refresh_token);
  const Key credential = credential_of(client);
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Signal> signal;
  std::optional<BoxOAuthTokens> recent;
  bool alone = false;
  {
    std::lock_guard lock(mutex_);
    drop_expired(clock_.now());
    if (auto kept = kept_.find(key); kept != kept_.end()) {
      if (base::same_digest(kept->second.credential, credential)) {
        recent = kept->second.tokens;
      } else {
        alone = true;
      }
    } else if (auto running = flights_.find(key); running != flights_.end()) {
      if (base::same_digest(running->second->credential, credential)) {
        flight = running->second;
        // Room for one signal matters: the exchange may finish after the lock is released but
        // before this caller starts to receive. The buffered signal is then still there, where an
        // unbuffered try_send would be lost.
        signal = std::make_shared<Signal>(executor, 1);
        flight->waiters.push_back(signal);
      } else {
        alone = true;
      }
    } else {
      flight = std::make_shared<Flight>();
      flight->credential = credential;
      flights_.emplace(key, flight);
    }
  }
  if (recent) co_return std::move(*recent);
  if (alone) {
    // Beside an exchange of another secret: kept for callers of this one when nothing else is.
    Result result = co_await client.exchange_refresh_token(refresh_token);
    if (result) {
      std::lock_guard lock(mutex_);
      kept_.try_emplace(key, Kept{credential, *result, clock_.now() + kKeep});
    }
    co_return result;
  }

  if (signal) {
    co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
    Result shared = base::unexpected(BoxError::oauth("Request failed"));
    {
      std::lock_guard lock(mutex_);
      shared = *flight->outcome;
    }
    co_return shared;
  }

  // The waiters get an outcome however this exchange ends, even when its task is dropped.
  Publisher publish{this, key, flight};
  Result result = co_await client.exchange_refresh_token(refresh_token);
  publish(result);
  co_return result;
}

// All under one lock, so a newcomer finds either the Flight or the kept tokens and never a gap
// that would spend the token again. The outcome is stored before the signals go out, since waiters
// read it on waking.
void RefreshGate::Publisher::operator()(const Result& result) {
  std::lock_guard lock(gate->mutex_);
  flight->outcome = result;
  gate->flights_.erase(key);
  if (result) gate->kept_[key] = Kept{flight->credential, *result, gate->clock_.now() + kKeep};
  for (auto& waiter : flight->waiters) waiter->try_send(boost::system::error_code());
  done = true;
}

// Reached with done unset when the exchange throws or its coroutine frame is destroyed while
// suspended.
RefreshGate::Publisher::~Publisher() {
  if (!done) (*this)(base::unexpected(BoxError::oauth("Request failed")));
}

}  // namespace cloud::box_client
