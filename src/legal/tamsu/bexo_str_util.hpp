// Text helpers over UTF-8 shared by the law-citation library: char-index positions (one Unicode
// scalar value counts one), Japanese spacing, position-key splitting and width conversion.
// Ill-formed bytes count as one char each, so every function is total over bytes. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu {

// True when the text holds no byte other than NUL (the empty text included). The byte form
// tests a promulgation reading's status list: no status code is 0, so blank means clean.
bool is_blank_text(std::string_view s);
bool is_blank_text(std::span<const uint8_t> bytes);

namespace bexo_str_util {

uint64_t char_count(std::string_view s);
// The rest of the text from char i (the whole text for 0, empty past the end).
std::string_view char_ptr_at(std::string_view s, uint64_t i);
uint64_t byte_offset_of_char(std::string_view s, uint64_t i);
// Index of the char that starts at byte b; -1 when b is not such a start (the length included).
int32_t char_index_of_byte(std::string_view s, uint64_t b);
// Length of the sequence that `lead` starts; 0 for a byte that starts none.
uint8_t utf8_len(uint8_t lead);
std::vector<uint8_t> char_byte_lengths(std::string_view s);
std::vector<uint8_t> char_byte_lengths_between(std::string_view s, uint64_t start, uint64_t end);

std::string_view substring(std::string_view s, uint64_t from, uint64_t to);
std::string substring_string(std::string_view s, uint64_t from, uint64_t to);
std::string substring_from(std::string_view s, uint64_t from);

// Spacing: U+0020, U+000A, U+000D and U+3000 (tab and form feed are not spacing).
bool is_space_code_point(char32_t c);
bool is_space_char(std::string_view s);
int32_t skip_spaces(std::string_view s, uint64_t i);
int32_t find_char_after_spaces(std::string_view s, uint64_t i, std::string_view c);

// Trimming removes tab, line feed, form feed, carriage return and space (not U+3000).
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Splits at a one-char separator; a negative limit keeps every piece, 0 drops trailing empty ones.
std::vector<std::string> split(std::string_view s, std::string_view sep, int32_t limit);

std::string hira_to_kata(std::string_view s);

struct ZenkakuChar {
  char32_t code_point;
  uint64_t last_index;  // i, or i + 1 when a following sound mark was combined
};
std::string to_zenkaku(std::string_view s);
ZenkakuChar to_zenkaku_char(std::string_view s, uint64_t i);

std::string to_hankaku(std::string_view s, bool with_hiragana);
void to_hankaku_char(char32_t c, std::string& out, bool with_hiragana);

}  // namespace bexo_str_util
}  // namespace tamsu
