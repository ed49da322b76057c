/*
 * Runs the rule matcher over each line and turns its byte ranges into findings with character
 * spans in the block. The findings of all lines gather in `findings_` until the document end moves
 * them to the outputs.
 */
#include "lint/prh_lint/prh_lint.hpp"

#include <algorithm>

namespace prh_lint {

using zarvi_lint_core::HookResult;
using zarvi_lint_core::LintError;

base::expected<std::unique_ptr<PrhLint>, LintError> PrhLint::create(
    std::vector<ProofreadItem> rules) {
  auto matcher = RuleMatcher::create(std::move(rules));
  if (!matcher) return base::unexpected(LintError::check(matcher.error()));
  return std::unique_ptr<PrhLint>(new PrhLint(std::move(*matcher)));
}

HookResult PrhLint::check_line(zarvi_lint_core::LintContext& ctx,
                               const zarvi_lint_core::Line& line) {
  // Token offsets are bytes of the line, the unit `match_line` uses. A line without tokens has no
  // boundaries: rules that want whole tokens report nothing there, the others still match.
  TokenBoundaries boundaries;
  boundaries.reserve(line.text().size());
  for (const auto& t : line.tokens()) {
    boundaries.add(t.byte_start);
    boundaries.add(t.byte_end);
  }
  zarvi_lint_core::LineChars chars(line.text());
  std::vector<RuleMatch> matches = matcher_.match_line(line.text(), boundaries);
  // A long line's findings, many at once, take the room they need and no more.
  const size_t needed = findings_.size() + matches.size();
  if (needed > findings_.capacity()) {
    // With room for 100, a need of 101 reserves 150 and a need of 400 reserves exactly 400.
    findings_.reserve(std::max(needed, findings_.capacity() + findings_.capacity() / 2));
  }
  for (auto& m : matches) {
    findings_.push_back({std::move(m.texts),
                         std::string(line.text().substr(m.begin, m.end - m.begin)),
                         chars.span({ctx.block_index, m.begin, m.end}, ctx.char_offset),
                         zarvi_lint_core::Level::Warning});
  }
  return {};
}

HookResult PrhLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  ctx.outputs.put("PrhLint", std::move(findings_));
  // A moved-from vector may hold anything, so it is cleared for the next check.
  findings_.clear();
  return {};
}

}  // namespace prh_lint
