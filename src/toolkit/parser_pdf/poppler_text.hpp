// The fallback extractor over poppler-cpp: a PDF's text, each page laid out as pdftotext lays
// it out by default, pages joined with form feeds. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace toolkit::parser_pdf {

// The extractor's short name, as the fallback's WARN line gives it.
inline constexpr std::string_view kFallbackName = "poppler";

// The text, or a description of why the document cannot be read. poppler's own error output goes
// to DEBUG log lines. May throw what poppler throws.
base::expected<std::string, std::string> poppler_text(std::string_view pdf);

}  // namespace toolkit::parser_pdf
