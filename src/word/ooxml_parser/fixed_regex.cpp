/*
 * Translates the header's pattern dialect in one pass that tracks only escapes and character
 * classes, then compiles the result. A pattern that fails to compile aborts the process.
 */
#include "word/ooxml_parser/fixed_regex.hpp"

#include <cstdio>
#include <cstdlib>

namespace ooxml_parser {

std::string to_pcre2(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'u' && i + 2 < p.size() && p[i + 2] == '{') {
        out += "\\x";
      } else {
        out += c;
        out += p[i + 1];
      }
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
    } else if (c == '[') {
      in_class = true;
      out += c;
      // A "]" right after "[" or "[^" is a member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
    } else if (c == '$') {
      out += "\\z";
    } else {
      out += c;
    }
  }
  return out;
}

base::Regex compile_fixed(std::string_view pattern, const char* failure, uint32_t match_limit) {
  auto re = base::Regex::compile(to_pcre2(pattern), base::RegexOptions{.match_limit = match_limit});
  if (!re) {
    std::fprintf(stderr, "%s: %s\n", failure, re.error().c_str());
    std::abort();
  }
  return std::move(re).value();
}

}  // namespace ooxml_parser
