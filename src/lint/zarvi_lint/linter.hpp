// The lint facade: a Japanese and an English LintStore and the memo of the last check. A check
// runs the stores for the languages present and folds the lints' outputs, by lint name, into
// one CheckOutput. Not thread-safe: every check needs exclusive use, since it replaces the memo
// (the caller keeps the Linter behind a mutex); the memoised output is immutable and shared.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lint/zarvi_lint/config.hpp"
#include "lint/zarvi_lint_core/store.hpp"

namespace zarvi_lint {

using zarvi_lint_core::Lang;
using zarvi_lint_core::LintError;
using zarvi_lint_core::LintHooks;
using zarvi_lint_core::StoreResult;
using zarvi_lint_core::Tokenizer;

class Linter {
 public:
  // Empty stores, no document copy, no memo; lints enter through register_lint.
  Linter(std::unique_ptr<Tokenizer> ja_tokenizer, std::unique_ptr<Tokenizer> en_tokenizer);

  // The stores with the lints that `config` selects, in the fixed registration order; the first
  // constructor failure is returned.
  static base::expected<Linter, LintError> create(std::unique_ptr<Tokenizer> ja_tokenizer,
                                                  std::unique_ptr<Tokenizer> en_tokenizer,
                                                  const LinterConfig& config);

  // Puts the lint into the store of `lang`, replacing one of the same name.
  void register_lint(std::unique_ptr<LintHooks> lint, Lang lang);

  // Replaces the Japanese notation_unify lint with one built from `rules` and forgets the last
  // check. A rule set that does not build gives the error's display text and changes nothing.
  base::expected<void, std::string> set_notation_unify_rules(
      std::vector<zarvi_lint_core::NotationUnifyRule> rules);

  // `lang` absent: each text's language is detected and the stores of the languages present
  // run. The same texts and `lang` as the last successful check answer from the memo.
  base::expected<CheckOutput, LintError> check(std::span<const std::string> texts,
                                               std::optional<Lang> lang);
  base::expected<CheckOutput, LintError> check_with_cancel(std::span<const std::string> texts,
                                                           std::optional<Lang> lang,
                                                           const base::CancelFlag& cancel);
  // The same check of texts that the caller gives up: a long one then moves into its block
  // rather than being copied. They are left in an unspecified state.
  base::expected<CheckOutput, LintError> check_with_cancel(std::vector<std::string>&& texts,
                                                           std::optional<Lang> lang,
                                                           const base::CancelFlag& cancel);
  base::expected<std::shared_ptr<const CheckOutput>, LintError> check_shared_with_cancel(
      std::span<const std::string> texts, std::optional<Lang> lang, const base::CancelFlag& cancel);
  // The memo's own output, not a copy of it, for texts that the caller gives up.
  base::expected<std::shared_ptr<const CheckOutput>, LintError> check_shared_taken(
      std::vector<std::string>&& texts, std::optional<Lang> lang, const base::CancelFlag& cancel);

  // The store results, Japanese first, without memo or fold. `take` and `keys` as for
  // zarvi_lint_core::parse_document: the same strings as `texts`, which the parses may take, and
  // their keys.
  base::expected<std::vector<std::pair<Lang, StoreResult>>, LintError> run_stores(
      const zarvi_lint_core::Texts& texts, std::optional<Lang> lang, const base::CancelFlag& cancel,
      std::span<std::string> take = {}, std::span<const zarvi_lint_core::TextKey> keys = {});

 private:
  struct LastCheck {
    std::vector<zarvi_lint_core::TextKey> text_keys;
    std::optional<Lang> lang;
    std::shared_ptr<const CheckOutput> output;
  };

  Linter(std::unique_ptr<Tokenizer> ja_tokenizer, std::unique_ptr<Tokenizer> en_tokenizer,
         bool output_document);
  base::expected<std::shared_ptr<const CheckOutput>, LintError> check_shared(
      const zarvi_lint_core::Texts& texts, std::span<std::string> take, std::optional<Lang> lang,
      const base::CancelFlag& cancel);

  zarvi_lint_core::LintStore ja_store_;
  zarvi_lint_core::LintStore en_store_;
  static constexpr size_t kMemoTextBytes = size_t{4} << 20;
  std::optional<LastCheck> last_check_;
  // The texts' keys and masks of the last run, looked at before the language cache.
  std::vector<std::pair<zarvi_lint_core::TextKey, zarvi_lint_core::LangMask>> last_masks_;
};

// Folds store results into one output (Japanese store first) and applies the overlap filter.
// An output of an unknown name or of the wrong type is a programming error and throws
// std::logic_error.
CheckOutput fold_outputs(std::vector<std::pair<Lang, StoreResult>> results);

}  // namespace zarvi_lint
