/*
 * Checks the OAuth client from its configuration up to whole exchanges with a fake token endpoint.
 * The first tests need no server: they build a config, turn it into a client by moving it, or call
 * the credential and answer-reading helpers directly, and compare the text that comes out. The
 * TokenEndpoint tests run the exchange coroutines to their end on the harness, then look at the
 * result and, where it matters, at the request the fake received. Expected strings are mostly
 * literal wire text, so a changed order, escape or message fails here.
 */
#include "cloud/box_client/oauth.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <set>

#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "http/url.hpp"

namespace cloud::box_client {
namespace {

namespace asio = boost::asio;
using http::testing::Reply;
using Result = base::expected<BoxOAuthTokens, BoxError>;

// Decodes padded base64. EVP_DecodeBlock counts the zero bytes that stand in for padding as
// output, so one byte comes off for each '=' at the end: "Og==" decodes to 3 bytes, loses 2 and
// leaves ":".
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // Bad input gives a marker that equals none of the expected values, so the comparison fails and
  // prints it.
  if (n < 0) return "<bad base64>";
  size_t size = static_cast<size_t>(n);
  if (text.size() >= 1 && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// Decodes what follows the first '?'; an address without one gives the pairs of an empty form.
http::QueryPairs query_of(const std::string& url) {
  const size_t q = url.find('?');
  return http::parse_form(q == std::string::npos ? "" : url.substr(q + 1));
}

TEST(BoxOAuthConfig, DefaultsComeFromTheEndpointsInForce) {
  Endpoints endpoints;
  BoxOAuthConfig fixed = BoxOAuthConfig::defaults(endpoints);
  EXPECT_EQ(fixed.client_id, "");
  EXPECT_EQ(fixed.client_secret, "");
  EXPECT_EQ(fixed.auth_url, "https://account.box.com/api/oauth2/authorize");
  EXPECT_EQ(fixed.token_url, "https://api.box.com/oauth2/token");
  EXPECT_EQ(fixed.redirect_url, "http://localhost:8080/callback");
  EXPECT_FALSE(fixed.timeout);
  // A changed endpoint must show up in the config, so defaults may not fall back on a fixed token
  // address.
  endpoints.token_url = "http://127.0.0.1:9/oauth2/token";
  EXPECT_EQ(BoxOAuthConfig::defaults(endpoints).token_url, endpoints.token_url);
  asio::io_context io;
  // oauth_client is called on a moved config, so this has to come after the last look at fixed.
  EXPECT_TRUE(std::move(fixed).oauth_client(io));
}

// One unparsable address is enough to fail, whichever of the three it is. In the last row the
// other two parse, and "/callback" is still refused: a redirect that is only a path does not count
// as an address.
TEST(BoxOAuthConfig, AddressesThatDoNotParseFailInOrder) {
  struct Case {
    const char* auth;
    const char* token;
    const char* redirect;
  } cases[] = {
      {"no url at all", "https://t/x", "not a url either"},
      {"https://a/x", "::", "http://localhost:1/cb"},
      {"https://a/x", "https://t/x", "/callback"},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    // Made anew for each row because oauth_client uses up the config it is called on.
    BoxOAuthConfig config = BoxOAuthConfig::defaults(Endpoints{});
    config.auth_url = c.auth;
    config.token_url = c.token;
    config.redirect_url = c.redirect;
    auto client = std::move(config).oauth_client(io);
    ASSERT_FALSE(client) << c.auth << " " << c.token << " " << c.redirect;
    EXPECT_EQ(client.error().kind(), BoxError::Kind::Url);
    // With position 0, rfind can match only at the start, so this pins the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(client.error().message().rfind("url parse error: ", 0), 0u);
  }
}

// The configured address already carries a query, so the added pairs have to follow lang=ja with
// '&' instead of opening a second query.
TEST(BoxOAuthClient, AuthorizationAddressKeepsItsQueryAndAddsFourPairsInOrder) {
  asio::io_context io;
  BoxOAuthConfig config = BoxOAuthConfig::defaults(Endpoints{});
  config.client_id = "a b";
  config.auth_url = "https://account.box.test/api/oauth2/authorize?lang=ja";
  auto client = std::move(config).oauth_client(io);
  ASSERT_TRUE(client);
  auto first = client->authorize_url();
  auto second = client->authorize_url();
  ASSERT_TRUE(first && second);
  // Values are form-encoded: the space in the client id turns into '+', and the colons and slashes
  // of the redirect into %3A and %2F.
  EXPECT_EQ(first->url,
            "https://account.box.test/api/oauth2/authorize?lang=ja&response_type=code&"
            "client_id=a+b&state=" +
                first->state + "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback");
  const http::QueryPairs want = {{"lang", "ja"},
                                 {"response_type", "code"},
                                 {"client_id", "a b"},
                                 {"state", first->state},
                                 {"redirect_uri", "http://localhost:8080/callback"}};
  // Parsing the address again must give back the raw values in the same order, which checks the
  // escaping from the other side.
  EXPECT_EQ(query_of(first->url), want);
  for (const auto& state : {first->state, second->state}) {
    EXPECT_EQ(state.size(), 22u);
    // These 64 characters need no escaping in a query, which is why the state can stand unchanged
    // in the expected address above.
    EXPECT_EQ(
        state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
  }
  // Each call draws a new state, so that a callback can be matched to the one attempt it answers.
  EXPECT_NE(first->state, second->state);
}

// Both sides are form-encoded before ':' joins them. A secret of "se:cr/et" becomes
// "se%3Acr%2Fet", which leaves the separator as the only bare colon. An empty id and secret still
// give ":".
TEST(BoxOAuth, BasicCredentialEncodesEachSideForTheForm) {
  struct Case {
    const char* id;
    const char* secret;
    const char* decoded;
  } cases[] = {
      {"abc", "s3cret", "abc:s3cret"},
      {"a b", "x", "a+b:x"},
      {"id", "se:cr/et", "id:se%3Acr%2Fet"},
      {"", "", ":"},
  };
  for (const auto& c : cases) {
    const std::string header = oauth::basic_credential(c.id, c.secret);
    ASSERT_EQ(header.rfind("Basic ", 0), 0u);
    // For "abc:s3cret" the 10 bytes make 16 base64 characters, 22 with the scheme, and 22 % 4 is
    // 2.
    EXPECT_EQ(header.size() % 4, 6 % 4);  // padded standard base64 after "Basic "
    EXPECT_EQ(unbase64(header.substr(6)), c.decoded) << c.id;
  }
}

// Of these rows only those with status 200 yield tokens; 201 with a good body fails. A missing
// Content-Type passes, as does one with a charset, while text/html on a 200 is refused by name and
// on a 500 ends as a parse failure. Space after the JSON is accepted, a stray "x" is not. An empty
// body is reported differently for success and error statuses.
TEST(BoxOAuth, TokenAnswersAreReadByTheOAuthRules) {
  const std::string good =
      R"({"access_token":"A","token_type":"bearer","expires_in":3600,"refresh_token":"R"})";
  struct Case {
    unsigned status;
    std::optional<std::string> type;
    std::string body;
    std::string failure;  // empty: tokens
  } cases[] = {
      {200, "application/json", good, ""},
      {200, "application/json; charset=utf-8", good, ""},
      {200, std::nullopt, good, ""},
      {200, "application/json", R"({"access_token":"A","token_type":"bearer"} )", ""},
      {201, "application/json", good, "Failed to parse server response"},
      {200, "text/html", "<html></html>",
       "Other error: unexpected response Content-Type: \"text/html\", should be "
       "`application/json`"},
      {200, "application/json", "", "Other error: server returned empty response body"},
      {400, "application/json", "", "Other error: server returned empty error response"},
      {200, "application/json", R"({"token_type":"bearer"})", "Failed to parse server response"},
      {200, "application/json", R"({"access_token":"A"})", "Failed to parse server response"},
      {200, "application/json", good + "x", "Failed to parse server response"},
      {200, "application/json", R"({"access_token":7,"token_type":"bearer"})",
       "Failed to parse server response"},
      {400, "application/json", R"({"error":"invalid_grant","error_description":"Expired"})",
       "Server returned error response: invalid_grant: Expired"},
      {400, "application/json", R"({"error":"invalid_grant"})",
       "Server returned error response: invalid_grant"},
      {401, "application/json",
       R"({"error":"invalid_client","error_description":"Bad","error_uri":"https://e/x"})",
       "Server returned error response: invalid_client: Bad (see https://e/x)"},
      {400, "application/json", R"({"error":"something_new"})",
       "Server returned error response: something_new"},
      {500, "text/html", "<html>oops</html>", "Failed to parse server response"},
  };
  for (const auto& c : cases) {
    auto read = oauth::read_token_answer({c.status, c.type, c.body});
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << c.body << ": " << read.error();
      EXPECT_EQ(read->access_token, "A");
    } else {
      ASSERT_FALSE(read) << c.body;
      // The reader's error is plain text; the "oauth error: " in front of it appears only in
      // errors that come out of a client's exchange.
      EXPECT_EQ(read.error(), c.failure) << c.body;
    }
  }
  auto full = oauth::read_token_answer({200, "application/json", good});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token, "R");
  EXPECT_EQ(full->expires_in, std::chrono::seconds(3600));
  // The optional members stay unset when the answer lacks them, and a member the test does not ask
  // about, scope, does no harm.
  auto bare = oauth::read_token_answer(
      {200, "application/json", R"({"access_token":"A","token_type":"bearer","scope":"x"})"});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->refresh_token);
  EXPECT_FALSE(bare->expires_in);
}

// A fake Box with one registered client, and a config that matches it. The id has a space and the
// secret a colon, so a login succeeds only if both ends agree on the form encoding inside the
// Basic credential. The members are declared in the order they need each other: oauth is built on
// box, and box starts once both exist.
struct TokenEndpoint : ::testing::Test {
  TokenEndpoint() : oauth(box, {"my id", "se:cret", "http://127.0.0.1:1/callback"}) { box.start(); }
  // Takes the secret as a parameter so that a test can differ from the registered client in that
  // alone.
  base::expected<BoxOAuthClient, BoxError> client(std::string secret = "se:cret") {
    BoxOAuthConfig config = BoxOAuthConfig::defaults(Endpoints{});
    config.client_id = "my id";
    config.client_secret = std::move(secret);
    config.token_url = oauth.token_url();
    config.redirect_url = "http://127.0.0.1:1/callback";
    // Short enough to keep the silent endpoint test quick, and well below the 4000 ms that its
    // reply is held back.
    config.exchange_timeout = std::chrono::milliseconds(1500);
    return std::move(config).oauth_client(harness.io());
  }
  testing::Harness harness;
  testing::FakeBox box;
  testing::FakeBoxOAuth oauth;
};

TEST_F(TokenEndpoint, CodeIsExchangedWithBasicAuthenticationAndTheFormInOrder) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string code = oauth.issue_code();
  Result tokens = harness.run(c->exchange_code(code));
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_FALSE(tokens->access_token.empty());
  EXPECT_TRUE(tokens->refresh_token);
  EXPECT_EQ(tokens->expires_in, std::chrono::seconds(3600));

  // The last request recorded is the exchange just run, so this must be read before the code is
  // sent a second time.
  const auto sent = box.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Authorization"), oauth::basic_credential("my id", "se:cret"));
  // The client id and secret travel only in the header, not in the form. The code is appended
  // unescaped, so the comparison holds only while the fake issues codes that need no escaping.
  EXPECT_EQ(sent.body, "grant_type=authorization_code&code=" + code +
                           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback");

  // Codes are single use.
  Result again = harness.run(c->exchange_code(code));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "oauth error: Server returned error response: invalid_grant: Auth code doesn't exist "
            "or is invalid for the client");
}

TEST_F(TokenEndpoint, RefreshSendsOnlyGrantAndTokenAndKeepsNoTokenItWasNotGiven) {
  auto c = client();
  ASSERT_TRUE(c);
  const std::string refresh = oauth.issue_refresh_token();
  // The scripted answer leaves out refresh_token and expires_in. The client must then report both
  // as unset and not hand back the refresh token it sent.
  oauth.script_token_reply(Reply::json(R"({"access_token":"new","token_type":"bearer"})"));
  Result tokens = harness.run(c->exchange_refresh_token(refresh));
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "new");
  EXPECT_FALSE(tokens->refresh_token);
  EXPECT_FALSE(tokens->expires_in);
  EXPECT_EQ(box.requests().back().body, "grant_type=refresh_token&refresh_token=" + refresh);
}

// The refresh token is a valid one, so the secret is the only thing the server can object to.
TEST_F(TokenEndpoint, WrongSecretIsTheServersErrorResponse) {
  auto c = client("other");
  ASSERT_TRUE(c);
  Result tokens = harness.run(c->exchange_refresh_token(oauth.issue_refresh_token()));
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().kind(), BoxError::Kind::OAuth);
  EXPECT_EQ(tokens.error().message(),
            "oauth error: Server returned error response: invalid_client: The client credentials "
            "are invalid");
}

TEST_F(TokenEndpoint, UnreachableOrSilentEndpointIsRequestFailed) {
  Reply silent = Reply::json("{}");
  // The head arrives 2500 ms after the 1500 ms exchange timeout has run out, so the exchange ends
  // without an answer to read.
  silent.head_delay = std::chrono::milliseconds(4000);
  oauth.script_token_reply(silent);
  auto c = client();
  ASSERT_TRUE(c);
  Result slow = harness.run(c->exchange_code("c"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "oauth error: Request failed");

  // The second half needs its own config, because client() points at the running fake. Making the
  // client succeeds although nothing answers at that address; the failure appears only at the
  // exchange, with the same message as a timeout.
  BoxOAuthConfig config = BoxOAuthConfig::defaults(Endpoints{});
  config.token_url = "http://127.0.0.1:1/oauth2/token";
  auto unreachable = std::move(config).oauth_client(harness.io());
  ASSERT_TRUE(unreachable);
  Result refused = harness.run(unreachable->exchange_code("c"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "oauth error: Request failed");
}

}  // namespace
}  // namespace cloud::box_client
