// The term-usage lint "youjiyougo": Japanese lines checked against rule texts of the
// token-pattern language. The preprocess text merges runs of tokens and tags parts of speech;
// every match of a message rule of the rules text becomes a finding with the rule's message.
// Findings of a line text are kept in the process-wide line cache and replayed at the line's
// place when the text comes again.
//
// Thread-safety: one check at a time per lint (its matching contexts change); lints of different
// linters match side by side and share the line cache under its lock.
//
// Memory: the matching memo of a line is bounded by memo_budget (the line fails with a check
// error past it) and given back after the line.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lint/youjiyougo/candidate_index.hpp"
#include "lint/youjiyougo_dsl/compile.hpp"
#include "lint/youjiyougo_parser/preprocess.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint_list.hpp"

namespace youjiyougo {

using youjiyougo_dsl::MessageEntry;

// The rule texts built into the program.
std::string_view embedded_rules_text();
std::string_view embedded_preprocess_text();
// The order in which token preprocessing tries the shipped preprocess text's phrases.
std::span<const std::string_view> shipped_phrase_order();

class YoujiYougoLint final : public zarvi_lint_core::LintHooks {
 public:
  // Built from the embedded texts.
  static std::unique_ptr<YoujiYougoLint> create();
  // Compiles the texts; broken items and undefined names are left out, so this never fails.
  static std::unique_ptr<YoujiYougoLint> build(std::string_view rules_text,
                                               std::optional<std::string_view> preprocess_text);

  // The compiled parts: `messages` over `rules_arena`, and the preprocessing when present.
  YoujiYougoLint(std::vector<MessageEntry> messages, youjiyougo_parser::Arena rules_arena,
                 std::optional<youjiyougo_parser::Preprocessor> preprocess, uint64_t rules_digest);

  std::string_view name() const override { return "youjiyougo"; }
  bool wants_line() const override { return true; }
  zarvi_lint_core::HookResult check_line(zarvi_lint_core::LintContext& ctx,
                                         const zarvi_lint_core::Line& line) override;

  const std::vector<MessageEntry>& messages() const { return messages_; }
  const CandidateIndex& index() const { return index_; }
  bool has_preprocess() const { return preprocess_.has_value(); }
  uint64_t rules_digest() const { return rules_digest_; }

 private:
  // The findings of `line` with block 0 and offsets within the line, or the check's error:
  // Cancelled when `cancel` turns true, a check error past the line's memo budget.
  base::expected<zarvi_lint_core::LintList, zarvi_lint_core::LintError> match_line(
      const zarvi_lint_core::Line& line, const base::CancelFlag& cancel);

  std::vector<MessageEntry> messages_;
  youjiyougo_parser::ParseContext rules_;
  CandidateIndex index_;
  std::optional<youjiyougo_parser::Preprocessor> preprocess_;
  uint64_t rules_digest_;
  // Scratch of one line check, kept for its storage. A line touches the few messages that
  // match in it, so what it leaves is cleared by those and not by all the messages.
  youjiyougo_parser::PreprocessedLine preprocessed_;
  std::vector<uint64_t> next_start_;  // per message: where it may match next, 0 between lines
  struct Found {
    size_t message;
    youjiyougo_parser::NodeRef node;
  };
  std::vector<Found> found_;  // the line's matches in the order found
  std::vector<size_t> candidates_;
};

// The preprocessing that `preprocess_text` compiles to. The phrases of the embedded preprocess
// text are tried in their fixed merge order, any other text's in text order.
youjiyougo_parser::Preprocessor compile_preprocess(std::string_view preprocess_text);

// The memo bytes a line of `tokens` tokens may take: a fixed part and a share per token far above
// what real text needs.
size_t memo_budget(size_t tokens);

// SipHash-1-3 (zero key) of the rules text, 0xFF, then 0x01, the preprocess text and 0xFF, or
// the single byte 0x00 without one.
uint64_t rules_digest(std::string_view rules_text, std::optional<std::string_view> preprocess_text);

}  // namespace youjiyougo
