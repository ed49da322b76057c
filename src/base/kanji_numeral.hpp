// Kanji numerals as headings, references and list labels write them: their characters, and the
// one reader of their value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utf.hpp"

namespace base {

// The value of the kanji digits 一 to 九; 0 for any other character.
constexpr int kanji_digit_value(char32_t c) {
  switch (c) {
    case U'一':
      return 1;
    case U'二':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return 0;
  }
}

// The value of the kanji units 十, 百 and 千; 0 for any other character.
constexpr int kanji_unit_value(char32_t c) {
  switch (c) {
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    default:
      return 0;
  }
}

// Whether `c` writes a kanji zero: 〇 or 零.
constexpr bool is_kanji_zero(char32_t c) { return c == U'〇' || c == U'零'; }

// Whether `c` is a character of a kanji numeral: a digit, a zero or a unit (万 aside).
constexpr bool is_kanji_numeral(char32_t c) {
  return kanji_digit_value(c) > 0 || kanji_unit_value(c) > 0 || is_kanji_zero(c);
}

// The value of the kanji numeral that opens `s` at `i`, read over at most `most` characters; `i`
// moves past it. A unit takes the digits before it (one when there are none): 千二 is 1002,
// 二千三百 2300, 百五 105. Digits written one after another are places: 一〇 is 10, 二〇二三
// 2023. 万 multiplies what stands before it (one when nothing does). None when no numeral opens `s`
// at `i`, or when it runs past any number a text counts (10^15).
inline std::optional<uint64_t> read_kanji_numeral(std::string_view s, size_t& i, size_t most) {
  constexpr uint64_t kLargest = 1'000'000'000'000'000;
  uint64_t total = 0;
  uint64_t pending = 0;
  bool digit_last = false;
  size_t j = i;
  size_t read = 0;
  for (; j < s.size() && read < most; ++read) {
    size_t next = j;
    const char32_t c = utf::next(s, next);
    const int digit = kanji_digit_value(c);
    if (digit > 0 || is_kanji_zero(c)) {
      pending = (digit_last ? pending * 10 : 0) + static_cast<uint64_t>(digit);
      digit_last = true;
    } else if (const int unit = kanji_unit_value(c); unit > 0) {
      total += (pending == 0 ? 1 : pending) * static_cast<uint64_t>(unit);
      pending = 0;
      digit_last = false;
    } else if (c == U'万') {
      total = (total + pending == 0 ? 1 : total + pending) * 10000;
      pending = 0;
      digit_last = false;
    } else {
      break;
    }
    if (total > kLargest || pending > kLargest) return std::nullopt;
    j = next;
  }
  if (read == 0) return std::nullopt;
  i = j;
  return total + pending;
}

// The value of `s` when the whole of it is a kanji numeral (read_kanji_numeral), else none.
inline std::optional<uint64_t> kanji_numeral_value(std::string_view s) {
  size_t i = 0;
  const auto value = read_kanji_numeral(s, i, s.size());
  if (!value || i != s.size()) return std::nullopt;
  return value;
}

}  // namespace base
