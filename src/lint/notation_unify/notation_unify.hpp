// The `notation_unify` lint: reports every place where a rule's `from` spelling is written on
// token boundaries, with the rule's preferred `to` spelling and message. The rules are fixed for
// the life of an instance; a new rule set is a new instance. Used by one check at a time.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace notation_unify {

using zarvi_lint_core::NotationUnifyRule;

class NotationUnifyLint : public zarvi_lint_core::LintHooks {
 public:
  // Equal `from` texts share one pattern, reported with the last such rule. An empty `from`
  // fails the whole build.
  static base::expected<std::unique_ptr<NotationUnifyLint>, zarvi_lint_core::LintError> create(
      std::vector<NotationUnifyRule> rules, aho_corasick::MatchKind kind);

  std::string_view name() const override { return "notation_unify"; }
  void reset() override { matches_.clear(); }
  bool wants_line() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  NotationUnifyLint() = default;

  std::vector<NotationUnifyRule> rules_;
  std::optional<aho_corasick::Automaton> automaton_;  // none when there are no rules
  std::vector<size_t> rule_for_pattern_;
  std::vector<zarvi_lint_core::NotationUnifyMatch> matches_;
  std::vector<aho_corasick::Match> found_;  // reused by every line
};

}  // namespace notation_unify
