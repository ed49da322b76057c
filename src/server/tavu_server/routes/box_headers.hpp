// The Box credentials a request carries in its headers, and the response headers that hand
// refreshed tokens back to the client. Nothing here logs, keeps or checks a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/box_client/box_credentials.hpp"
#include "cloud/box_client/endpoints.hpp"
#include "http/message.hpp"

namespace tavu_server::routes::box_integration {

// Tokens and client keys from the request's headers (the first of each name counts); nothing
// when a required one is missing or unreadable. The access token comes from "Authorization"
// after "Bearer ", or, with `from_x_box_access_token`, whole from x-box-access-token.
std::optional<cloud::box_client::BoxCredentials> box_credentials_from_headers(
    const std::vector<http::Header>& headers, bool from_x_box_access_token);

// x-box-client-id and x-box-client-secret.
std::optional<std::pair<std::string, std::string>> box_client_keys_from_headers(
    const std::vector<http::Header>& headers);

// x-box-new-access-token, x-box-new-refresh-token and x-box-new-expires-in; a value that cannot
// stand in a header is left out, and an empty access token writes nothing at all.
std::vector<http::Header> insert_refreshed_token_headers(
    std::string_view access_token, const std::optional<std::string>& refresh_token,
    std::optional<uint64_t> expires_in_secs);

// A lifetime in whole seconds, the fraction dropped (59.5 s is 59); a negative one is 0.
std::optional<uint64_t> whole_seconds(std::optional<std::chrono::duration<double>> lifetime);

}  // namespace tavu_server::routes::box_integration

namespace tavu_server::box_state {

// The default OAuth configuration of `endpoints` with this client id and secret.
cloud::box_client::BoxOAuthConfig oauth_config_from_keys(
    const cloud::box_client::Endpoints& endpoints, std::string client_id,
    std::string client_secret);

}  // namespace tavu_server::box_state
