/*
 * Makes a random nonce and checks it on incoming requests. The nonce is shared read-only, and the
 * guard layer passes a request on only when the header check accepts it; otherwise it answers by
 * itself. The check's verdict can be turned into text, but the guard's own reply doesn't tell
 * which step failed.
 */
#include "server/tavu_server/auth.hpp"

#include <cstdint>

#include "base/log.hpp"
#include "platform/platform.hpp"

namespace tavu_server::auth {

base::expected<ServerNonce, std::string> generate_nonce() {
  uint8_t bytes[32];
  if (!platform::random_bytes(bytes)) {
    return base::unexpected(std::string("the operating system's entropy source is unavailable"));
  }
  std::string hex;
  hex.reserve(64);
  // High nibble first: 0xa7 becomes "a7".
  for (uint8_t b : bytes) {
    hex.push_back("0123456789abcdef"[b >> 4]);
    hex.push_back("0123456789abcdef"[b & 15]);
  }
  return std::make_shared<const std::string>(std::move(hex));
}

Verdict verify_bearer(std::string_view nonce, std::optional<std::string_view> header) {
  if (!header) return Verdict::MissingHeader;
  // One byte outside the allowed range makes the whole header count as missing, before trimming or
  // the scheme check.
  for (char c : *header) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return Verdict::MissingHeader;
  }
  std::string_view v = *header;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  if (v.size() < 7 || !(v.starts_with("Bearer ") || v.starts_with("bearer "))) {
    return Verdict::WrongScheme;
  }
  const std::string_view token = v.substr(7);
  // Lengths must be equal before the loop, which indexes both texts by i.
  if (token.size() != nonce.size()) return Verdict::TokenMismatch;
  // Collects the differing bits of every position with no early exit; it stays 0 only if all bytes
  // match.
  uint8_t diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<uint8_t>(token[i] ^ nonce[i]);
  }
  return diff == 0 ? Verdict::Accepted : Verdict::TokenMismatch;
}

std::string_view verdict_text(Verdict v) {
  switch (v) {
    case Verdict::MissingHeader:
      return "missing Authorization header";
    case Verdict::WrongScheme:
      return "invalid scheme (expected Bearer)";
    case Verdict::TokenMismatch:
      return "token mismatch";
    case Verdict::Accepted:
      return "";
  }
  return "";
}

http::Layer require_bearer_nonce(ServerNonce nonce) {
  // The nonce is held in the closure, so the layer object must outlive each coroutine it starts.
  return [nonce](http::Request& req,
                 const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (verify_bearer(*nonce, req.header("authorization")) != Verdict::Accepted) {
      base::log::warn("tavu_server::auth",
                      "tavu-server auth rejected (missing/invalid Bearer nonce)");
      co_return http::Response::text(401, "unauthorized");
    }
    co_return co_await next(req);
  };
}

}  // namespace tavu_server::auth
