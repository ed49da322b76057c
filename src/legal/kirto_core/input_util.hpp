// Edges of the citation parser: the strict base64 of the configuration texts and the line
// splitter that cuts a request text into text paragraphs. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "legal/kirto_core/records.hpp"

namespace kirto_core {

namespace jsvalue_util {
// Standard alphabet; "=" padding complete, partial or missing. Whitespace, any other character,
// a lone final symbol or non-zero leftover bits are refused and nothing is decoded.
base::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text);
}  // namespace jsvalue_util

// One Text paragraph per non-empty piece between "\n"s; a "\r" stays in the text.
std::vector<Paragraph> split_lines(std::string_view text);

}  // namespace kirto_core
