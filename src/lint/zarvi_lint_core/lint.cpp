#include "lint/zarvi_lint_core/lint.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace zarvi_lint_core {

Span Span::from_byte_range(std::string_view line_text, Span byte_span, size_t char_offset) {
  const auto chars_before = [&](size_t byte) {
    return base::utf::count_code_points(line_text.substr(0, std::min(byte, line_text.size())));
  };
  return {byte_span.block, char_offset + chars_before(byte_span.start),
          char_offset + chars_before(byte_span.end)};
}

size_t LineChars::chars_before(size_t byte) {
  if (table_.empty()) {
    // As counting the prefix: the bytes of a sequence cut by the prefix count one each.
    table_.resize(text_.size() + 1);
    uint32_t n = 0;
    for (size_t i = 0; i < text_.size(); ++n) {
      const size_t start = i;
      base::utf::next(text_, i);
      for (size_t k = start; k < i; ++k) table_[k] = n + static_cast<uint32_t>(k - start);
    }
    table_[text_.size()] = n;
  }
  return table_[std::min(byte, text_.size())];
}

Span LineChars::span(Span byte_span, size_t char_offset) {
  return {byte_span.block, char_offset + chars_before(byte_span.start),
          char_offset + chars_before(byte_span.end)};
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "Error";
    case Level::Warning:
      return "Warning";
    case Level::Info:
      return "Info";
  }
  return "Info";
}

}  // namespace zarvi_lint_core
