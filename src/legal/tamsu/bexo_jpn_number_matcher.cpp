/*
 * Scans UTF-8 text from left to right, classifies each char and assembles numerals from the
 * classes. read_at chooses a reader by the first char; a numeral that starts with a digit goes to
 * read_digits, which starts over from the same byte in read_units or read_grouped once a unit
 * shows the notation. read_fraction may then extend the result, and next_pos tells the caller
 * where to go on. find_numbers and find_first_number count chars and bytes side by side, so both
 * positions stay in step; the parsing functions near the end build on find_first_number. Nothing
 * is kept between calls.
 */
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"

#include <limits>

#include "base/utf.hpp"

namespace tamsu::bexo_jpn_number_matcher {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

enum class Cls : uint8_t { Digit, Small, Large, Zero, Separator, Point, Other };
// Notation of a digit: what the style of a numeral is chosen by.
enum Notation : uint8_t { kAscii, kFullWidth, kKanji };

// Small units carry the power of 10 and large units the power of 10000; both index the unit tables
// below. The notation matters for digits only, so units keep the default.
struct CharClass {
  Cls cls = Cls::Other;
  uint8_t value = 0;  // digit value, or the exponent of a unit
  Notation notation = kAscii;
};

CharClass classify(char32_t c) {
  if (c >= '0' && c <= '9') return {Cls::Digit, static_cast<uint8_t>(c - '0'), kAscii};
  if (c >= 0xFF10 && c <= 0xFF19) return {Cls::Digit, static_cast<uint8_t>(c - 0xFF10), kFullWidth};
  switch (c) {
    case U'〇':
      return {Cls::Digit, 0, kKanji};
    case U'一':
      return {Cls::Digit, 1, kKanji};
    case U'二':
      return {Cls::Digit, 2, kKanji};
    case U'三':
      return {Cls::Digit, 3, kKanji};
    case U'四':
      return {Cls::Digit, 4, kKanji};
    case U'五':
      return {Cls::Digit, 5, kKanji};
    case U'六':
      return {Cls::Digit, 6, kKanji};
    case U'七':
      return {Cls::Digit, 7, kKanji};
    case U'八':
      return {Cls::Digit, 8, kKanji};
    case U'九':
      return {Cls::Digit, 9, kKanji};
    case U'十':
      return {Cls::Small, 1};
    case U'百':
      return {Cls::Small, 2};
    case U'千':
      return {Cls::Small, 3};
    case U'万':
      return {Cls::Large, 1};
    case U'億':
      return {Cls::Large, 2};
    case U'兆':
      return {Cls::Large, 3};
    case U'京':
      return {Cls::Large, 4};
    case U'零':
      return {Cls::Zero};
    case U',':
    case U'，':
      return {Cls::Separator};
    case U'.':
    case U'．':
      return {Cls::Point};
    default:
      return {};
  }
}

// Digits of one numeral stay in one family: ASCII and full-width mix, kanji does not.
enum class Family : uint8_t { None, Arabic, Kanji, Conflict };

// The first digit sets the family. '1２' is one numeral, whereas '1二' conflicts, and the reader
// stops before 二.
Family step(Family f, Notation n) {
  const Family digit = n == kKanji ? Family::Kanji : Family::Arabic;
  if (f == Family::None || f == digit) return digit;
  return Family::Conflict;
}

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

constexpr uint64_t kLargeUnit[5] = {1, 10'000, 100'000'000, 1'000'000'000'000,
                                    10'000'000'000'000'000};
constexpr uint64_t kSmallUnit[4] = {1, 10, 100, 1000};

struct Peek {
  char32_t c;
  size_t len;
};

// pos must lie inside s, since the byte there is read without a check. ASCII is answered without
// the decoder.
Peek peek(std::string_view s, size_t pos) {
  const unsigned char b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return {b, 1};
  size_t next = pos;
  const char32_t c = base::utf::next(s, next);
  return {c, next - pos};
}

// One numeral read from a start byte: where it ends and how it was written.
struct Read {
  uint64_t value = 0;
  JpnNumberStyle style = JpnNumberStyle::Hankaku;
  size_t end = 0;      // byte after the numeral
  uint64_t chars = 0;  // its length in chars
  Family family = Family::None;
};

JpnNumberStyle man_style(Notation n) {
  return n == kAscii       ? JpnNumberStyle::HankakuMan
         : n == kFullWidth ? JpnNumberStyle::ZenkakuMan
                           : JpnNumberStyle::KanjiDigitMan;
}

// Kanji numerals with small and large units ('千二百三十四', '1万2千').
std::optional<Read> read_units(std::string_view s, size_t start) {
  Read r;
  r.end = start;
  Family family = Family::None;
  bool prev_digit = false;
  bool has_small = false;
  int first_notation = -1;
  // One above the largest exponents, so the first unit is accepted. Later units must get smaller:
  // '十百' ends after 十, and 百 starts a numeral of its own.
  uint8_t last_small = 4, last_large = 5;
  uint64_t total = 0, group = 0;
  int pending = -1;  // digit waiting for its unit
  uint64_t chars = 0;
  for (size_t pos = start; pos < s.size();) {
    const Peek p = peek(s, pos);
    const CharClass k = classify(p.c);
    // A zero digit ends this reading, and so does a second digit without a unit between: '十二三'
    // gives 12, then 3.
    if (k.cls == Cls::Digit && k.value != 0) {
      const Family next = step(family, k.notation);
      if (prev_digit || next == Family::Conflict) break;
      family = next;
      pending = k.value;
      prev_digit = true;
      if (first_notation < 0) first_notation = k.notation;
    } else if (k.cls == Cls::Small) {
      if (k.value >= last_small) break;
      last_small = k.value;
      has_small = true;
      // A unit without a digit counts as one: '千二百' adds 1000 and then 2 * 100.
      group += (pending >= 0 ? static_cast<uint64_t>(pending) : 1) * kSmallUnit[k.value];
      pending = -1;
      prev_digit = false;
    } else if (k.cls == Cls::Large) {
      if (k.value >= last_large) break;
      group += pending >= 0 ? static_cast<uint64_t>(pending) : 0;
      total = sat_add(total, sat_mul(group, kLargeUnit[k.value]));
      group = 0;
      pending = -1;
      last_large = k.value;
      // Small units may start again below a large one: '3千万2千' needs this to accept its second 千
      // and gives 30000000 + 2000 = 30002000.
      last_small = 4;
      prev_digit = false;
    } else {
      break;
    }
    pos += p.len;
    ++chars;
    r.end = pos;
  }
  if (chars == 0) return std::nullopt;
  r.value = sat_add(total, group + (pending >= 0 ? static_cast<uint64_t>(pending) : 0));
  r.chars = chars;
  r.family = family;
  // The first digit decides the style. With units alone, as in '十', first_notation stays -1 and
  // the style is Kansuji.
  if (first_notation == kAscii) {
    r.style = has_small ? JpnNumberStyle::HankakuSen : JpnNumberStyle::HankakuMan;
  } else if (first_notation == kFullWidth) {
    r.style = has_small ? JpnNumberStyle::ZenkakuSen : JpnNumberStyle::ZenkakuMan;
  } else {
    r.style = JpnNumberStyle::Kansuji;
  }
  return r;
}

// Digits with large units ('1億2345万6789').
std::optional<Read> read_grouped(std::string_view s, size_t start, Notation first) {
  Read r;
  Family family = Family::None;
  // short_groups stays true while no group has more than one digit, the form that read_units can
  // read again from the start.
  bool separator_pending = false, short_groups = true;
  int group_digits = 0;
  uint8_t last_large = 5;
  uint64_t total = 0, group = 0, chars = 0, end_chars = 0;
  size_t end = start;
  for (size_t pos = start; pos < s.size();) {
    const Peek p = peek(s, pos);
    const CharClass k = classify(p.c);
    if (k.cls == Cls::Digit) {
      const Family next = step(family, k.notation);
      // At most four digits form a group, so group stays below 10000 and only 京 can overflow:
      // '1844京' fits in 64 bits, '1845京' saturates.
      if (next == Family::Conflict || group_digits == 4) break;
      family = next;
      group = group * 10 + k.value;
      if (++group_digits > 1) short_groups = false;
      separator_pending = false;
    } else if (k.cls == Cls::Large) {
      if (separator_pending || k.value >= last_large) break;
      total = sat_add(total, sat_mul(group, kLargeUnit[k.value]));
      group = 0;
      group_digits = 0;
      last_large = k.value;
    } else if (k.cls == Cls::Separator) {
      if (separator_pending) break;
      // A separator moves pos but not end, so it counts only if a digit follows; a trailing one
      // stays outside the numeral.
      separator_pending = true;
      pos += p.len;
      ++chars;
      continue;
    } else if (k.cls == Cls::Small && !separator_pending && short_groups) {
      return read_units(s, start);
    } else {
      break;
    }
    pos += p.len;
    end_chars = ++chars;
    end = pos;
  }
  r.value = sat_add(total, group);
  r.style = man_style(first);
  r.end = end;
  r.chars = end_chars;
  r.family = family;
  return r;
}

// A run of digits, with group separators ('1,234', '二〇二三').
std::optional<Read> read_digits(std::string_view s, size_t start, Notation first) {
  Read r;
  Family family = Family::None;
  bool separator_pending = false, has_separator = false;
  int digits = 0;
  uint64_t value = 0, chars = 0, end_chars = 0;
  size_t end = start;
  for (size_t pos = start; pos < s.size();) {
    const Peek p = peek(s, pos);
    const CharClass k = classify(p.c);
    if (k.cls == Cls::Digit) {
      const Family next = step(family, k.notation);
      // Eighteen digits stay below 10^18, so value cannot overflow; a nineteenth starts the next
      // numeral.
      if (next == Family::Conflict || digits == 18) break;
      family = next;
      ++digits;
      value = value * 10 + k.value;
      // Set only once a digit follows, so '12,' is read as plain 12 and ends before the separator.
      has_separator = has_separator || separator_pending;
      separator_pending = false;
      pos += p.len;
      end_chars = ++chars;
      end = pos;
    } else if (k.cls == Cls::Separator) {
      if (separator_pending) break;
      separator_pending = true;
      pos += p.len;
      ++chars;
    } else if (k.cls == Cls::Small && !separator_pending && digits <= 1) {
      // One digit at most, since read_units accepts no two digits in a row; the limit of four
      // below matches a group in read_grouped.
      return read_units(s, start);
    } else if (k.cls == Cls::Large && !separator_pending && digits <= 4) {
      return read_grouped(s, start, first);
    } else {
      break;
    }
  }
  static constexpr JpnNumberStyle kPlain[3] = {JpnNumberStyle::Hankaku, JpnNumberStyle::Zenkaku,
                                               JpnNumberStyle::KanjiDigit};
  r.value = value;
  // Each comma style directly follows its plain style in the enum, so adding 1 selects it; kPlain
  // is indexed in the order of Notation.
  r.style = static_cast<JpnNumberStyle>(static_cast<uint8_t>(kPlain[first]) + has_separator);
  r.end = end;
  r.chars = end_chars;
  r.family = family;
  return r;
}

// Digits after a decimal point that directly follows the numeral, in the numeral's family.
void read_fraction(std::string_view s, Read& r, JpnNumber& out) {
  if (r.end >= s.size()) return;
  const Peek point = peek(s, r.end);
  if (classify(point.c).cls != Cls::Point) return;
  std::string digits;
  Family family = r.family;
  size_t pos = r.end + point.len;
  while (pos < s.size()) {
    const Peek p = peek(s, pos);
    const CharClass k = classify(p.c);
    if (k.cls != Cls::Digit) break;
    family = step(family, k.notation);
    if (family == Family::Conflict) break;
    digits += static_cast<char>('0' + k.value);
    pos += p.len;
  }
  // A point without a digit of the same family behind it is not consumed: '1.' and '1.五' end at 1.
  if (digits.empty()) return;
  // Each digit is one char, so '3.14' grows from 1 char to 4. The count must be taken before
  // digits is moved.
  out.char_len += 1 + digits.size();
  out.byte_len = pos - out.byte_offset;
  r.end = pos;
  out.fraction = std::move(digits);
}

// The numeral that starts at byte pos, if any; `char_index` is the char index of pos.
std::optional<JpnNumber> read_at(std::string_view s, size_t pos, uint64_t char_index,
                                 bool read_fractions, size_t& next_pos) {
  const Peek p = peek(s, pos);
  const CharClass k = classify(p.c);
  std::optional<Read> r;
  if (k.cls == Cls::Zero) {
    next_pos = pos + p.len;
    return JpnNumber{std::nullopt, 0, char_index, pos, 1, p.len, std::nullopt};
  }
  if (k.cls == Cls::Digit) {
    r = read_digits(s, pos, k.notation);
  } else if (k.cls == Cls::Small) {
    r = read_units(s, pos);
  }
  // A large unit without a digit before it starts no numeral.
  if (!r) return std::nullopt;
  JpnNumber n{std::nullopt, r->value, char_index, pos, r->chars, r->end - pos, r->style};
  if (read_fractions) read_fraction(s, *r, n);
  next_pos = r->end;
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // begin == s.size() means that nothing but white space was seen so far; if that holds to the
  // last char, end is still 0 and the result is empty.
  size_t begin = s.size(), end = 0;
  for (size_t pos = 0; pos < s.size();) {
    const size_t before = pos;
    if (!is_white_space(base::utf::next(s, pos))) {
      if (begin == s.size()) begin = before;
      end = pos;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

}  // namespace

std::optional<std::vector<JpnNumber>> find_numbers(std::string_view text, bool read_fractions) {
  std::vector<JpnNumber> out;
  uint64_t char_index = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t next_pos = pos;
    if (auto n = read_at(text, pos, char_index, read_fractions, next_pos)) {
      // char_len includes the fraction, just as next_pos does, so both counters skip the same
      // text. A numeral spans at least one char, so the loop always advances.
      char_index += n->char_len;
      out.push_back(std::move(*n));
      pos = next_pos;
    } else {
      pos += peek(text, pos).len;
      ++char_index;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<JpnNumber> find_first_number(std::string_view text, bool read_fractions,
                                           bool only_at_start) {
  if (only_at_start) {
    if (text.empty()) return std::nullopt;
    size_t next_pos = 0;
    return read_at(text, 0, 0, read_fractions, next_pos);
  }
  uint64_t char_index = 0;
  for (size_t pos = 0; pos < text.size(); ++char_index) {
    size_t next_pos = pos;
    if (auto n = read_at(text, pos, char_index, read_fractions, next_pos)) return n;
    pos += peek(text, pos).len;
  }
  return std::nullopt;
}

std::optional<int64_t> parse_numeral_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const auto n = find_first_number(trimmed, false, true);
  // The numeral must fill the trimmed text: '12条' fails, and so does '1.5', because fractions are
  // not read here and the match ends at 1.
  if (!n || n->byte_len != trimmed.size() ||
      n->value >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
    return std::nullopt;
  }
  return static_cast<int64_t>(n->value);
}

std::optional<int32_t> to_i32(std::string_view text) {
  const auto v = parse_numeral_text(text);
  // Only the upper bound is tested, as the value comes from an unsigned number and is never
  // negative.
  if (!v || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

bool is_int32_numeral_text(std::string_view text) { return to_i32(text).has_value(); }

std::optional<JpnNumberStyle> classify_numeral_char(char32_t c) {
  const CharClass k = classify(c);
  // 十, 百 and 千 count as Kansuji; 万 and larger units, 零, separators and points yield no style.
  if (k.cls == Cls::Small) return JpnNumberStyle::Kansuji;
  if (k.cls != Cls::Digit) return std::nullopt;
  return k.notation == kAscii       ? JpnNumberStyle::Hankaku
         : k.notation == kFullWidth ? JpnNumberStyle::Zenkaku
                                    : JpnNumberStyle::KanjiDigit;
}

}  // namespace tamsu::bexo_jpn_number_matcher
