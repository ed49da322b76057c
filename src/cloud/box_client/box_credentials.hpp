// The Box tokens and OAuth client keys that one request carries in its headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/box_client/endpoints.hpp"
#include "cloud/box_client/oauth_config.hpp"

namespace cloud::box_client {

struct BoxCredentials {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;  // seconds since the Unix epoch, as the client stated it
  std::string client_id;
  std::string client_secret;

  // The default configuration of `endpoints` with this client id and secret.
  BoxOAuthConfig oauth_config(const Endpoints& endpoints) const;
};

// The default configuration of `endpoints` with the given client id and secret.
BoxOAuthConfig oauth_config_from_keys(const Endpoints& endpoints, std::string client_id,
                                      std::string client_secret);

}  // namespace cloud::box_client
