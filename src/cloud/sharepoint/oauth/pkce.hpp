// The building blocks of a PKCE sign-in: the anti-forgery state, the verifier and its S256
// challenge, the constant-time comparison of the returned state, and the authorisation address.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/client/error.hpp"

namespace sharepoint::oauth {

struct PkcePair {
  std::string verifier;   // 43 characters
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};

// URL-safe base64 without padding.
std::string base64url(std::span<const uint8_t> bytes);

// Both fail only when the system random source does; the caller then abandons the sign-in.
base::expected<std::string, std::string> generate_state();
base::expected<PkcePair, std::string> generate_pkce();
// The S256 challenge of a verifier.
std::string s256_challenge(std::string_view verifier);

bool constant_time_eq(std::string_view a, std::string_view b);

// The authority without its trailing "/" characters, "/", the tenant, "/oauth2/v2.0/authorize",
// and the eight query parameters in their fixed order, form-encoded.
client::Result<std::string> build_authorize_url(const client::SharePointOAuthConfig& config,
                                                std::string_view challenge, std::string_view state);

// application/x-www-form-urlencoded as browsers write it: letters, digits and *-._ stay, a space
// becomes "+", every other byte %XX.
std::string www_form_encode(std::string_view text);

}  // namespace sharepoint::oauth
