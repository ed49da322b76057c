// Whole-document passes of the assembly that need no tree: numbering scopes and indent groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "word/ooxml_parser/model.hpp"

namespace ooxml_parser {

struct ScopeHeading {
  std::string kind;   // "supplementary" or "appendix"
  std::string title;  // the trimmed text
};

// A short paragraph that is a supplementary-provisions or appendix heading (附則, 別表第一 …).
std::optional<ScopeHeading> scope_heading(std::string_view text);

// For each heading type used, its most common indentation.
std::vector<IndentGroup> build_indent_groups(const std::vector<OoxmlParagraph>& paragraphs);

}  // namespace ooxml_parser
