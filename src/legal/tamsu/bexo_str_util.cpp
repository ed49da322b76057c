/*
 * Provides text helpers that count in code points while the strings stay UTF-8 bytes. They step
 * through the text with base::utf::next, which moves a byte position past one char, so finding a
 * char index costs a walk from the start. Chars makes that walk once and keeps the code points
 * with their byte offsets for repeated access. Skipping, cutting and splitting build on these
 * steps, and the width conversions use tables and fixed distances between Unicode blocks. Returned
 * views point into the caller's text, which must outlive them.
 */
#include "legal/tamsu/bexo_str_util.hpp"

#include <algorithm>
#include <array>

#include "base/utf.hpp"
#include "legal/tamsu/chars.hpp"

namespace tamsu {

Chars::Chars(std::string_view s) : text(s) {
  cps.reserve(s.size());
  offsets.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    offsets.push_back(i);
    cps.push_back(base::utf::next(s, i));
  }
  // The extra last offset gives the final char an end, so offsets has one entry more than cps.
  offsets.push_back(s.size());
}

size_t Chars::skip_spacing(size_t i) const {
  while (i < cps.size() && bexo_str_util::is_space_code_point(cps[i])) ++i;
  return i;
}

// Blank here means empty or made of NUL bytes; a text of spaces is not blank.
bool is_blank_text(std::string_view s) { return s.find_first_not_of('\0') == s.npos; }

bool is_blank_text(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

namespace bexo_str_util {
namespace {

// Half-width forms of the katakana U+30A1 (ァ) to U+30F6 (ヶ).
constexpr std::array<const char*, 86> kKanaToHankaku = {
    "ｧ",  "ｱ",  "ｨ",  "ｲ",  "ｩ",  "ｳ",  "ｪ",  "ｴ", "ｫ",  "ｵ",  "ｶ",  "ｶﾞ", "ｷ",  "ｷﾞ", "ｸ",
    "ｸﾞ", "ｹ",  "ｹﾞ", "ｺ",  "ｺﾞ", "ｻ",  "ｻﾞ", "ｼ", "ｼﾞ", "ｽ",  "ｽﾞ", "ｾ",  "ｾﾞ", "ｿ",  "ｿﾞ",
    "ﾀ",  "ﾀﾞ", "ﾁ",  "ﾁﾞ", "ｯ",  "ﾂ",  "ﾂﾞ", "ﾃ", "ﾃﾞ", "ﾄ",  "ﾄﾞ", "ﾅ",  "ﾆ",  "ﾇ",  "ﾈ",
    "ﾉ",  "ﾊ",  "ﾊﾞ", "ﾊﾟ", "ﾋ",  "ﾋﾞ", "ﾋﾟ", "ﾌ", "ﾌﾞ", "ﾌﾟ", "ﾍ",  "ﾍﾞ", "ﾍﾟ", "ﾎ",  "ﾎﾞ",
    "ﾎﾟ", "ﾏ",  "ﾐ",  "ﾑ",  "ﾒ",  "ﾓ",  "ｬ",  "ﾔ", "ｭ",  "ﾕ",  "ｮ",  "ﾖ",  "ﾗ",  "ﾘ",  "ﾙ",
    "ﾚ",  "ﾛ",  "ﾜ",  "ﾜ",  "ｲ",  "ｴ",  "ｦ",  "ﾝ", "ｳﾞ", "ｶ",  "ｹ"};

// Full-width forms of the half-width katakana U+FF61 to U+FF9F.
constexpr std::u32string_view kHankakuToKana =
    U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホ"
    U"マミムメモヤユヨラリルレロワン\u309B\u309C";
// One entry for each code point from U+FF61 to U+FF9F, which keeps the index c - 0xFF61 in range.
static_assert(kHankakuToKana.size() == 63);

// Expects a char from 0x20 to 0x7E. Most move by a fixed distance, such as A from 0x41 to 0xFF21;
// the listed ones have typographic or wide forms elsewhere.
char32_t full_width_of_ascii(char32_t c) {
  switch (c) {
    case 0x20:
      return 0x3000;
    case 0x22:
      return 0x201D;
    case 0x27:
      return 0x2019;
    case 0x5C:
      return 0xFFE5;
    case 0x60:
      return 0x2018;
    case 0x7E:
      return 0xFFE3;
    default:
      return c + 0xFEE0;
  }
}

// The ASCII char whose full-width table entry is c, or 0.
char32_t ascii_of_full_width(char32_t c) {
  switch (c) {
    case 0x3000:
      return 0x20;
    case 0x201D:
      return 0x22;
    case 0x2019:
      return 0x27;
    case 0xFFE5:
      return 0x5C;
    case 0x2018:
      return 0x60;
    case 0xFFE3:
      return 0x7E;
    // These are the plain full-width forms of chars that the table maps elsewhere. They have no
    // entry, so they stay full-width.
    case 0xFF02:
    case 0xFF07:
    case 0xFF3C:
    case 0xFF40:
    case 0xFF5E:
      return 0;
    default:
      return c >= 0xFF01 && c <= 0xFF5E ? c - 0xFEE0 : 0;
  }
}

// Trimming can test single bytes because an ASCII byte never occurs inside a longer UTF-8
// sequence.
bool is_trim_byte(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

uint64_t char_count(std::string_view s) { return base::utf::count_code_points(s); }

// An index past the end gives the size of the text, so cutting there yields an empty view.
uint64_t byte_offset_of_char(std::string_view s, uint64_t i) {
  size_t b = 0;
  for (uint64_t n = 0; n < i && b < s.size(); ++n) base::utf::next(s, b);
  return b;
}

std::string_view char_ptr_at(std::string_view s, uint64_t i) {
  return s.substr(byte_offset_of_char(s, i));
}

// Gives -1 for an offset inside a char or at the end. In "あx" byte 3 is char 1, while byte 1 lies
// within あ.
int32_t char_index_of_byte(std::string_view s, uint64_t b) {
  size_t pos = 0;
  int32_t index = 0;
  while (pos < s.size() && pos < b) {
    base::utf::next(s, pos);
    ++index;
  }
  return pos == b && pos < s.size() ? index : -1;
}

// Returns 0 for bytes that cannot start a char: continuation bytes, 0xC0, 0xC1 and those above
// 0xF4.
uint8_t utf8_len(uint8_t lead) {
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::vector<uint8_t> char_byte_lengths(std::string_view s) {
  return char_byte_lengths_between(s, 0, s.size());
}

// Both bounds are byte offsets. A char that starts before the end is counted with its full length.
std::vector<uint8_t> char_byte_lengths_between(std::string_view s, uint64_t start, uint64_t end) {
  std::vector<uint8_t> out;
  const uint64_t stop = std::min<uint64_t>(end, s.size());
  size_t pos = start;
  while (pos < stop) {
    const size_t before = pos;
    base::utf::next(s, pos);
    out.push_back(static_cast<uint8_t>(pos - before));
  }
  return out;
}

// Takes the half-open char range and clamps it to the text. The second walk starts at the first
// bound, so it counts only to - from chars.
std::string_view substring(std::string_view s, uint64_t from, uint64_t to) {
  if (to <= from) return {};
  const size_t begin = byte_offset_of_char(s, from);
  if (begin >= s.size()) return {};
  std::string_view rest = s.substr(begin);
  return rest.substr(0, byte_offset_of_char(rest, to - from));
}

std::string substring_string(std::string_view s, uint64_t from, uint64_t to) {
  return std::string(substring(s, from, to));
}

std::string substring_from(std::string_view s, uint64_t from) {
  return std::string(char_ptr_at(s, from));
}

// Differs from the trimming set: U+3000 counts as a space here but tab and form feed do not, and
// trimming is the other way round.
bool is_space_code_point(char32_t c) { return c == ' ' || c == '\n' || c == '\r' || c == 0x3000; }

bool is_space_char(std::string_view s) {
  if (s.empty()) return false;
  size_t pos = 0;
  const char32_t c = base::utf::next(s, pos);
  return pos == s.size() && is_space_code_point(c);
}

// Returns a char index, not a byte offset, or -1 if only spaces remain. For "a  b" from 1 the
// result is 3.
int32_t skip_spaces(std::string_view s, uint64_t i) {
  size_t pos = byte_offset_of_char(s, i);
  for (uint64_t index = i; pos < s.size(); ++index) {
    if (!is_space_code_point(base::utf::next(s, pos))) return static_cast<int32_t>(index);
  }
  return -1;
}

// Compares one whole char, so a longer or empty c never matches.
int32_t find_char_after_spaces(std::string_view s, uint64_t i, std::string_view c) {
  const int32_t at = skip_spaces(s, i);
  if (at < 0) return -1;
  std::string_view rest = char_ptr_at(s, static_cast<uint64_t>(at));
  size_t len = 0;
  base::utf::next(rest, len);
  return rest.substr(0, len) == c ? at : -1;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_trim_byte(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_trim_byte(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// The separator must be a single char, since each char is compared by itself. Limit 0 drops empty
// pieces at the end and other values keep them: "1-" gives one piece or two. An empty text gives
// no pieces.
std::vector<std::string> split(std::string_view s, std::string_view sep, int32_t limit) {
  std::vector<std::string> pieces;
  if (s.empty()) return pieces;
  size_t piece_start = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t before = pos;
    base::utf::next(s, pos);
    if (s.substr(before, pos - before) == sep) {
      pieces.emplace_back(s.substr(piece_start, before - piece_start));
      piece_start = pos;
    }
  }
  pieces.emplace_back(s.substr(piece_start));
  if (limit == 0) {
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  }
  return pieces;
}

std::string hira_to_kata(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t before = pos;
    const char32_t c = base::utf::next(s, pos);
    // Hiragana and katakana lie 0x60 apart in the same order, so か U+304B becomes カ U+30AB. Other
    // chars are copied as bytes.
    if (c >= 0x3041 && c <= 0x3094) {
      base::utf::append(out, c + 0x60);
    } else {
      out.append(s.substr(before, pos - before));
    }
  }
  return out;
}

namespace {

// The full-width form of c; `used_next` tells whether the following char was a combined mark.
char32_t zenkaku_of(char32_t c, char32_t next, bool& used_next) {
  used_next = true;
  // A voiced kana directly follows its plain form, so ｶ with its mark becomes カ + 1, ガ. ウ has no
  // such neighbour and needs its own value.
  if (next == 0xFF9E && (c == 0xFF73 || (c >= 0xFF76 && c <= 0xFF84))) {
    return c == 0xFF73 ? char32_t{0x30F4} : kHankakuToKana[c - 0xFF61] + 1;
  }
  // The ハ row holds three forms per kana, hence the step of 3: ﾋ with the semi-voiced mark gives
  // 0x30D1 + 3, ピ.
  if (c >= 0xFF8A && c <= 0xFF8E && (next == 0xFF9E || next == 0xFF9F)) {
    return (next == 0xFF9E ? 0x30D0 : 0x30D1) + 3 * (c - 0xFF8A);
  }
  used_next = false;
  if (c >= 0x20 && c <= 0x7E) return full_width_of_ascii(c);
  if (c >= 0xFF61 && c <= 0xFF9F) return kHankakuToKana[c - 0xFF61];
  return c;
}

}  // namespace

// The returned index is that of the last char used, so it is i + 1 when a mark was merged.
ZenkakuChar to_zenkaku_char(std::string_view s, uint64_t i) {
  std::string_view rest = char_ptr_at(s, i);
  size_t pos = 0;
  const char32_t c = base::utf::next(rest, pos);
  const char32_t next = pos < rest.size() ? base::utf::next(rest, pos) : 0;
  bool used_next = false;
  const char32_t z = zenkaku_of(c, next, used_next);
  return {z, used_next ? i + 1 : i};
}

std::string to_zenkaku(std::string_view s) {
  const Chars chars(s);
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < chars.size(); ++i) {
    bool used_next = false;
    const char32_t z = zenkaku_of(chars.cps[i], chars.at(i + 1), used_next);
    if (z == chars.cps[i]) {
      out.append(
          chars.slice(i, i + 1));  // unchanged chars, ill-formed bytes included, stay as written
    } else {
      base::utf::append(out, z);
    }
    // The mark is already part of the char just written and must not be converted again.
    if (used_next) ++i;
  }
  return out;
}

// Appends to out because a voiced kana becomes two chars, a base and a mark. Hiragana share the
// katakana table, as both blocks have the same order.
void to_hankaku_char(char32_t c, std::string& out, bool with_hiragana) {
  if (c >= 0x30A1 && c <= 0x30F6) {
    out += kKanaToHankaku[c - 0x30A1];
  } else if (with_hiragana && c >= 0x3041 && c <= 0x3093) {
    out += kKanaToHankaku[c - 0x3041];
  } else if (const char32_t ascii = ascii_of_full_width(c); ascii != 0) {
    out += static_cast<char>(ascii);
  } else {
    // Chars without a half-width entry, such as the long vowel mark ー, are written unchanged.
    base::utf::append(out, c);
  }
}

std::string to_hankaku(std::string_view s, bool with_hiragana) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t before = pos;
    const char32_t c = base::utf::next(s, pos);
    // Decoding yields this code point for ill-formed bytes. A real U+FFFD in the text takes the
    // same path and is copied unchanged.
    if (c == 0xFFFD) {
      out.append(s.substr(before, pos - before));  // ill-formed bytes pass through as written
    } else {
      to_hankaku_char(c, out, with_hiragana);
    }
  }
  return out;
}

}  // namespace bexo_str_util
}  // namespace tamsu
