// Lines written by hand for the lint tests: each owns its text and tokens until it goes into a
// block, which the lines of a check point into.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.hpp"
#include "lint/zarvi_lint_core/document.hpp"

namespace lint_testing {

struct OwnedLine {
  std::string text;
  std::vector<tokenizer::Token> tokens;
  std::optional<uint32_t> heading_end;  // of the clause-heading label that begins the line
};

inline const zarvi_lint_core::Line& add_line(zarvi_lint_core::Block& block, OwnedLine line) {
  zarvi_lint_core::Line& added = block.add_line(line.text, std::move(line.tokens));
  if (line.heading_end) added.heading_end = *line.heading_end;
  return added;
}

// A line over `line`'s own text and tokens, which must outlive it.
inline zarvi_lint_core::Line view_of(const OwnedLine& line) {
  zarvi_lint_core::Line view;
  view.set_text(line.text);
  view.token_data = line.tokens.data();
  view.token_count = static_cast<uint32_t>(line.tokens.size());
  view.length = static_cast<uint32_t>(base::utf::count_code_points(line.text));
  if (line.heading_end) view.heading_end = *line.heading_end;
  return view;
}

inline std::shared_ptr<zarvi_lint_core::Block> block_of(std::vector<OwnedLine> lines) {
  auto block = std::make_shared<zarvi_lint_core::Block>();
  for (OwnedLine& line : lines) add_line(*block, std::move(line));
  return block;
}

}  // namespace lint_testing
