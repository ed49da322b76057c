/*
 * Reads setting values from text and holds the process's current set of overrides. The parsers
 * return none for text that does not apply, which leaves the choice of a fallback to the caller.
 * The number parsers take the text as it is, while thread counts and switches are trimmed first.
 */
#include "toolkit/llm_llamacpp/env_values.hpp"

#include <limits>
#include <string>

#include "base/shared_value.hpp"
#include "base/unicode.hpp"

namespace toolkit::llm_llamacpp {
namespace {

// Never destroyed: a generation may still read it while the process ends.
base::SharedValue<Overrides>& current_overrides() {
  static auto* current = new base::SharedValue<Overrides>;
  return *current;
}

// The magnitude of an optionally signed run of digits, or none.
std::optional<uint64_t> magnitude(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked at each digit, so the next multiplication by 10 cannot overflow however long the
    // text is. The bound lies just above both 32-bit ranges, and the callers apply their exact
    // limits: 4294967296 passes here and is refused by parse_u32.
    if (value > (uint64_t{1} << 32)) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<uint32_t> parse_u32(std::string_view s) {
  // Only a plus is removed; a minus is left for magnitude to refuse as a non-digit.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto value = magnitude(s);
  if (!value || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto value = magnitude(s);
  if (!value) return std::nullopt;
  // Negated in 64 bits so that -2147483648, whose magnitude does not fit an int32_t, is still
  // accepted.
  int64_t signed_value = negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
  if (signed_value < std::numeric_limits<int32_t>::min() ||
      signed_value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(signed_value);
}

std::optional<int32_t> parse_thread_count(std::string_view s) {
  auto value = parse_i32(base::unicode::trim_white_space(s));
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::optional<bool> parse_switch(std::string_view s) {
  std::string v(base::unicode::trim_white_space(s));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return false;
  return std::nullopt;
}

// Replaces the whole set; to change one field, start from a copy returned by overrides().
void set_overrides(Overrides given) { current_overrides().set(std::move(given)); }

Overrides overrides() { return current_overrides().get(); }

}  // namespace toolkit::llm_llamacpp
