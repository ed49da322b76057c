// The `ngword_en` lint: reports bracketed placeholders left in English text — square brackets,
// angle brackets or braces around capitals (● and spaces allowed), around nothing, or around a
// placeholder keyword of the shipped list (EFFECTIVE DATE, PARTY NAME …) in any letter case.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint_list.hpp"

namespace word_lint {

class NgWordEnLint : public zarvi_lint_core::LintHooks {
 public:
  // Reads the shipped keyword list; an unreadable list leaves only the capitals rule.
  NgWordEnLint();

  std::string_view name() const override { return "ngword_en"; }
  void reset() override { findings_ = {}; }
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  std::unordered_set<std::string> keywords_;
  zarvi_lint_core::LintList findings_;
};

}  // namespace word_lint
