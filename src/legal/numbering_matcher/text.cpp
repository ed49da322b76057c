/*
 * Trims and tests for white space in UTF-8 text by decoding whole code points, forward from the
 * front and backward from the end.
 */
#include "legal/numbering_matcher/text.hpp"

#include "base/utf.hpp"

namespace numbering_matcher::text {

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t i = begin;
    if (!is_space(base::utf::next(s, i))) break;
    begin = i;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = 0;
    if (!is_space(previous(s, end, start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_space(s).empty(); }

// `p` must be above 0. Steps back over at most three continuation bytes, then decodes forward; the
// result counts only if the decoding ends exactly at `p`.
char32_t previous(std::string_view s, size_t p, size_t& start) {
  size_t b = p - 1;
  while (b > 0 && p - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  size_t i = b;
  const char32_t cp = base::utf::next(s, i);
  if (i != p) {  // ill-formed: step back one byte only
    start = p - 1;
    return 0xFFFD;
  }
  start = b;
  return cp;
}

}  // namespace numbering_matcher::text
