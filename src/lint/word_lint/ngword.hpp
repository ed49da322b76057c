// The `ng_word` lint: reports each run of one repeated placeholder mark (○, ×, △, _ …) left in
// a line, except inside or touching an e-mail address. Findings of a line text are cached for
// the life of the lint, so repeated lines (headings, signatures) cost one lookup.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/lru_cache.hpp"
#include "lint/tokenizer/text_key.hpp"
#include "lint/zarvi_lint_core/block_memo.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/lint.hpp"
#include "lint/zarvi_lint_core/lint_list.hpp"

namespace word_lint {

// The message of both placeholder lints for the marked text.
std::string missed_correction_message(std::string_view text);

class NgWordLint : public zarvi_lint_core::LintHooks {
 public:
  // With the shipped mark list.
  static base::expected<std::unique_ptr<NgWordLint>, zarvi_lint_core::LintError> create();
  // `marks_json`: a JSON array of one-character strings.
  static base::expected<std::unique_ptr<NgWordLint>, zarvi_lint_core::LintError> create(
      std::string_view marks_json);

  std::string_view name() const override { return "ng_word"; }
  void reset() override;
  bool wants_whole_block() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_whole_block(zarvi_lint_core::LintContext& ctx,
                                                const zarvi_lint_core::BlockRef& block) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  // The findings of a block, spans counted from the block's first character.
  using BlockFindings = zarvi_lint_core::LintList;

  explicit NgWordLint(std::set<char32_t> marks);
  // The findings of a line with spans counted from the line's first character, in `block`.
  zarvi_lint_core::LintList find(std::string_view text, size_t block) const;
  // In block `index`: 0 for a block the memo keeps, whose findings are placed when walked.
  BlockFindings find_in(const zarvi_lint_core::Block& block, size_t index);

  std::set<char32_t> marks_;
  // Whether a character whose UTF-8 form starts with this byte can be a mark: most characters
  // of a line are told apart from the marks by their first byte, without a lookup.
  std::array<bool, 256> may_start_{};
  zarvi_lint_core::BlockMemo<BlockFindings> memo_;
  // A walked block with findings: its index, its findings and, for a block that the memo does
  // not keep, their owner.
  struct Walked {
    size_t index;
    const BlockFindings* found;
    std::shared_ptr<BlockFindings> owned;
  };
  std::vector<Walked> blocks_;
  // The result every block without findings shares, told apart by its address.
  std::shared_ptr<BlockFindings> none_ = std::make_shared<BlockFindings>();
  // Room for the lines of a long document, bounded by bytes as well (entry and findings). A
  // line with more findings than kLineCacheBytes holds is not cached: it is not a repeated
  // heading, and copying its list would hold it twice. Most lines have none: their entry holds
  // no list.
  static constexpr size_t kCacheBytes = size_t{8} << 20;
  static constexpr size_t kLineCacheBytes = size_t{1} << 20;
  base::LruCache<tokenizer::TextKey, std::unique_ptr<const zarvi_lint_core::LintList>,
                 tokenizer::TextKeyHash>
      cache_{size_t{1} << 15, kCacheBytes};
};

}  // namespace word_lint
