// What every handle of the Graph client copies from its SharePointClient: the shared HTTP
// client, the access token, the Graph base address and the time limits of its requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "cloud/sharepoint/client/error.hpp"

namespace http {
class Client;
class ClientWatch;
}  // namespace http

namespace sharepoint::client {

// Graph sets no time limit of its own: a transfer that keeps moving runs as long as it needs,
// one that connects to nothing or stops moving ends after these.
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds stall{60'000};
};

template <class T>
using Result = base::expected<T, SharePointError>;

struct Connection {
  std::shared_ptr<http::Client> http;
  std::string access_token;
  std::string base_url;                   // as the caller gave it
  std::optional<std::string> base_error;  // why base_url is no address; every request fails so
  bool https_only = false;                // the base is https: the Graph profile stays on https
  TransferLimits limits;
  std::shared_ptr<const http::ClientWatch> client;  // of the request served: its calls end with it

  // base_url without its trailing "/" characters.
  std::string graph_base() const;
};

}  // namespace sharepoint::client
