#include "cloud/box_client/refresh_gate.hpp"

#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <vector>

namespace cloud::box_client {

namespace asio = boost::asio;
using Result = base::expected<BoxOAuthTokens, BoxError>;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// An exchange under way: those who wait for it, and its outcome once it has one.
struct RefreshGate::Flight {
  std::vector<std::shared_ptr<Signal>> waiters;
  std::optional<Result> outcome;
};

RefreshGate::RefreshGate(const platform::Clock& clock) : clock_(clock) {}
RefreshGate::~RefreshGate() = default;

RefreshGate::Key RefreshGate::key_of(const BoxOAuthClient& client,
                                     const std::string& refresh_token) {
  // Each part with its length first, so that no two triples give the same input.
  std::string input;
  for (const std::string* part : {&client.token_url(), &client.client_id(), &refresh_token}) {
    input += std::to_string(part->size());
    input.push_back(':');
    input += *part;
  }
  Key key{};
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), key.data(), &size, EVP_sha256(), nullptr);
  return key;
}

void RefreshGate::drop_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    it = it->second.until <= now ? kept_.erase(it) : std::next(it);
  }
}

asio::awaitable<Result> RefreshGate::refresh(const BoxOAuthClient& client,
                                             const std::string& refresh_token) {
  const Key key = key_of(client, refresh_token);
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Signal> signal;
  std::optional<BoxOAuthTokens> recent;
  {
    std::lock_guard lock(mutex_);
    drop_expired(clock_.now());
    if (auto kept = kept_.find(key); kept != kept_.end()) {
      recent = kept->second.tokens;
    } else if (auto running = flights_.find(key); running != flights_.end()) {
      flight = running->second;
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

void RefreshGate::Publisher::operator()(const Result& result) {
  std::lock_guard lock(gate->mutex_);
  flight->outcome = result;
  gate->flights_.erase(key);
  if (result) gate->kept_[key] = Kept{*result, gate->clock_.now() + kKeep};
  for (auto& waiter : flight->waiters) waiter->try_send(boost::system::error_code());
  done = true;
}

RefreshGate::Publisher::~Publisher() {
  if (!done) (*this)(base::unexpected(BoxError::oauth("Request failed")));
}

}  // namespace cloud::box_client
