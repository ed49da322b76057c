// Unicode character properties, case mapping and normalisation over ICU, on UTF-8 text. The
// property tests and trims read an ill-formed byte as U+FFFD; the mappings pass ill-formed bytes
// through unchanged. Thread-safe. Character counts and cuts are in base/utf.hpp.
#pragma once

#include <string>
#include <string_view>

namespace base::unicode {

// The White_Space property (U+3000 included).
bool is_white_space(char32_t cp);
// The Alphabetic property.
bool is_alphabetic(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);

// `s` without the White_Space characters at its start, at its end, or at both.
std::string_view trim_start_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);
std::string_view trim_white_space(std::string_view s);

// The default full lower-case mapping of the whole text (root locale, final sigma included).
std::string to_lower(std::string_view s);
// The NFKC normal form (compatibility decomposition, then canonical composition).
std::string nfkc(std::string_view s);
// Whether nfkc(s) is `s` itself.
bool is_nfkc(std::string_view s);

}  // namespace base::unicode
