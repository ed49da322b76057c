// Character-indexed text helpers of the citation parser. Indexes count Unicode scalar values; an
// ill-formed byte counts as one character, as in tamsu. A search that finds nothing gives -1.
// Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kirto_core {

// Byte offset of every character followed by the byte length: [0] for the empty text.
std::vector<uint64_t> char_byte_offsets(std::string_view text);
// The characters of the text, one per entry of char_byte_offsets (an ill-formed byte as U+FFFD).
std::u32string decode_chars(std::string_view text);

namespace string_util {

bool starts_with_any(std::string_view text, const std::vector<std::string>& words);
// "," and "，" become "、"; character indexes stay the same.
std::string normalize_commas(std::string_view text);
int32_t find_char_from(std::string_view text, char32_t c, uint64_t start);
int32_t find_from(std::string_view text, std::string_view needle, uint64_t start);
// The last occurrence that ends at or before character `start`.
int32_t rfind_from(std::string_view text, std::string_view needle, uint64_t start);
// The partner of the bracket `open` at `start`, nested pairs of the same kind counted.
int32_t find_closing_bracket(std::string_view text, uint64_t start, char32_t open);
// The closing bracket of `open` (（ ( 〔 「 ［ ｛), 0 for any other character.
char32_t closing_bracket(char32_t open);
// For every opening bracket of `chars`, the index of its partner (nested pairs of the same kind
// counted), -1 when the text ends first and for every other character (and past the largest
// signed 32-bit index). One pass over the text.
std::vector<int32_t> bracket_partners(std::u32string_view chars);
// 0 hiragana, 1 katakana or one of the marks 、。「」゛゜・ー, 2 anything else.
int kana_class(char32_t c);

}  // namespace string_util
}  // namespace kirto_core
