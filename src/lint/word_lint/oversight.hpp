// The `oversight` lint: reports each group of interchangeable spellings (＄ and $, 及び and および,
// colour and color) of which one document uses two or more, with every place of each word used.
// The groups ship with the program; Japanese words are matched exactly on token boundaries,
// English compounds on lower-cased lines and English spellings at the start of token surfaces.
// Used by one check at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/word_lint/word_lists.hpp"
#include "lint/zarvi_lint_core/block_memo.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {

// The groups of one list and an automaton over their distinct words.
class OversightMatcher {
 public:
  struct Pair {
    std::string key;
    std::vector<std::string> words;
    std::vector<size_t> tally_of;  // word index to its tally (equal words share one)
    size_t tallies = 0;            // distinct words
    uint32_t first_tally = 0;      // number of its first tally among all tallies of the lint
  };
  struct Place {
    size_t pair;
    size_t word;
  };

  static base::expected<OversightMatcher, zarvi_lint_core::LintError> build(
      std::vector<WordGroup> groups, aho_corasick::MatchKind kind);

  std::vector<Pair> pairs;
  std::optional<aho_corasick::Automaton> automaton;  // none for an empty list
  std::vector<std::vector<Place>> pattern_targets;   // by pattern id
};

class OversightLint : public zarvi_lint_core::LintHooks {
 public:
  // With the shipped lists of `lang`.
  static base::expected<std::unique_ptr<OversightLint>, zarvi_lint_core::LintError> create(
      zarvi_lint_core::Lang lang);
  // From list texts: `line_list` is searched in lines, `token_list` (empty for none) in token
  // surfaces.
  static base::expected<std::unique_ptr<OversightLint>, zarvi_lint_core::LintError> create(
      zarvi_lint_core::Lang lang, std::string_view line_list, std::string_view token_list);

  std::string_view name() const override { return "oversight"; }
  void reset() override;
  bool wants_whole_block() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_whole_block(zarvi_lint_core::LintContext& ctx,
                                                const zarvi_lint_core::BlockRef& block) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  // The words counted in one block: by tally, the places of its words in order (characters
  // from the start of the block).
  struct BlockFinds {
    struct Entry {
      uint32_t tally;
      uint32_t first;  // into sites
      uint32_t count;
    };
    std::vector<Entry> entries;  // by tally
    std::vector<std::pair<uint32_t, uint32_t>> sites;
    uint64_t tallies = 0;  // one bit per tally it counts (bit_of)
    uint64_t serial = 0;   // of the scan that made it; 0 for the shared empty result
  };
  // The lists stand here too, read while the block's result is at hand, so that the document
  // end reaches them without reading the result again.
  struct Walked {
    uint32_t index;
    uint32_t entry_count;
    const zarvi_lint_core::Block* block;  // the check holds it
    uint64_t tallies;
    const BlockFinds::Entry* entries;
    const std::pair<uint32_t, uint32_t>* sites;
    uint64_t serial;
  };
  static uint64_t bit_of(uint32_t tally) { return uint64_t{1} << ((tally * 0x9E3779B9u) >> 26); }

  OversightLint(zarvi_lint_core::Lang lang, OversightMatcher token_matcher,
                OversightMatcher line_matcher);

  // Calls found(tally, start, end) for each counted match in the line, with its byte range.
  template <class Found>
  void scan_line(const zarvi_lint_core::Line& line, Found&& found);
  // With kCounts the result's sites are left empty. `counted`, when not empty, is an earlier
  // count of the same block, whose entries place the sites.
  enum class Places { kKept, kCounts };
  base::expected<std::shared_ptr<const BlockFinds>, zarvi_lint_core::LintError> scan_block(
      const zarvi_lint_core::Block& block, const base::CancelFlag& cancel, Places want,
      std::span<const BlockFinds::Entry> counted = {});
  zarvi_lint_core::HookResult count_passing(zarvi_lint_core::LintContext& ctx,
                                            const zarvi_lint_core::Block& block);
  // Gives the walked blocks of this check that were counted without their places and hold a
  // word of `reported` their places, from a second scan kept in `held`.
  zarvi_lint_core::HookResult place_counted_blocks(
      uint64_t reported, const base::CancelFlag& cancel,
      std::vector<std::shared_ptr<const BlockFinds>>& held);

  zarvi_lint_core::Lang lang_;
  OversightMatcher token_matcher_;
  OversightMatcher line_matcher_;
  size_t tally_count_ = 0;
  // By tally, its pair's number over both lists in order: a document's end finds the pairs with
  // two words in use in one pass over the counts.
  std::vector<uint32_t> pair_of_tally_;
  std::string scratch_;                     // the lower-cased English line
  std::vector<aho_corasick::Match> found_;  // reused by every search
  std::vector<uint32_t> tally_counts_;      // reused by every block's scan
  std::vector<uint32_t> next_site_;         // by tally, in a scan that places from counts
  zarvi_lint_core::BlockMemo<BlockFinds> memo_;
  std::shared_ptr<const BlockFinds> none_ = std::make_shared<const BlockFinds>();
  // Per check: the walked blocks in order, with their indexes, and those scanned now.
  std::vector<Walked> blocks_;
  std::vector<Walked> last_blocks_;  // of the last finished check, in the memo's order
  std::vector<const BlockFinds*> scanned_;
  // The blocks of the check under way that the block cache does not keep, by their place in
  // blocks_: they are counted first, and scanned for their places only when a group they hold
  // is reported.
  std::vector<uint32_t> counted_;
  // The counts of the blocks of a check of very many texts, which no later check meets, shared
  // by the copies of a text; and the blocks that count a word.
  zarvi_lint_core::RecentResults<BlockFinds> passing_copies_;
  zarvi_lint_core::HeldBlocks held_;
  bool passing_walked_ = false;  // the check under way walked such a block
  // By tally, its count over the blocks of the memo's last check.
  std::vector<uint64_t> totals_;
  uint64_t next_serial_ = 1;
  // The last finished check: its blocks (index and serial of the finds) in walk order, the
  // tallies of its items in output order, and its output, from which a check of the same blocks
  // but a few replaced takes the places of the others.
  std::vector<std::pair<size_t, uint64_t>> last_walk_;
  std::vector<uint32_t> last_item_tallies_;
  zarvi_lint_core::InconsistencyOutput last_out_;
};

}  // namespace word_lint
