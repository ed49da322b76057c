// Small UTF-8 text helpers shared by the matcher's modules.
#pragma once

#include <cstddef>
#include <string_view>

namespace numbering_matcher::text {

// Unicode White_Space, U+3000 included.
bool is_space(char32_t cp);
std::string_view trim_space(std::string_view s);
bool is_blank(std::string_view s);

inline bool ends_with_at(std::string_view s, size_t p, std::string_view suffix) {
  return p <= s.size() && s.substr(0, p).ends_with(suffix);
}

// The code point that ends at byte `p` (a character boundary, p > 0); `start` receives its first
// byte.
char32_t previous(std::string_view s, size_t p, size_t& start);

}  // namespace numbering_matcher::text
