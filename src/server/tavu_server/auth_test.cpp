/*
 * Checks the nonce's form, the header rules as a table, and the guard layer run on a real
 * io_context. The guard tests use fixed nonces of one repeated letter, so a row can differ from
 * the accepted form in one known place.
 */
#include "server/tavu_server/auth.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tavu_server::auth {
namespace {

TEST(Nonce, Is64LowercaseHexAndFresh) {
  auto a = generate_nonce();
  auto b = generate_nonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->size(), 64u);
  EXPECT_EQ((*a)->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 32 random bytes are too unlikely to be equal for this to fail by chance.
  EXPECT_NE(**a, **b);
}

TEST(BearerGuard, HeaderTable) {
  const std::string nonce(64, 'a');
  std::string upper(64, 'A');
  struct Case {
    std::optional<std::string> header;
    Verdict verdict;
  } cases[] = {
      {"Bearer " + nonce, Verdict::Accepted},
      {"bearer " + nonce, Verdict::Accepted},
      {" \tBearer " + nonce + " \t", Verdict::Accepted},
      {"BEARER " + nonce, Verdict::WrongScheme},
      {"Bearer:" + nonce, Verdict::WrongScheme},
      {"Bearer\t" + nonce, Verdict::WrongScheme},
      {"Bearer  " + nonce, Verdict::TokenMismatch},  // two spaces: the token is one longer
      {"Bearer " + upper, Verdict::TokenMismatch},
      {"Bearer " + nonce + "a", Verdict::TokenMismatch},
      {"Bearer " + nonce.substr(1), Verdict::TokenMismatch},
      {"Bearer ", Verdict::WrongScheme},  // trimmed to "Bearer", shorter than the scheme
      {"Bearer " + nonce.substr(0, 10) + "\x01" + nonce.substr(11), Verdict::MissingHeader},
      {"Bearer " + nonce.substr(0, 63) + "\xc3", Verdict::MissingHeader},
      {"Bearer " + std::string(64, 'b'), Verdict::TokenMismatch},
      {std::nullopt, Verdict::MissingHeader},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    // The view points into the row's own string, which outlives the call.
    if (c.header) h = *c.header;
    EXPECT_EQ(verify_bearer(nonce, h), c.verdict) << c.header.value_or("<none>");
  }
  EXPECT_EQ(verdict_text(Verdict::WrongScheme), "invalid scheme (expected Bearer)");
}

TEST(BearerGuard, LayerAnswers401WithoutRunningTheHandler) {
  auto nonce = std::make_shared<const std::string>(std::string(64, 'c'));
  auto guard = require_bearer_nonce(nonce);
  bool ran = false;
  http::Next next = [&](http::Request&) -> boost::asio::awaitable<http::Response> {
    ran = true;
    co_return http::Response::json(200, "{}");
  };
  // Runs the guard to its end on a fresh io_context, so out is set before it is returned. The
  // guard takes req and next by reference, and both stay alive until run() is done.
  auto call = [&](std::string header) {
    http::Request req;
    req.headers.push_back({"Authorization", header});
    boost::asio::io_context io;
    http::Response out;
    boost::asio::co_spawn(io, guard(req, next),
                          [&](std::exception_ptr, http::Response r) { out = r; });
    io.run();
    return out;
  };
  // The rejected call comes first: ran must still be false after it, and the accepted call then
  // sets it.
  const http::Response rejected = call("Bearer wrong");
  EXPECT_EQ(rejected.status, 401u);
  EXPECT_EQ(rejected.body, "unauthorized");
  EXPECT_EQ(rejected.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(ran);
  EXPECT_EQ(call("Bearer " + *nonce).status, 200u);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavu_server::auth
