/*
 * Collects the title checker's findings line by line as suggestions with a message and a span, and
 * publishes them as one record when the document ends, even when there are none.
 */
#include "lint/law_name_lint/law_name_lint.hpp"

#include <fmt/format.h>

namespace law_name_lint {

using zarvi_lint_core::HookResult;
using zarvi_lint_core::LintError;

base::expected<std::unique_ptr<LawNameLint>, LintError> LawNameLint::create() {
  auto checker = TitleChecker::create();
  if (!checker) return base::unexpected(LintError::check(checker.error()));
  return std::unique_ptr<LawNameLint>(new LawNameLint(std::move(*checker)));
}

HookResult LawNameLint::check_line(zarvi_lint_core::LintContext& ctx,
                                   const zarvi_lint_core::Line& line) {
  zarvi_lint_core::LineChars chars(line.text());
  for (auto& f : checker_.check_line(phrase_words(line.tokens()))) {
    // Built before the push below, which moves both strings out of f.
    std::string message =
        fmt::format("{}: 法令名「{}」の誤記の可能性があります。", f.original, f.suggestion);
    suggestions_.push_back({std::move(f.original), std::move(f.suggestion), std::move(message),
                            chars.span({ctx.block_index, f.start, f.end}, ctx.char_offset)});
  }
  return {};
}

HookResult LawNameLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  ctx.outputs.put("law_name", zarvi_lint_core::LawNameOutput{std::move(suggestions_)});
  // The vector was just moved from; clearing it gives the next document a known empty start.
  suggestions_.clear();
  return {};
}

}  // namespace law_name_lint
