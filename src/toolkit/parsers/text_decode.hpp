// Decoding of plain-text bytes: by byte-order mark UTF-8 or UTF-16 in either byte order, else
// UTF-8, and Shift_JIS (Windows code page 932) when UTF-8 meets a malformed sequence. Malformed
// input becomes U+FFFD. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace toolkit::parsers {

std::string decode_text(std::string_view bytes);

// Why decoded text is not text: it holds U+0000, or at least one character in ten is U+FFFD or
// a control character other than tab, line ends, form feed, backspace and escape. None for text.
std::optional<std::string_view> not_text_reason(std::string_view text);

// Shift_JIS as the WHATWG Encoding Standard reads it, with U+FFFD for what is malformed.
std::string decode_shift_jis(std::string_view bytes);

}  // namespace toolkit::parsers
