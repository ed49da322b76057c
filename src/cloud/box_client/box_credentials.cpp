/*
 * Builds an OAuth configuration by taking the endpoints' defaults and then overwriting the client
 * id and secret; the member version passes copies of its two keys, so the credentials stay
 * unchanged.
 */
#include "cloud/box_client/box_credentials.hpp"

#include "cloud/box_client/oauth.hpp"

namespace cloud::box_client {

BoxOAuthConfig BoxCredentials::oauth_config(const Endpoints& endpoints) const {
  return oauth_config_from_keys(endpoints, client_id, client_secret);
}

BoxOAuthConfig oauth_config_from_keys(const Endpoints& endpoints, std::string client_id,
                                      std::string client_secret) {
  BoxOAuthConfig config = BoxOAuthConfig::defaults(endpoints);
  config.client_id = std::move(client_id);
  config.client_secret = std::move(client_secret);
  return config;
}

}  // namespace cloud::box_client
