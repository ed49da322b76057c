/*
 * Takes the shortest digits from to_chars in scientific form and places the decimal point itself,
 * so the choice between plain and exponent form follows the rules here and not those of the
 * library.
 */
#include "toolkit/core/f32_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace toolkit::core {

std::string f32_json(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[32];
  // With no precision given, to_chars writes the fewest digits that read back to the same float.
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  // buf holds [-]d[.ddd]e±xx: split it into the significant digits and the decimal exponent.
  std::string_view text(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (text.front() == '-') {
    out = "-";
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi takes the sign and the leading zero: "+01" gives 1 and "-07" gives -7.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // 10^(point-1) <= |value| < 10^point
  // For 10.0f the digits are "1" and point is 2, so one zero is added: "10.0".
  const int zeros = point - length;
  if (zeros >= 0 && point <= 13) {
    out += digits + std::string(static_cast<size_t>(zeros), '0') + ".0";
  } else if (point > 0 && point <= 13) {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  } else if (point > -6 && point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

}  // namespace toolkit::core
