// Strict standard base64 (RFC 4648 alphabet, canonical "=" padding, zero unused bits) for the
// upload routes' content. Nothing but the alphabet and the final padding is accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tavu_server::routes::box_integration {

// The bytes, or the first fault: "Invalid symbol <byte>, offset <n>.", "Invalid input length:
// <n>", "Invalid padding" or "Invalid last symbol <byte>, offset <n>.". A wrong character is
// reported before faults of length, padding or unused bits, except that a text of length 4k+1
// whose last character is neither in the alphabet nor "=" reports that last character.
base::expected<std::string, std::string> decode_base64(std::string_view text);

// The same, decoding `text` into itself (the bytes are never longer than the text); after a
// fault `text` holds no meaningful content.
base::expected<void, std::string> decode_base64_in_place(std::string& text);

}  // namespace tavu_server::routes::box_integration
