/*
 * Builds quoted text by walking the input once and appending each character either as it stands or
 * escaped. In kControl mode the walk goes byte by byte and copies bytes from 0x80 up unchanged. In
 * the other modes such a byte starts a code point that is decoded whole and judged by its Unicode
 * category, while ASCII still goes through the byte switch. Lists quote their items in kControl
 * mode.
 */
#include "base/debug_text.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "base/utf.hpp"

namespace base {

namespace {

void append_code(std::string& out, char32_t c) {
  char buf[16];
  // The longest result, eight hex digits with the frame and the terminator, takes 13 of the 16
  // bytes.
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

bool escaped(char32_t c, DebugEscapes escapes) {
  if (c == U' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return escapes == DebugEscapes::kUnprintableAndMarks;
    default:
      return false;
  }
}

}  // namespace

std::string debug_quoted(std::string_view s, DebugEscapes escapes) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 && escapes != DebugEscapes::kControl) {
      size_t start = i;
      char32_t cp = utf::next(s, i);
      if (escaped(cp, escapes)) {
        append_code(out, cp);
      } else {
        // utf::next has moved i past the code point, so this slice is its original bytes.
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    const char ch = s[i++];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // c is unsigned, so in kControl mode a byte such as 0xE3 is not taken for a negative
        // number below 0x20.
        if (c < 0x20 || c == 0x7F) {
          append_code(out, c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace base
