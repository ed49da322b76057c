/*
 * Replaces the numerals that find_numbers reports in a text and copies the bytes between them as
 * they are. format_numbers walks the matches in text order and hands each to write_number, which
 * picks a digit family and a layout: plain, with commas, grouped by large units, a single digit
 * with 百 or 千, or full kanji numerals. The fraction follows the integer part, digit by digit, in
 * the same family. The writers append to the caller's string and share no state.
 */
#include "legal/tamsu/bexo_jpn_number_format.hpp"

#include <string>

namespace tamsu::bexo_jpn_number_format {
namespace {

constexpr uint64_t kTwoPow63 = uint64_t{1} << 63;

constexpr const char* kKanjiDigits[10] = {"〇", "一", "二", "三", "四",
                                          "五", "六", "七", "八", "九"};
constexpr const char* kFullWidthDigits[10] = {"０", "１", "２", "３", "４",
                                              "５", "６", "７", "８", "９"};
constexpr const char* kLargeUnits[12] = {"万", "億", "兆", "京", "垓", "禾",
                                         "穣", "溝", "澗", "正", "載", "極"};
constexpr const char* kSmallUnits[3] = {"十", "百", "千"};

enum Family { kAscii, kFullWidth, kKanji };

// Relies on the numeric order of JpnNumberStyle: 0 to 3 are ASCII, 4 to 7 full-width, the rest
// kanji. A style inserted in the middle would shift these bounds.
Family family_of(JpnNumberStyle style) {
  const auto v = static_cast<uint8_t>(style);
  return v <= 3 ? kAscii : v <= 7 ? kFullWidth : kKanji;
}

void put_digit(std::string& out, Family family, int d) {
  if (family == kAscii) {
    out += static_cast<char>('0' + d);
  } else {
    out += family == kFullWidth ? kFullWidthDigits[d] : kKanjiDigits[d];
  }
}

void put_digits(std::string& out, Family family, std::string_view ascii) {
  for (char c : ascii) put_digit(out, family, c - '0');
}

void write_plain(std::string& out, Family family, uint64_t value) {
  put_digits(out, family, std::to_string(value));
}

void write_comma(std::string& out, Family family, uint64_t value) {
  const std::string digits = std::to_string(value);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit when the digits left are a multiple of three: 1234567 gets
    // one with 6 and with 3 left, giving '1,234,567'. i > 0 keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += family == kAscii ? "," : "，";
    put_digit(out, family, digits[i] - '0');
  }
}

// Groups of four digits from the right, each followed by its large unit; zero groups left out.
void write_grouped(std::string& out, Family family, uint64_t value) {
  if (value == 0) {
    put_digit(out, family, 0);
    return;
  }
  // Five groups hold any uint64_t, which has at most 20 digits. Groups are not padded: 100000005
  // becomes '1億5'.
  uint64_t groups[5] = {};
  int count = 0;
  for (uint64_t v = value; v > 0; v /= 10000) groups[count++] = v % 10000;
  for (int g = count - 1; g >= 0; --g) {
    if (groups[g] == 0) continue;
    write_plain(out, family, groups[g]);
    if (g > 0) out += kLargeUnits[g - 1];
  }
}

// One non-zero digit followed by k zeros, k mod 4 in {2, 3}: '5千万'; anything else grouped.
void write_sen(std::string& out, Family family, uint64_t value) {
  const std::string digits = std::to_string(value);
  const size_t k = digits.size() - 1;
  const bool single = digits[0] != '0' && digits.find_first_not_of('0', 1) == std::string::npos;
  if (!single || (k % 4 != 2 && k % 4 != 3)) {
    write_grouped(out, family, value);
    return;
  }
  put_digit(out, family, digits[0] - '0');
  // For 50000000, k is 7: k % 4 = 3 selects 千 and k / 4 = 1 selects 万. The test above has ruled
  // out k % 4 = 0, whose index would lie before the array.
  out += kSmallUnits[k % 4 - 1];
  if (k / 4 >= 1) out += kLargeUnits[k / 4 - 1];
}

// Writes nothing for 0, so the caller handles that value.
void write_kansuji(std::string& out, uint64_t value) {
  uint64_t groups[5] = {};
  int count = 0;
  for (uint64_t v = value; v > 0; v /= 10000) groups[count++] = v % 10000;
  for (int g = count - 1; g >= 0; --g) {
    const uint64_t group = groups[g];
    if (group == 0) continue;
    const int digit[4] = {static_cast<int>(group / 1000), static_cast<int>(group / 100 % 10),
                          static_cast<int>(group / 10 % 10), static_cast<int>(group % 10)};
    for (int i = 0; i < 3; ++i) {
      if (digit[i] == 0) continue;
      // A 1 is left out before 十, 百 and 千 but written in the ones place: 1234 gives '千二百三十四',
      // 10000 gives '一万'.
      if (digit[i] != 1) out += kKanjiDigits[digit[i]];
      out += kSmallUnits[2 - i];
    }
    if (digit[3] != 0) out += kKanjiDigits[digit[3]];
    if (g > 0) out += kLargeUnits[g - 1];
  }
}

}  // namespace

void write_number(std::string& out, JpnNumberStyle style, uint64_t value, const JpnNumber& number) {
  const Family family = family_of(style);
  const bool has_fraction = number.fraction && !number.fraction->empty();
  switch (style) {
    case JpnNumberStyle::Hankaku:
    case JpnNumberStyle::Zenkaku:
    case JpnNumberStyle::KanjiDigit:
      write_plain(out, family, value);
      break;
    case JpnNumberStyle::HankakuComma:
    case JpnNumberStyle::ZenkakuComma:
    case JpnNumberStyle::KanjiDigitComma:
      write_comma(out, family, value);
      break;
    case JpnNumberStyle::HankakuMan:
    case JpnNumberStyle::ZenkakuMan:
    case JpnNumberStyle::KanjiDigitMan:
      write_grouped(out, family, value);
      break;
    case JpnNumberStyle::HankakuSen:
    case JpnNumberStyle::ZenkakuSen:
    case JpnNumberStyle::KanjiDigitSen:
      write_sen(out, family, value);
      break;
    case JpnNumberStyle::Kansuji:
      if (value == 0) {
        // 〇 is read back as a digit that can carry a fraction, while the matcher ends 零 at once
        // without one.
        out += has_fraction ? "〇" : "零";
      } else {
        write_kansuji(out, value);
      }
      break;
  }
  if (has_fraction) {
    out += family == kAscii ? "." : "．";
    put_digits(out, family, *number.fraction);
  }
}

std::string format_numbers(std::string_view text, JpnNumberStyle style) {
  const auto numbers = bexo_jpn_number_matcher::find_numbers(text, true);
  if (!numbers) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t pos = 0;
  for (const JpnNumber& n : *numbers) {
    out.append(text.substr(pos, n.byte_offset - pos));
    if (n.value >= kTwoPow63) {
      out.append(text.substr(n.byte_offset, n.byte_len));
    } else {
      write_number(out, style, n.value, n);
    }
    // byte_len includes the fraction, so copying resumes behind it and its digits are not written
    // twice.
    pos = n.byte_offset + n.byte_len;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tamsu::bexo_jpn_number_format
