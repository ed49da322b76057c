// "PrhLint": reports every place of a Japanese line where a rule of a prh-style proofreading
// dictionary wants other text. Built by the document service from a rules file; not thread-safe
// (its patterns compile on first match), like every lint it runs under its linter's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lint/prh_lint/rule_matcher.hpp"
#include "lint/prh_lint/rules.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint.hpp"

namespace prh_lint {

// A long line may hold a finding every few characters: the name is the lint's, and the expected
// text and message are the rule's, shared by its findings (but for an expected text filled from
// the match's groups).
struct PrhFinding {
  static constexpr std::string_view name = "PrhLint";
  std::shared_ptr<const RuleTexts> texts;
  std::string word;  // the matched text
  zarvi_lint_core::Span span;
  zarvi_lint_core::Level level = zarvi_lint_core::Level::Warning;

  // The rule's expected text, its group references filled.
  const std::string& expected() const { return texts->expected; }
  const std::optional<std::string>& message() const { return texts->message; }
  bool operator==(const PrhFinding& o) const {
    return expected() == o.expected() && word == o.word && message() == o.message() &&
           span == o.span && level == o.level;
  }
};

// The output stored under "PrhLint".
using PrhOutput = std::vector<PrhFinding>;

class PrhLint : public zarvi_lint_core::LintHooks {
 public:
  // Fails with the engine's message when a pattern does not compile.
  static base::expected<std::unique_ptr<PrhLint>, zarvi_lint_core::LintError> create(
      std::vector<ProofreadItem> rules);

  std::string_view name() const override { return "PrhLint"; }
  void reset() override { findings_.clear(); }
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  explicit PrhLint(RuleMatcher matcher) : matcher_(std::move(matcher)) {}
  RuleMatcher matcher_;
  PrhOutput findings_;
};

}  // namespace prh_lint
