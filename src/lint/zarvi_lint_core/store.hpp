// The lints of one language with that language's tokenizer. `check` parses the texts into
// blocks and walks them, calling each hook on the lints that want it, in registration order.
// A store serves one check at a time (the caller holds it exclusively).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lint/zarvi_lint_core/hooks.hpp"

namespace zarvi_lint_core {

struct StoreResult {
  OutputMap outputs;
  std::optional<Document> document;  // when the store's output_document is set
};

class LintStore {
 public:
  LintStore(std::unique_ptr<Tokenizer> tokenizer, Lang lang, bool output_document);

  // Adds the lint; one with the same name is replaced (destroyed) and keeps its place in the
  // reset order, while its hook entries move behind every other lint's.
  void insert(std::unique_ptr<LintHooks> lint);

  // Resets every lint, parses `texts` (with one mask each) and walks them. The first hook
  // failure, a tokenizer failure or a cancellation ends the check with that error. `take` and
  // `keys` as for parse_document: the same strings as `texts`, which the parse may take, and
  // their keys.
  base::expected<StoreResult, LintError> check(const Texts& texts, std::span<const LangMask> masks,
                                               bool filter_by_lang, const base::CancelFlag& cancel,
                                               std::span<std::string> take = {},
                                               std::span<const TextKey> keys = {});

  Lang lang() const { return lang_; }
  size_t size() const { return lints_.size(); }
  // Blocks the last check left held for the next one: those the block cache keeps, of a check
  // of at most kHeldTextBytes of text, so that a store keeps no large document alive past the
  // cache's bound.
  size_t held_blocks() const;
  static constexpr size_t kHeldTextBytes = size_t{4} << 20;

 private:
  enum Hook {
    kDocument,
    kDocumentEnd,
    kTextBlock,
    kTextBlockEnd,
    kLine,
    kLineEnd,
    kToken,
    kTokenEnd,
    kWholeBlock,
    kHookCount
  };

  void register_hooks(size_t index);
  template <class Call>
  HookResult run(Hook hook, Call&& call);
  HookResult walk(LintContext& ctx, const Texts& texts, const Blocks& blocks,
                  const base::CancelFlag& cancel);
  // One block of the walk (null when the parse made none), of `line_count` lines and `mask`.
  HookResult walk_block(LintContext& ctx, const BlockRef& block, size_t line_count, LangMask mask,
                        const base::CancelFlag& cancel);

  std::vector<std::unique_ptr<LintHooks>> lints_;
  std::array<std::vector<size_t>, kHookCount> hooks_;
  std::unique_ptr<Tokenizer> tokenizer_;
  Lang lang_;
  bool output_document_;
  LastParse last_parse_;
  bool trace_hooks_ = false;  // whether the hook spans are enabled, read once per check
};

}  // namespace zarvi_lint_core
