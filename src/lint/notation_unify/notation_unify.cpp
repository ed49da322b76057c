/*
 * Finds the rules' `from` spellings with one multi-pattern automaton and keeps the hits whose two
 * ends both fall on token boundaries. `create` ties each distinct spelling to one rule,
 * `check_line` searches a line and appends to `matches_`, and `check_document_end` hands the
 * collected list to the outputs. Matches gather over the lines of a check, so a check has to start
 * from an empty list.
 */
#include "lint/notation_unify/notation_unify.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/log.hpp"

namespace notation_unify {

namespace core = zarvi_lint_core;

base::expected<std::unique_ptr<NotationUnifyLint>, core::LintError> NotationUnifyLint::create(
    std::vector<NotationUnifyRule> rules, aho_corasick::MatchKind kind) {
  std::unique_ptr<NotationUnifyLint> lint(new NotationUnifyLint());
  if (rules.empty()) return lint;
  std::vector<std::string> patterns;
  // The keys are views into the `from` strings of `rules`, so `rules` must stay unchanged until
  // this loop is done.
  std::unordered_map<std::string_view, size_t> pattern_of;
  for (size_t i = 0; i < rules.size(); ++i) {
    auto [it, inserted] = pattern_of.try_emplace(rules[i].from, patterns.size());
    if (inserted) {
      patterns.push_back(rules[i].from);
      lint->rule_for_pattern_.push_back(i);
    } else {
      // For the spellings AB, C, AB the patterns are AB and C, and this table ends as {2, 1}.
      lint->rule_for_pattern_[it->second] = i;
    }
  }
  auto automaton = aho_corasick::Automaton::build(patterns, kind);
  if (!automaton) {
    base::log::error("notation_unify",
                     "Failed to build DAAC for notation_unify: " + automaton.error());
    return base::unexpected(core::LintError::check(automaton.error()));
  }
  lint->automaton_ = std::move(*automaton);
  lint->rules_ = std::move(rules);
  return lint;
}

core::HookResult NotationUnifyLint::check_line(core::LintContext& ctx, const core::Line& line) {
  if (!automaton_ || line.tokens().empty()) return {};
  // The clause label (第1条, (1), …) is never searched.
  const size_t c = line.after_heading();
  found_.clear();
  // The search sees the text from `c` on, so its offsets count from there; `c` is added back
  // before they are compared with token offsets.
  automaton_->find(line.text().substr(c), found_);
  core::LineChars chars(line.text());
  for (const aho_corasick::Match& m : found_) {
    const size_t start = m.start + c, end = m.end + c;
    if (!tokenizer::is_token_boundary(line.tokens(), start) ||
        !tokenizer::is_token_boundary(line.tokens(), end)) {
      continue;
    }
    const NotationUnifyRule& rule = rules_[rule_for_pattern_[m.pattern]];
    matches_.push_back({rule.id, chars.span({ctx.block_index, start, end}, ctx.char_offset),
                        rule.from, rule.to, rule.message});
  }
  return {};
}

core::HookResult NotationUnifyLint::check_document_end(core::LintContext& ctx) {
  ctx.outputs.put("notation_unify", core::NotationUnifyOutput{std::move(matches_)});
  matches_.clear();
  return {};
}

}  // namespace notation_unify
