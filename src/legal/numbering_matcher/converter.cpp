/*
 * Reads numerals and list labels as int32 values and writes numbers back as text. parse_number
 * tests the whole text for one notation and hands it to the matching reader, with the signed ASCII
 * decimal as the last resort. label_to_ordinal builds on it and goes on to roman numerals, Latin
 * letters and the two katakana orders, so the order of attempts settles labels that fit several
 * families. Unreadable input comes back as nullopt.
 */
#include "legal/numbering_matcher/converter.hpp"

#include <array>
#include <limits>

#include "base/kanji_numeral.hpp"
#include "base/utf.hpp"
#include "legal/numbering_matcher/text.hpp"

namespace numbering_matcher::converter {
namespace {

// A character's index plus one is its ordinal. This order has ヰ and ヱ but no ン.
constexpr std::u32string_view kIroha =
    U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    U"ス";
constexpr std::u32string_view kGojuon =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン";
constexpr std::array<std::string_view, 10> kKanjiDigits = {"",   "一", "二", "三", "四",
                                                           "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 4> kKanjiUnits = {"", "十", "百", "千"};
constexpr std::array<std::string_view, 20> kRomanLabels = {
    "i",  "ii",  "iii",  "iv",  "v",  "vi",  "vii",  "viii",  "ix",  "x",
    "xi", "xii", "xiii", "xiv", "xv", "xvi", "xvii", "xviii", "xix", "xx"};

using base::kanji_digit_value;
using base::kanji_unit_value;

bool is_zenkaku_digit(char32_t cp) { return cp >= 0xFF10 && cp <= 0xFF19; }

// "^[\x{FF11}-\x{FF19}][\x{FF10}-\x{FF19}]*$"
bool is_zenkaku_number(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  const char32_t first = base::utf::next(text, i);
  // A leading zero is refused here, so parse_number passes "０１" on to parse_decimal, which fails
  // on the non-ASCII bytes. The ASCII "01" still reads as 1.
  if (!is_zenkaku_digit(first) || first == 0xFF10) return false;
  while (i < text.size()) {
    if (!is_zenkaku_digit(base::utf::next(text, i))) return false;
  }
  return true;
}

// "^[一二三四五六七八九十百千]+$"
bool is_kanji_number(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = base::utf::next(text, i);
    // A digit worth zero fails this test too, so "一〇" is no kanji number here although
    // kanji_to_number reads it as 10.
    if (kanji_digit_value(cp) == 0 && kanji_unit_value(cp) == 0) return false;
  }
  return true;
}

std::optional<int32_t> order_position(std::string_view text, std::u32string_view order) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  const char32_t cp = base::utf::next(text, i);
  // The first character must use up the whole text: "イロ" stops at byte 3 of 6 and gives nullopt.
  if (i != text.size()) return std::nullopt;
  const size_t at = order.find(cp);
  if (at == std::u32string_view::npos) return std::nullopt;
  return static_cast<int32_t>(at + 1);
}

// Only `a` is folded, so `lower` must already be in lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<int32_t> parse_decimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Catches both the empty text and a sign with no digits.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps the int64 from overflowing however long the text is. The
    // bound is one above the int32 maximum so that "-2147483648" gets through; the check after the
    // sign is applied then refuses the same digits without a minus.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> parse_number(std::string_view text) {
  // One trailing "." closes a label ("1." is 1); a dot inside ("1.2") joins several numbers,
  // which no single value stands for: removing it would read 1.2 as 12.
  if (text.ends_with(".")) text.remove_suffix(1);
  // Only one dot was dropped, so "1.." still holds one and fails here.
  if (text.find('.') != std::string_view::npos) return std::nullopt;
  if (is_zenkaku_number(text)) return zenkaku_to_number(text);
  if (is_kanji_number(text)) return kanji_to_number(text);
  return parse_decimal(text);
}

// Does not validate: whatever is neither full-width nor kanji, such as "" or "０３", counts as
// kHankakuNum.
NumType num_type_of(std::string_view text) {
  if (is_zenkaku_number(text)) return NumType::kZenkakuNum;
  if (is_kanji_number(text)) return NumType::kKanji;
  return NumType::kHankakuNum;
}

std::optional<NumType> first_number_style(std::string_view text) {
  constexpr std::string_view kDai = "第";
  // A 第 with no numeral right behind it is passed over and the search moves on to the next one.
  for (size_t p = text.find(kDai); p != std::string_view::npos; p = text.find(kDai, p + 1)) {
    const size_t from = p + kDai.size();
    size_t q = from;
    while (q < text.size()) {
      size_t next = q;
      const char32_t cp = base::utf::next(text, next);
      const bool numeral =
          (cp >= '0' && cp <= '9') || (cp >= 0xFF10 && cp <= 0xFF19) ||
          std::u32string_view(U"一二三四五六七八九十百千").find(cp) != std::u32string_view::npos;
      if (!numeral) break;
      q = next;
    }
    // The run may mix notations. "1２" fits neither the full-width nor the kanji test and so comes
    // out as kHankakuNum.
    if (q > from) return num_type_of(text.substr(from, q - from));
  }
  return std::nullopt;
}

// Kanji style fails outside 0 to 9999; the digit styles take any int32. A minus sign stays ASCII
// in full-width style: -12 gives "-１２".
std::optional<std::string> format_number(int32_t n, NumType style) {
  if (style == NumType::kKanji) return to_kanji_number(n);
  std::string decimal = std::to_string(n);
  if (style == NumType::kHankakuNum) return decimal;
  std::string out;
  for (const char c : decimal) {
    if (c >= '0' && c <= '9') {
      base::utf::append(out, static_cast<char32_t>(0xFF10 + (c - '0')));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> to_kanji_number(int32_t n) {
  // As unsigned, a negative number becomes huge, so one comparison refuses both ends of the range.
  if (static_cast<uint32_t>(n) >= 10000) return std::nullopt;
  if (n == 0) return "零";
  std::string out;
  for (int position = 3; position >= 0; --position) {
    int unit = 1;
    for (int k = 0; k < position; ++k) unit *= 10;
    const int digit = (n / unit) % 10;
    if (digit == 0) continue;
    // A 1 is written only in the ones place; elsewhere the unit stands alone. For 2101 the parts
    // are 二千, 百 and 一, with the zero tens skipped.
    if (digit != 1 || position == 0) out.append(kKanjiDigits[static_cast<size_t>(digit)]);
    out.append(kKanjiUnits[static_cast<size_t>(position)]);
  }
  return out;
}

std::optional<int32_t> kanji_to_number(std::string_view text) {
  const auto value = base::kanji_numeral_value(text);
  // The same upper limit as in to_kanji_number, so what that writes can be read back.
  if (!value || *value >= 10000) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// Rewrites the digits as ASCII and leaves the 32-bit limit to parse_decimal. Unlike
// is_zenkaku_number, it accepts leading zeros.
std::optional<int32_t> zenkaku_to_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string ascii;
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = base::utf::next(text, i);
    if (!is_zenkaku_digit(cp)) return std::nullopt;
    ascii.push_back(static_cast<char>('0' + (cp - 0xFF10)));
  }
  return parse_decimal(ascii);
}

std::optional<int32_t> iroha_ordinal(std::string_view text) { return order_position(text, kIroha); }

std::optional<int32_t> gojuon_ordinal(std::string_view text) {
  return order_position(text, kGojuon);
}

std::optional<int32_t> roman_ordinal(std::string_view text) {
  for (size_t i = 0; i < kRomanLabels.size(); ++i) {
    if (equals_ignoring_ascii_case(text, kRomanLabels[i])) return static_cast<int32_t>(i + 1);
  }
  return std::nullopt;
}

std::optional<int32_t> label_to_ordinal(std::string_view text) {
  if (text::is_blank(text)) return std::nullopt;
  // The order of attempts matters. "i" is roman 1, not the ninth letter, while "c" is in no roman
  // label and becomes 3. Iroha goes before gojuon, so "ア" is 36 and not 1; of the gojuon
  // characters only "ン" is missing from iroha and reaches the last step.
  if (auto n = parse_number(text)) return n;
  if (auto n = roman_ordinal(text)) return n;
  if (text.size() == 1) {
    const char c = text[0];
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
  }
  if (auto n = iroha_ordinal(text)) return n;
  return gojuon_ordinal(text);
}

std::optional<std::vector<int32_t>> parse_dotted_number(std::string_view text) {
  std::vector<int32_t> values;
  size_t begin = 0;
  while (true) {
    const size_t dot = text.find('.', begin);
    // After a trailing dot this piece is empty, so "1." fails here although parse_number accepts
    // it. Each piece may carry its own sign: "-1.2" gives -1 and 2.
    const auto value = parse_decimal(
        text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (dot == std::string_view::npos) return values;
    begin = dot + 1;
  }
}

}  // namespace numbering_matcher::converter
