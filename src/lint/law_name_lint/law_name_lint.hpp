// The `law_name` lint: reports phrases of Japanese lines that are close to, but not spelled as,
// a law title of the shipped corpus, with the title as the correction. Findings are handed over
// once per check, at the end of the document.
#pragma once

#include <memory>
#include <vector>

#include "base/expected.hpp"
#include "lint/law_name_lint/title_checker.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace law_name_lint {

class LawNameLint : public zarvi_lint_core::LintHooks {
 public:
  // Decompresses and indexes the shipped corpus; fails only on damaged shipped data.
  static base::expected<std::unique_ptr<LawNameLint>, zarvi_lint_core::LintError> create();

  std::string_view name() const override { return "law_name"; }
  void reset() override { suggestions_.clear(); }
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  explicit LawNameLint(TitleChecker checker) : checker_(std::move(checker)) {}
  TitleChecker checker_;
  std::vector<zarvi_lint_core::LawNameSuggestion> suggestions_;
};

}  // namespace law_name_lint
