/*
 * Reads and writes list labels such as (イ), b. or xiv as ordinal numbers. parse_label handles the
 * brackets and leaves the glyph between them to the order's read_glyph, which stores value, width
 * and case in state_; render_label goes the other way through write_glyph. Kana orders look glyphs
 * up in tables by place, letters and numbers are computed from code points, and Roman numerals use
 * tables built once on first use. State from a parse counts only when the returned length is not
 * 0.
 */
#include "legal/tamsu/label_order.hpp"

#include <array>
#include <optional>

#include "base/utf.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace tamsu {
namespace {

constexpr std::u32string_view kIrohaFull =
    U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    U"スン";
// ヰ and ヱ have no half-width form and stand here in full width. Reading tries the full table
// first, so ヰ gives 25 with width 0.
constexpr std::u32string_view kIrohaHalf = U"ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳヰﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼヱﾋﾓｾｽﾝ";
constexpr std::u32string_view kGojuonFull =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヰヱ"
    U"ヲン";
// Places 45 and 46 hold ｲ and ｴ for want of half-width ヰ and ヱ. A lookup takes the first hit, so ｲ
// reads as 2 and ｴ as 4.
constexpr std::u32string_view kGojuonHalf = U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｲｴｦﾝ";
// One value indexes either width, so the tables must agree place by place. These checks catch a
// missing or extra kana, not a swapped pair.
static_assert(kIrohaFull.size() == 48 && kIrohaHalf.size() == 48);
static_assert(kGojuonFull.size() == 48 && kGojuonHalf.size() == 48);

// Roman rows (ones, tens, hundreds, thousands) in ASCII upper case; the other tables are made
// from these by mapping each letter.
constexpr std::array<std::array<std::string_view, 9>, 4> kRomanAscii = {{
    {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"},
    {"X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"},
    {"C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"},
    {"M", "MM", "MMM", "", "", "", "", "", ""},
}};

char32_t unicode_roman_letter(char c) {
  switch (c) {
    case 'I':
      return 0x2160;
    case 'V':
      return 0x2164;
    case 'X':
      return 0x2169;
    case 'L':
      return 0x216C;
    case 'C':
      return 0x216D;
    case 'D':
      return 0x216E;
    default:
      return 0x216F;  // M
  }
}

using RomanTable = std::array<std::array<std::u32string, 9>, 4>;

// width 0 full-width, 1 ASCII, 2 Unicode; letter_case 0 upper, 1 lower.
const RomanTable& roman_table(uint8_t width, uint8_t letter_case) {
  // Built once, on the first call, and shared from then on. Index is width * 2 + case: ASCII lower
  // case is table 3. Widths above 2 fall back to Unicode.
  static const std::array<RomanTable, 6> tables = [] {
    std::array<RomanTable, 6> out;
    for (int w = 0; w < 3; ++w) {
      for (int lc = 0; lc < 2; ++lc) {
        RomanTable& t = out[w * 2 + lc];
        for (int row = 0; row < 4; ++row) {
          for (int k = 0; k < 9; ++k) {
            std::u32string entry;
            // Unicode has single chars for 1 to 9, so 8 is the one char Ⅷ and 14 is the two chars
            // Ⅹ and Ⅳ.
            if (w == 2 && row == 0) {
              entry = char32_t(0x2160 + k);
            } else {
              for (char c : kRomanAscii[row][k]) {
                entry += w == 0   ? char32_t(c + 0xFEE0)
                         : w == 1 ? char32_t(c)
                                  : unicode_roman_letter(c);
              }
            }
            for (char32_t& c : entry) {
              if (lc == 1) c += w == 2 ? 0x10 : 0x20;
            }
            t[row][k] = entry;
          }
        }
      }
    }
    return out;
  }();
  return tables[std::min<uint8_t>(width, 2) * 2 + (letter_case == 1 ? 1 : 0)];
}

// Reads thousands, hundreds, tens and ones, each row at most once; returns the chars used.
size_t read_roman(std::u32string_view s, const RomanTable& table, uint64_t& value) {
  size_t pos = 0;
  value = 0;
  static constexpr uint64_t kScale[4] = {1, 10, 100, 1000};
  for (int row = 3; row >= 0; --row) {
    // Going down from 9 tries VIII before VII and IV before I, so a shorter entry cannot cut a
    // longer one off.
    for (int k = 8; k >= 0; --k) {
      const std::u32string& entry = table[row][k];
      // Each text starts with the empty string, so without the empty check the unused thousands
      // entries would match and add 9000.
      if (!entry.empty() && s.substr(pos).starts_with(entry)) {
        value += static_cast<uint64_t>(k + 1) * kScale[row];
        pos += entry.size();
        break;
      }
    }
  }
  return pos;
}

bool is_roman_start(char32_t c) {
  const char32_t ascii = c >= 0xFF21 && c <= 0xFF5A ? c - 0xFEE0 : c;
  switch (ascii) {
    case 'I':
    case 'V':
    case 'X':
    case 'L':
    case 'C':
    case 'D':
    case 'M':
    case 'i':
    case 'v':
    case 'x':
    case 'l':
    case 'c':
    case 'd':
    case 'm':
      return true;
    default:
      break;
  }
  const char32_t upper = c >= 0x2170 && c <= 0x217F ? c - 0x10 : c;
  // The single chars for 11 and 12, U+216A and U+216B, are left out: the tables spell these values
  // as Ⅹ followed by Ⅰ or Ⅱ.
  return (upper >= 0x2160 && upper <= 0x2169) || (upper >= 0x216C && upper <= 0x216F);
}

void append_decimal(std::string& out, uint64_t v) { out += std::to_string(v); }

// Ordinal of c in table (1-based) or 0.
uint64_t position_in(std::u32string_view table, char32_t c) {
  // Callers rely on 0 for not found, which is why ordinals start at 1.
  const size_t at = table.find(c);
  return at == table.npos ? 0 : at + 1;
}

}  // namespace

// The value is stored even when the result is false, here and in advance and retreat, so a caller
// who must stay in range has to restore it. The write_glyph methods print such a value as decimal
// digits.
bool LabelOrder::set_value(uint64_t v) {
  state_.value = v;
  return in_range(v);
}

bool LabelOrder::advance(uint64_t n) {
  state_.value += n;
  return in_range(state_.value);
}

bool LabelOrder::retreat(uint64_t n) {
  state_.value -= n;
  return in_range(state_.value);
}

// For (イ)第 at 0 the glyph is at 1 and the closer at 2, so the length is 1 + 2 - 0 = 3. An opening
// bracket without a closer fails, yet the glyph's value is already in the state by then.
uint64_t BexoAbstractOrder::parse_label(std::u32string_view text, uint64_t a) {
  reset();
  if (a >= text.size()) return 0;
  std::optional<LabelBracket> opening;
  switch (text[a]) {
    case U'(':
      opening = LabelBracket::Paren;
      break;
    case U'（':
      opening = LabelBracket::ZenkakuParen;
      break;
    case U'[':
      opening = LabelBracket::Square;
      break;
    case U'［':
      opening = LabelBracket::ZenkakuSquare;
      break;
    default:
      break;
  }
  const uint64_t glyph_start = opening ? a + 1 : a;
  if (glyph_start >= text.size()) return 0;
  const int64_t last = read_glyph(text, glyph_start);
  if (last < 0) return 0;
  const uint64_t g = static_cast<uint64_t>(last);
  if (g + 1 >= text.size()) {
    if (opening) return 0;
    state_.bracket = LabelBracket::Bare;
    return g + 1 - a;
  }
  const char32_t c = text[g + 1];
  if (opening) {
    // Any of these closers ends an opened label; the bracket form recorded is that of the opening
    // char, so (イ] is rendered as (イ).
    if (c != U')' && c != U'）' && c != U']' && c != U'］' && c != U'.' && c != U'．') return 0;
    state_.bracket = *opening;
    return g + 2 - a;
  }
  switch (c) {
    case U'.':
      state_.bracket = LabelBracket::Period;
      return g + 2 - a;
    case U'．':
      state_.bracket = LabelBracket::ZenkakuPeriod;
      return g + 2 - a;
    case U')':
      state_.bracket = LabelBracket::CloseParen;
      return g + 2 - a;
    case U'）':
      state_.bracket = LabelBracket::ZenkakuCloseParen;
      return g + 2 - a;
    // The next char is neither checked nor counted: イ第 gives the bare label イ of length 1.
    default:
      state_.bracket = LabelBracket::Bare;
      return g + 1 - a;
  }
}

std::string BexoAbstractOrder::render_label() const {
  static constexpr std::string_view kOpen[9] = {"(", "（", "", "", "[", "［", "", "", ""};
  static constexpr std::string_view kClose[9] = {")", "）", ")", "）", "]", "］", ".", "．", ""};
  // Both tables are indexed by the numeric value of LabelBracket, so reordering its enumerators
  // would change the brackets written.
  const auto b = static_cast<uint8_t>(state_.bracket);
  std::string out;
  if (b < 9) out += kOpen[b];
  write_glyph(out);
  if (b < 9) out += kClose[b];
  return out;
}

void BexoOrderIrohaKata::reset() { state_ = {0, LabelBracket::Paren, 0, 0}; }

void BexoOrderIrohaKata::write_glyph(std::string& out) const {
  // The range check must come first, since value - 1 indexes the table.
  if (!in_range(state_.value)) return append_decimal(out, state_.value);
  base::utf::append(out, (state_.width == 1 ? kIrohaHalf : kIrohaFull)[state_.value - 1]);
}

int64_t BexoOrderIrohaKata::read_glyph(std::u32string_view text, uint64_t i) {
  const char32_t c = text[i];
  uint64_t v = position_in(kIrohaFull, c);
  uint8_t width = 0;
  if (v == 0) {
    v = position_in(kIrohaHalf, c);
    width = 1;
  }
  if (v == 0) return -1;
  state_.value = v;
  state_.width = width;
  return static_cast<int64_t>(i);
}

void BexoOrderGojuonKata::reset() { state_ = {0, LabelBracket::Paren, 0, 0}; }

void BexoOrderGojuonKata::write_glyph(std::string& out) const {
  if (!in_range(state_.value)) return append_decimal(out, state_.value);
  base::utf::append(out, (state_.width == 1 ? kGojuonHalf : kGojuonFull)[state_.value - 1]);
}

int64_t BexoOrderGojuonKata::read_glyph(std::u32string_view text, uint64_t i) {
  const char32_t c = text[i];
  uint64_t v = position_in(kGojuonFull, c);
  uint8_t width = 0;
  if (v == 0) {
    v = position_in(kGojuonHalf, c);
    width = 1;
  }
  if (v == 0) return -1;
  state_.value = v;
  state_.width = width;
  return static_cast<int64_t>(i);
}

void BexoOrderAlphabet::reset() { state_ = {0, LabelBracket::Paren, 1, 0}; }

void BexoOrderAlphabet::write_glyph(std::string& out) const {
  if (!in_range(state_.value)) return append_decimal(out, state_.value);
  // Value 3 in lower case is 'a' + 3 - 1 = 'c'; full width adds FEE0, giving U+FF43.
  const char ascii = static_cast<char>((state_.letter_case == 1 ? 'a' : 'A') + state_.value - 1);
  if (state_.width == 1) {
    out += ascii;
  } else {
    base::utf::append(out, char32_t(ascii) + 0xFEE0);
  }
}

int64_t BexoOrderAlphabet::read_glyph(std::u32string_view text, uint64_t i) {
  char32_t c = text[i];
  uint8_t width = 1;
  // The range also covers the full-width signs between Z and a; they fold to ASCII signs and are
  // refused below.
  if (c >= 0xFF21 && c <= 0xFF5A) {
    c -= 0xFEE0;
    width = 0;
  }
  if (c >= 'A' && c <= 'Z') {
    state_.value = c - 'A' + 1;
    state_.letter_case = 0;
  } else if (c >= 'a' && c <= 'z') {
    state_.value = c - 'a' + 1;
    state_.letter_case = 1;
  } else {
    return -1;
  }
  state_.width = width;
  return static_cast<int64_t>(i);
}

void BexoOrderRoman::reset() { state_ = {0, LabelBracket::Bare, 1, 0}; }

void BexoOrderRoman::write_glyph(std::string& out) const {
  if (!in_range(state_.value)) return append_decimal(out, state_.value);
  write_roman(out, state_.value, state_.width, state_.letter_case);
}

int64_t BexoOrderRoman::read_glyph(std::u32string_view text, uint64_t i) {
  const char32_t first = text[i];
  if (!is_roman_start(first)) return -1;
  uint64_t value = 0;
  size_t used = 0;
  if (first >= 0x2160) {
    const uint8_t lc = first >= 0x2170 ? 1 : 0;
    // Twelve chars hold the longest Unicode numeral, 3888: three for the thousands, four each for
    // hundreds and tens, and Ⅷ. The case of the first char picks the table for the whole numeral,
    // so Ⅹⅳ reads as 10.
    used = read_roman(text.substr(i, 12), roman_table(2, lc), value);
    state_.width = 2;
    state_.letter_case = lc;
  } else {
    // Width and case may change inside the numeral: read it folded to ASCII upper case.
    std::u32string folded;
    // Fifteen letters hold the longest numeral, MMMDCCCLXXXVIII, and the limit keeps the copy
    // small in long texts. Folding maps one char to one, so the count of chars used fits the
    // original text.
    for (char32_t c : text.substr(i, 15)) {
      if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
      if (c >= 'a' && c <= 'z') c -= 0x20;
      folded += c;
    }
    used = read_roman(folded, roman_table(1, 0), value);
    const bool full_width = first >= 0xFF01;
    const char32_t ascii = full_width ? first - 0xFEE0 : first;
    state_.width = full_width ? 0 : 1;
    state_.letter_case = ascii >= 'a' ? 1 : 0;
  }
  if (value == 0) return -1;
  state_.value = value;
  // A value above 0 means at least one char was used, so the result is never before i.
  return static_cast<int64_t>(i + used - 1);
}

void YovaTiruOrderNumber::reset() { state_ = {0, LabelBracket::Bare, 0, 0}; }

// Writes the glyph alone, without the brackets that render_label adds.
std::string YovaTiruOrderNumber::render() const {
  std::string out;
  write_glyph(out);
  return out;
}

void YovaTiruOrderNumber::write_glyph(std::string& out) const {
  if (!in_range(state_.value)) return append_decimal(out, state_.value);
  base::utf::append(out, state_.value <= 9 ? char32_t(0xFF10 + state_.value)
                                           : char32_t(0xE4C6 + state_.value - 10));
}

int64_t YovaTiruOrderNumber::read_glyph(std::u32string_view text, uint64_t i) {
  const char32_t c = text[i];
  // Values 1 to 9 are full-width digits and 10 to 99 single private-use chars from U+E4C6 on, so
  // 12 is U+E4C8. One char is one label: １２ in two digits reads as 1, and a full-width 0 is
  // refused.
  if (c >= 0xFF11 && c <= 0xFF19) {
    state_.value = c - 0xFF10;
  } else if (c >= 0xE4C6 && c <= 0xE51F) {
    state_.value = c - 0xE4C6 + 10;
  } else {
    return -1;
  }
  return static_cast<int64_t>(i);
}

// Maps each decimal digit to its row: 14 takes X from the tens and IV from the ones, and a 0
// writes nothing. Values must lie in 1 to 3999, as the thousands row ends at 3 and higher places
// are skipped.
void write_roman(std::string& out, uint64_t value, uint8_t width, uint8_t letter_case) {
  const RomanTable& table = roman_table(width, letter_case);
  const std::string digits = std::to_string(value);
  for (size_t i = 0; i < digits.size(); ++i) {
    const int d = digits[i] - '0';
    const size_t row = digits.size() - 1 - i;
    if (d != 0 && row < 4) {
      for (char32_t c : table[row][d - 1]) base::utf::append(out, c);
    }
  }
}

}  // namespace tamsu
