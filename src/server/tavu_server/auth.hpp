// The server nonce and the Bearer guard of the main router.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "http/message.hpp"

namespace tavu_server::auth {

// 64 lowercase hex digits of 32 random bytes; immutable, shared.
using ServerNonce = std::shared_ptr<const std::string>;

// Fails only when the system's random source is unavailable.
base::expected<ServerNonce, std::string> generate_nonce();

// The header rule shared by every guard: printable ASCII or tab, trimmed, "Bearer " or "bearer ",
// then a token equal to the nonce, compared in constant time.
enum class Verdict { MissingHeader, WrongScheme, TokenMismatch, Accepted };
Verdict verify_bearer(std::string_view nonce, std::optional<std::string_view> header);
std::string_view verdict_text(Verdict v);

// Answers 401 "unauthorized" unless the request carries the nonce.
http::Layer require_bearer_nonce(ServerNonce nonce);

}  // namespace tavu_server::auth
