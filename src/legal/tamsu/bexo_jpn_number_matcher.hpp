// Reads the numerals of a Japanese text: ASCII, full-width and kanji digits, kanji numerals with
// units ('第十二条', '2億3千万'), with their positions in chars and bytes and the style written.
// Values that exceed 64 bits (only through 京) saturate at 2^64 - 1. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu {

enum class JpnNumberStyle : uint8_t {
  Hankaku = 0,
  HankakuComma = 1,
  HankakuMan = 2,
  HankakuSen = 3,
  Zenkaku = 4,
  ZenkakuComma = 5,
  ZenkakuMan = 6,
  ZenkakuSen = 7,
  Kansuji = 8,
  KanjiDigit = 9,
  KanjiDigitComma = 10,
  KanjiDigitMan = 11,
  KanjiDigitSen = 12,
};

struct JpnNumber {
  std::optional<std::string> fraction;  // digits after the decimal point, as ASCII digits
  uint64_t value = 0;
  uint64_t char_index = 0;
  uint64_t byte_offset = 0;
  uint64_t char_len = 0;  // decimal point and fraction included
  uint64_t byte_len = 0;
  std::optional<JpnNumberStyle> style;  // absent only for 零

  bool operator==(const JpnNumber&) const = default;
};

namespace bexo_jpn_number_matcher {

// Every numeral of the text in text order; absent when there is none.
std::optional<std::vector<JpnNumber>> find_numbers(std::string_view text, bool read_fractions);
std::optional<JpnNumber> find_first_number(std::string_view text, bool read_fractions,
                                           bool only_at_start);
// The value when the whole text (trimmed of white space) is one numeral below 2^63.
std::optional<int64_t> parse_numeral_text(std::string_view text);
// The same, for values below 2^31.
std::optional<int32_t> to_i32(std::string_view text);
bool is_int32_numeral_text(std::string_view text);
std::optional<JpnNumberStyle> classify_numeral_char(char32_t c);

}  // namespace bexo_jpn_number_matcher
}  // namespace tamsu
