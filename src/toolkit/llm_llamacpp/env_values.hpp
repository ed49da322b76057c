// The readings of the generator's environment variables: strict decimal numbers and on/off
// switches. Pure except for reading the variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace toolkit::llm_llamacpp {

// Digits with an optional "+", nothing else; none when out of range.
std::optional<uint32_t> parse_u32(std::string_view s);
// Digits with an optional "+" or "-", nothing else; none when out of range.
std::optional<int32_t> parse_i32(std::string_view s);
// A thread count: white space trimmed, then parse_i32, and only when above 0.
std::optional<int32_t> parse_thread_count(std::string_view s);

// Trimmed and ASCII-lower-cased: true for "1", "on", "yes", "true"; false for "0", "off", "no",
// "false"; none for anything else.
std::optional<bool> parse_switch(std::string_view s);

}  // namespace toolkit::llm_llamacpp
