// UTF-8 helpers: validation, decoding, and offsets in code points and UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::utf {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid(std::string_view s);
// The same check a sequence at a time, without the vector instructions that `valid` uses where
// the processor has them.
bool valid_narrow(std::string_view s);

// Decodes the code point at byte offset `i` and advances `i`; an ill-formed sequence yields
// U+FFFD and advances by one byte, so a loop always ends.
char32_t next(std::string_view s, size_t& i);
// Decodes the code point that ends at byte offset `end` (> 0) and sets `start` to its first byte;
// an ill-formed byte yields U+FFFD and steps back by that byte only.
char32_t previous(std::string_view s, size_t end, size_t& start);

// Appends the UTF-8 form of `cp` (U+FFFD for values that are not scalar values).
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::u16string to_u16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string from_u16(std::u16string_view s);

// Replaces every ill-formed sequence with U+FFFD.
std::string sanitize(std::string_view s);

size_t count_code_points(std::string_view s);
// The same for a well-formed `s` (valid(s)), eight bytes at a time: its bytes that continue no
// character.
size_t count_valid_code_points(std::string_view s);
size_t count_utf16_units(std::string_view s);
inline size_t utf16_width(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// table[b] = number of UTF-16 units before byte offset b, for b in [0, size]; offsets inside a
// sequence map to the units before that sequence.
std::vector<uint32_t> byte_to_utf16_table(std::string_view s);
// The same in code points.
std::vector<uint32_t> byte_to_code_point_table(std::string_view s);

// Byte offset of code point index `cp_index` (size of s when past the end).
size_t byte_offset_of_code_point(std::string_view s, size_t cp_index);
// Byte offset of UTF-16 unit index `unit` (rounded down to a sequence start); nullopt past end.
std::optional<size_t> byte_offset_of_utf16(std::string_view s, size_t unit);

// Substring by code point range [begin, end).
std::string_view substr_code_points(std::string_view s, size_t begin, size_t end);

}  // namespace base::utf
