// A line of the walk and where it lies, kept by a lint that scans it again at the document end;
// the check keeps the document's lines alive until then.
#pragma once

#include <cstddef>

#include "lint/zarvi_lint_core/document.hpp"

namespace word_lint {

struct LineAt {
  const zarvi_lint_core::Line* line;
  size_t block;
  size_t char_offset;
};

}  // namespace word_lint
