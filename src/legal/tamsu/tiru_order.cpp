/*
 * Maps single private-use characters to ordinals and back by offset from the first character of
 * each range. The base class does the reading and rendering, and each order supplies its two
 * mappings plus the text for values that have no character. The two mappings of an order must stay
 * inverse to each other and agree with its in_range, or a label would not render as it was read.
 */
#include "legal/tamsu/tiru_order.hpp"

#include <string>

#include "base/utf.hpp"

namespace tamsu {
namespace {

// Ordinal of c in the consecutive range [first, first + count), or 0.
uint64_t in_run(char32_t c, char32_t first, uint64_t count) {
  // The lower bound is tested first, so the subtraction cannot wrap: U+E46A in the run from U+E468
  // gives 3.
  return c >= first && c < first + count ? c - first + 1 : 0;
}

// The gojuon characters after ワ (44) are not in ordinal order.
constexpr char32_t kGojuonTail[4] = {0xE6CB, 0xE6CC, 0xE6C8, 0xE6C9};

}  // namespace

uint64_t TiruCharOrder::parse_at(std::u32string_view text, uint64_t index) {
  if (index >= text.size()) return 0;
  const uint64_t v = ordinal_of(text[index]);
  if (v == 0) return 0;
  // Replaces the whole state, so no width or case set earlier survives a successful read.
  state_ = {v, LabelBracket::Paren, 1, 0};
  return 1;
}

std::string TiruCharOrder::render() const {
  // char_of relies on this check: the katakana order would index past its table at 49.
  if (!in_range(state_.value)) return render_outside();
  return base::utf::encode(char_of(state_.value));
}

char32_t YovaTiruOrderKakkoNumber::char_of(uint64_t v) const { return 0xE524 + v - 1; }
uint64_t YovaTiruOrderKakkoNumber::ordinal_of(char32_t c) const { return in_run(c, 0xE524, 99); }
std::string YovaTiruOrderKakkoNumber::render_outside() const {
  return "(" + std::to_string(state_.value) + ")";
}

char32_t YovaTiruOrderKakkoRoman::char_of(uint64_t v) const { return 0xE468 + v - 1; }
uint64_t YovaTiruOrderKakkoRoman::ordinal_of(char32_t c) const { return in_run(c, 0xE468, 20); }
std::string YovaTiruOrderKakkoRoman::render_outside() const {
  std::string out = "(";
  // write_roman covers 1 to 3999, so 21 becomes "(xxi)", while 0 and 4000 are written in digits.
  if (state_.value >= 1 && state_.value <= 3999) {
    write_roman(out, state_.value, 1, 1);
  } else {
    out += std::to_string(state_.value);
  }
  return out + ")";
}

char32_t YovaTiruOrderKakkoAlphabet::char_of(uint64_t v) const { return 0xE67D + v - 1; }
uint64_t YovaTiruOrderKakkoAlphabet::ordinal_of(char32_t c) const { return in_run(c, 0xE67D, 26); }
std::string YovaTiruOrderKakkoAlphabet::render_outside() const {
  return std::to_string(state_.value);
}

char32_t YovaTiruOrderKakkoGojuonKata::char_of(uint64_t v) const {
  // 44 gives U+E6C7, the end of the run; 45 takes the first table entry, U+E6CB.
  return v <= 44 ? char32_t(0xE69C + v - 1) : kGojuonTail[v - 45];
}
uint64_t YovaTiruOrderKakkoGojuonKata::ordinal_of(char32_t c) const {
  if (const uint64_t v = in_run(c, 0xE69C, 44)) return v;
  for (uint64_t k = 0; k < 4; ++k) {
    if (kGojuonTail[k] == c) return 45 + k;
  }
  return 0;
}
std::string YovaTiruOrderKakkoGojuonKata::render_outside() const {
  return std::to_string(state_.value);
}

}  // namespace tamsu
