// Fixed patterns of the Word reader and the chunker, written in the dialect where \u{XXXX} is a
// code point, "$" anchors only the very end and \s is Unicode white space; compiled for PCRE2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/regex.hpp"

namespace ooxml_parser {

// Rewrites the pattern for PCRE2: \u{X} becomes \x{X} and an unescaped "$" outside a class
// becomes \z.
std::string to_pcre2(std::string_view pattern);

// Compiles a fixed pattern; one that does not compile is a build defect and stops with
// `failure`.
base::Regex compile_fixed(std::string_view pattern, const char* failure, uint32_t match_limit);

// A search that ends in an engine error (a backtracking limit) counts as no match.
inline bool matches(const base::Regex& re, std::string_view text) { return re.contains(text); }

}  // namespace ooxml_parser
