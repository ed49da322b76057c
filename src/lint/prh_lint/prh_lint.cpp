#include "lint/prh_lint/prh_lint.hpp"

#include <unordered_set>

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
  std::unordered_set<size_t> boundaries;
  for (const auto& t : line.tokens()) {
    boundaries.insert(t.byte_start);
    boundaries.insert(t.byte_end);
  }
  zarvi_lint_core::LineChars chars(line.text());
  for (auto& m : matcher_.match_line(line.text(), boundaries)) {
    findings_.push_back({"PrhLint", std::move(m.expected), std::move(m.word), m.rule->message,
                         chars.span({ctx.block_index, m.begin, m.end}, ctx.char_offset),
                         zarvi_lint_core::Level::Warning});
  }
  return {};
}

HookResult PrhLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  ctx.outputs.put("PrhLint", std::move(findings_));
  findings_.clear();
  return {};
}

}  // namespace prh_lint
