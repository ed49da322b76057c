// The `unamiously` lint: reports each word that one document writes in more than one way
// (及び and および): tokens that agree in reading, part of speech, first sub-class and
// conjugation but differ in surface. Nouns are never considered. Used by one check at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "lint/zarvi_lint_core/block_memo.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {

// What makes two tokens one word: IPADIC features 7, 0, 1, 4 and 5.
struct UnamiousKey {
  std::optional<std::string> reading;
  std::optional<std::string> pos;
  std::optional<std::string> pos1;
  std::optional<std::string> conjugated_type;
  std::optional<std::string> conjugated_form;
  bool operator==(const UnamiousKey&) const = default;
};

struct UnamiousKeyHash {
  size_t operator()(const UnamiousKey& k) const;
};

class UnamiouslyLint : public zarvi_lint_core::LintHooks {
 public:
  // With the shipped key pairs.
  static base::expected<std::unique_ptr<UnamiouslyLint>, zarvi_lint_core::LintError> create(
      std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules);
  // `pairs_json`: an array of {"from": key, "to": key}; a key is an object of the five fields
  // (string or null) or an array of five strings or nulls.
  static base::expected<std::unique_ptr<UnamiouslyLint>, zarvi_lint_core::LintError> create(
      std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules, std::string_view pairs_json);

  std::string_view name() const override { return "unamiously"; }
  void reset() override;
  bool wants_whole_block() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_whole_block(zarvi_lint_core::LintContext& ctx,
                                                const zarvi_lint_core::BlockRef& block) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  // The written forms of one block, in the order of their first use: by word (key number) and
  // surface (form number), how often and where (characters from the start of the block).
  struct BlockForms {
    struct Entry {
      uint32_t key;
      uint32_t form;
      uint32_t first;  // into sites
      uint32_t count;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<uint32_t, uint32_t>> sites;
    uint64_t keys = 0;  // one bit per word it holds (bit_of)
  };
  // The lists stand here too, read while the block's result is at hand, so that the document
  // end reaches them without reading the result again.
  struct Walked {
    uint32_t index;
    uint32_t entry_count;
    const zarvi_lint_core::Block* block;  // the check holds it
    uint64_t keys;
    const BlockForms::Entry* entries;
    const std::pair<uint32_t, uint32_t>* sites;
  };
  static uint64_t bit_of(uint32_t key) { return uint64_t{1} << ((key * 0x9E3779B9u) >> 26); }

  UnamiouslyLint() = default;
  // Whether an ignore rule exempts `surface` at `start`..`end` (block, character) positions.
  bool ignored(std::string_view surface, std::pair<size_t, size_t> start,
               std::pair<size_t, size_t> end) const;
  uint32_t key_of(const zarvi_lint_core::Token& token);
  uint32_t form_of(std::string_view surface, size_t length);
  // Without `places`, only the counts: the result's sites are left empty.
  using ScanResult = base::expected<std::shared_ptr<const BlockForms>, zarvi_lint_core::LintError>;
  ScanResult scan_block(const zarvi_lint_core::Block& block, size_t block_index,
                        const base::CancelFlag& cancel, bool places = true);
  void add_to_totals(std::span<const BlockForms::Entry> entries, int64_t sign);
  zarvi_lint_core::HookResult count_passing(zarvi_lint_core::LintContext& ctx,
                                            const zarvi_lint_core::Block& block);
  // Gives the walked blocks of this check that were counted without their places and hold a
  // word of `reported` their places, from a second scan kept in `held`.
  zarvi_lint_core::HookResult place_counted_blocks(
      uint64_t reported, const base::CancelFlag& cancel,
      std::vector<std::shared_ptr<const BlockForms>>& held);

  std::vector<std::pair<UnamiousKey, UnamiousKey>> pairs_;
  std::vector<zarvi_lint_core::IgnoreTextRule> ignore_rules_;  // sorted by `to`
  // Words and surfaces met so far, numbered for the blocks' results; emptied with the memo when
  // they grow past a bound.
  std::vector<UnamiousKey> keys_;
  std::unordered_map<UnamiousKey, uint32_t, UnamiousKeyHash> key_ids_;
  struct Surface {
    std::string text;
    uint32_t length;  // characters
  };
  std::vector<Surface> surfaces_;
  std::unordered_map<std::string, uint32_t> surface_ids_;
  // Per check. A dictionary entry's tokens share one feature list, so a repeated word skips the
  // key; the check keeps the lists alive.
  std::unordered_map<const tokenizer::FeatureValues*, uint32_t> feature_cache_;
  zarvi_lint_core::BlockMemo<BlockForms> memo_;
  std::shared_ptr<const BlockForms> none_ = std::make_shared<const BlockForms>();
  std::vector<Walked> blocks_;
  std::vector<Walked> last_blocks_;         // of the last finished check, in the memo's order
  std::vector<const BlockForms*> scanned_;  // the blocks scanned in the check under way
  // The blocks of the check under way that the block cache does not keep, by their place in
  // blocks_: they are counted first, and scanned for their places only when a word they hold is
  // reported.
  std::vector<uint32_t> counted_;
  // The counted blocks' results of the check under way, shared by the copies of a text.
  zarvi_lint_core::RecentResults<BlockForms> copies_;
  // The counts of the blocks of a check of very many texts, which no later check meets, shared
  // by the copies of a text; and the blocks that hold a word.
  zarvi_lint_core::RecentResults<BlockForms> passing_copies_;
  zarvi_lint_core::HeldBlocks held_;
  bool passing_walked_ = false;  // the check under way walked such a block
  // By key: its written forms and their counts over the blocks of the memo's last check, a form
  // whose count fell to 0 being no longer used; valid when `totals_valid_`.
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> totals_;
  bool totals_valid_ = false;
};

}  // namespace word_lint
