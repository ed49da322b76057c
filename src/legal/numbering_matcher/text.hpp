// Small UTF-8 text helpers shared by the matcher's modules.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/unicode.hpp"
#include "base/utf.hpp"

namespace numbering_matcher::text {

// Unicode White_Space, U+3000 included.
inline bool is_space(char32_t cp) { return base::unicode::is_white_space(cp); }
inline std::string_view trim_space(std::string_view s) {
  return base::unicode::trim_white_space(s);
}
inline bool is_blank(std::string_view s) { return trim_space(s).empty(); }

inline bool ends_with_at(std::string_view s, size_t p, std::string_view suffix) {
  return p <= s.size() && s.substr(0, p).ends_with(suffix);
}

using base::utf::previous;

}  // namespace numbering_matcher::text
