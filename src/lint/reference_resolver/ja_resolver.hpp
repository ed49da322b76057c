// The Japanese `reference_resolver` lint: finds the terms a contract defines line by line, and at
// document end the uses of every term and meaning (one automaton pass per recorded line) and the
// term-like text (甲, 本契約, 当社…) used with no definition in force. Used by one check at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/reference_resolver/types.hpp"

namespace reference_resolver::ja {

class JaReferenceResolver : public zarvi_lint_core::LintHooks {
 public:
  JaReferenceResolver() { reset(); }

  std::string_view name() const override { return kLintName; }
  void reset() override;
  bool wants_line() const override { return true; }
  bool wants_text_block_end() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;
  zarvi_lint_core::HookResult check_text_block_end(zarvi_lint_core::LintContext& ctx) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  // A line seen, matched at document end: the line itself (the check keeps it alive until then),
  // not a copy of its text and token positions.
  struct LineRecord {
    const zarvi_lint_core::Line* line;
    std::vector<Occurrence> occurrences;
    size_t block;
    size_t line_offset;
    size_t snapshot;  // into term_snapshots_
  };
  struct PatternTarget {
    size_t definition;
    bool is_referee;
  };

  void scan_candidates(const zarvi_lint_core::Line& line, size_t block, size_t offset);
  void add_candidate(const zarvi_lint_core::Line& line, size_t first, size_t last, size_t block,
                     size_t offset);
  base::expected<void, zarvi_lint_core::LintError> build_automaton();
  void match_record(LineRecord& record);

  std::vector<Definition> definitions_;
  // By definition: the one its term named before it was redefined.
  std::vector<std::optional<size_t>> previous_definition_;
  std::vector<UndefinedReferrer> undefined_referrers_;
  std::vector<Occurrence> occurrences_;
  std::vector<LineRecord> line_records_;
  std::vector<std::vector<size_t>> term_snapshots_;
  std::optional<Referrer> pending_term_;
  std::optional<aho_corasick::Automaton> term_automaton_;
  std::vector<std::string> automaton_terms_;  // the patterns of term_automaton_, by number
  std::vector<std::vector<PatternTarget>> pattern_targets_;  // by pattern number
  std::unordered_map<std::string, size_t> term_index_;
  bool in_definition_block_ = false;
  bool terms_changed_ = true;
};

}  // namespace reference_resolver::ja
