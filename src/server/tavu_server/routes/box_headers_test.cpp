/*
 * Checks the header conversions in both directions, mostly through tables whose rows pair an input
 * with the expected result. Reading is covered first: where the access token comes from, which
 * values fail the request and which are merely dropped. The client keys and the OAuth
 * configuration built from them follow, then the refreshed-token headers and the rounding of
 * lifetimes. The cases need no network and no server.
 */
#include "server/tavu_server/routes/box_headers.hpp"

#include <gtest/gtest.h>

namespace tavu_server::routes::box_integration {
namespace {

using Headers = std::vector<http::Header>;

// Appends the keys after the case's own headers. The names are in mixed case while the reader
// looks them up in lower case, so each use also tests the case-insensitive match.
Headers with_keys(Headers headers) {
  headers.push_back({"X-Box-Client-Id", "cid"});
  headers.push_back({"X-Box-Client-Secret", "csecret"});
  return headers;
}

// Rows without with_keys leave out or spoil one client key, to show that a good access token alone
// is not enough. The rows with `from_box_header` set show that the other token header is then
// ignored and that "Bearer " is not cut off.
TEST(BoxCredentialHeaders, AccessTokenFromAuthorizationOrTheBoxHeader) {
  struct Case {
    Headers headers;
    bool from_box_header;
    std::optional<std::string> token;  // nullopt: no credentials
  } cases[] = {
      {with_keys({{"Authorization", "Bearer tok"}}), false, "tok"},
      {with_keys({{"authorization", "Bearer  two spaces "}}), false, " two spaces "},
      {with_keys({{"Authorization", "Bearer "}}), false, ""},
      {with_keys({{"Authorization", "Bearer a"}, {"Authorization", "Bearer b"}}), false, "a"},
      {with_keys({{"Authorization", "bearer tok"}}), false, std::nullopt},
      {with_keys({{"Authorization", "Bearer"}}), false, std::nullopt},
      {with_keys({{"Authorization", "Basic dG9rOng="}}), false, std::nullopt},
      {with_keys({{"Authorization", "Bearer t\xC3\xA9"}}), false, std::nullopt},
      {with_keys({{"Authorization", "Bearer t\x7F"}}), false, std::nullopt},
      {with_keys({}), false, std::nullopt},
      {with_keys({{"x-box-access-token", "Bearer tok"}, {"Authorization", "Bearer nonce"}}), true,
       "Bearer tok"},
      {with_keys({{"x-box-access-token", "a\tb"}}), true, "a\tb"},
      {with_keys({{"Authorization", "Bearer tok"}}), true, std::nullopt},
      {with_keys({{"x-box-access-token", ""}}), true, std::nullopt},
      {{{"Authorization", "Bearer tok"}, {"x-box-client-secret", "s"}}, false, std::nullopt},
      {{{"Authorization", "Bearer tok"}, {"x-box-client-id", "i"}, {"x-box-client-secret", ""}},
       false,
       std::nullopt},
      {{{"Authorization", "Bearer tok"}, {"x-box-client-id", "\xFF"}, {"x-box-client-secret", "s"}},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = box_credentials_from_headers(c.headers, c.from_box_header);
    // Must come before the dereferences below; the token is streamed because it is what tells one
    // row from another in a failure.
    ASSERT_EQ(got.has_value(), c.token.has_value()) << (c.token ? *c.token : "nothing");
    // Both sides agree by now, so a missing result was the expected one and there is nothing more
    // to compare.
    if (!got) continue;
    EXPECT_EQ(got->access_token, *c.token);
    EXPECT_EQ(got->client_id, "cid");
    EXPECT_EQ(got->client_secret, "csecret");
    // The rows carry neither optional header, so these two must stay unset.
    EXPECT_FALSE(got->refresh_token);
    EXPECT_FALSE(got->expires_at);
  }
}

// Neither header can fail the request, so credentials are expected in each row. The numbers sit on
// both edges of the signed 64-bit range: 9223372036854775807 is kept, and one more gives no
// expiry.
TEST(BoxCredentialHeaders, RefreshTokenAndExpiryAreOptionalAndDroppedWhenUnreadable) {
  struct Case {
    const char* refresh;
    const char* expires;
    std::optional<std::string> want_refresh;
    std::optional<int64_t> want_expires;
  } cases[] = {
      {"r1", "1735689600", "r1", 1735689600},
      {"", "+1735689600", std::nullopt, 1735689600},
      {"r\xE9", "-5", std::nullopt, -5},
      {"r", "9223372036854775807", "r", INT64_MAX},
      {"r", "-9223372036854775808", "r", INT64_MIN},
      {"r", "9223372036854775808", "r", std::nullopt},
      {"r", "+", "r", std::nullopt},
      {"r", "-", "r", std::nullopt},
      {"r", "+-5", "r", std::nullopt},
      {"r", "17 35", "r", std::nullopt},
      {"r", " 1735", "r", std::nullopt},
      {"r", "1735.5", "r", std::nullopt},
      {"r", "soon", "r", std::nullopt},
      {"r", "", "r", std::nullopt},
  };
  for (const auto& c : cases) {
    Headers headers = with_keys({{"Authorization", "Bearer tok"},
                                 {"x-box-refresh-token", c.refresh},
                                 {"x-box-token-expires-at", c.expires}});
    auto got = box_credentials_from_headers(headers, false);
    ASSERT_TRUE(got) << c.expires;
    EXPECT_EQ(got->refresh_token, c.want_refresh) << c.refresh;
    EXPECT_EQ(got->expires_at, c.want_expires) << c.expires;
  }
}

TEST(BoxCredentialHeaders, ClientKeysAloneAndTheConfigurationMadeOfThem) {
  auto keys = box_client_keys_from_headers(with_keys({}));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->first, "cid");
  EXPECT_EQ(keys->second, "csecret");
  // The id without the secret gives nothing at all, not a half-filled pair.
  EXPECT_FALSE(box_client_keys_from_headers({{"x-box-client-id", "cid"}}));

  cloud::box_client::Endpoints endpoints;
  // Set to a value of the test's own, to see below that the configuration takes the token URL from
  // these endpoints.
  endpoints.token_url = "http://127.0.0.1:9/oauth2/token";
  auto credentials =
      box_credentials_from_headers(with_keys({{"Authorization", "Bearer t"}}), false);
  ASSERT_TRUE(credentials);
  const auto config = credentials->oauth_config(endpoints);
  const auto fixed = cloud::box_client::BoxOAuthConfig::defaults(endpoints);
  EXPECT_EQ(config.client_id, "cid");
  EXPECT_EQ(config.client_secret, "csecret");
  // The keys must not influence the other fields, so these are compared with the defaults made
  // from the same endpoints.
  EXPECT_EQ(config.redirect_url, fixed.redirect_url);
  EXPECT_EQ(config.auth_url, fixed.auth_url);
  EXPECT_EQ(config.token_url, endpoints.token_url);
  EXPECT_FALSE(config.timeout);
  EXPECT_EQ(box_state::oauth_config_from_keys(endpoints, "cid", "csecret").client_secret,
            "csecret");
}

// An unfit value costs only its own header: "a\nb" as access token still leaves the refresh token
// and expiry written. An empty access token suppresses all three.
TEST(BoxRefreshedTokenHeaders, WrittenOnlyWhereTheValueCanStandInAHeader) {
  using Want = Headers;
  struct Case {
    std::string access;
    std::optional<std::string> refresh;
    std::optional<uint64_t> secs;
    Want want;
  } cases[] = {
      {"a",
       "r",
       3600,
       {{"x-box-new-access-token", "a"},
        {"x-box-new-refresh-token", "r"},
        {"x-box-new-expires-in", "3600"}}},
      {"a", std::nullopt, 60, {{"x-box-new-access-token", "a"}, {"x-box-new-expires-in", "60"}}},
      {"", "r", 60, {}},
      {"a", "", std::nullopt, {{"x-box-new-access-token", "a"}, {"x-box-new-refresh-token", ""}}},
      {"a\nb", "r", 0, {{"x-box-new-refresh-token", "r"}, {"x-box-new-expires-in", "0"}}},
      {"t\xC3\xA9\xFF\t", "r\x7F", std::nullopt, {{"x-box-new-access-token", "t\xC3\xA9\xFF\t"}}},
  };
  for (const auto& c : cases) {
    const Headers got = insert_refreshed_token_headers(c.access, c.refresh, c.secs);
    // An ASSERT, since the loop below indexes both lists up to the size of `got`.
    ASSERT_EQ(got.size(), c.want.size()) << c.access;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name);
      EXPECT_EQ(got[i].value, c.want[i].value);
    }
  }
  EXPECT_EQ(whole_seconds(std::chrono::duration<double>(59.5)), 59u);
  // Whole seconds convert implicitly to the floating-point duration the function takes.
  EXPECT_EQ(whole_seconds(std::chrono::seconds(60)), 60u);
  EXPECT_EQ(whole_seconds(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavu_server::routes::box_integration
