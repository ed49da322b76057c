/*
 * Merges indentations in two directions and parses the decimal numbers of the numbering and
 * indentation attributes. Both merges skip an empty argument first, so they do not turn a missing
 * base into a present but empty one. Both parsers strip their sign and leave digits and range to
 * parse_digits.
 */
#include "word/ooxml_resources/indentation.hpp"

#include <limits>

namespace ooxml_resources {

void lay_over(std::optional<Indentation>& base, const Indentation& top) {
  if (top.empty()) return;
  if (!base) {
    base = top;
    return;
  }
  if (top.start) base->start = top.start;
  if (top.start_chars) base->start_chars = top.start_chars;
  if (top.end) base->end = top.end;
  if (top.end_chars) base->end_chars = top.end_chars;
  // The special indent moves as one piece, so the kind from one source is not paired with numbers
  // from another.
  if (top.special) base->special = top.special;
}

void fill_missing(std::optional<Indentation>& base, const Indentation& older) {
  if (older.empty()) return;
  if (!base) {
    base = older;
    return;
  }
  if (!base->start) base->start = older.start;
  if (!base->start_chars) base->start_chars = older.start_chars;
  if (!base->end) base->end = older.end;
  if (!base->end_chars) base->end_chars = older.end_chars;
  if (!base->special) base->special = older.special;
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Digits only; nullopt when empty, not all digits or above `limit`.
std::optional<uint64_t> parse_digits(std::string_view s, uint64_t limit) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the input is.
    if (v > limit) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<int32_t> parse_i32_trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The negative side reaches one further: "-2147483648" parses, "2147483648" does not.
  const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  auto v = parse_digits(s, limit);
  if (!v) return std::nullopt;
  // Negated in 64 bits because the magnitude 2^31 does not fit in int32_t.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(*v)) : static_cast<int32_t>(*v);
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  // White space is not trimmed here and a minus sign fails as a non-digit, so " 5" and "-0" both
  // give nullopt.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto v = parse_digits(s, std::numeric_limits<uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

}  // namespace ooxml_resources
