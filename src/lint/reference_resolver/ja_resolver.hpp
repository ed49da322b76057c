// The Japanese `reference_resolver` lint: finds the terms a contract defines line by line, and at
// document end the uses of every term and meaning (one automaton pass per recorded line) and the
// term-like text (甲, 本契約, 当社…) used with no definition in force. Used by one check at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lint/aho_corasick/aho_corasick.hpp"
#include "lint/reference_resolver/types.hpp"
#include "lint/zarvi_lint_core/block_memo.hpp"

namespace reference_resolver::ja {

class JaReferenceResolver : public zarvi_lint_core::LintHooks {
 public:
  JaReferenceResolver() { reset(); }
  // Its lookups point into its own lists.
  JaReferenceResolver(const JaReferenceResolver&) = delete;
  JaReferenceResolver& operator=(const JaReferenceResolver&) = delete;

  std::string_view name() const override { return kLintName; }
  void reset() override;
  bool wants_whole_block() const override { return true; }
  bool wants_document_end() const override { return true; }
  zarvi_lint_core::HookResult check_whole_block(zarvi_lint_core::LintContext& ctx,
                                                const zarvi_lint_core::BlockRef& block) override;
  zarvi_lint_core::HookResult check_document_end(zarvi_lint_core::LintContext& ctx) override;

 private:
  // The definitions of one block, which depend on the block alone: by line, with the spans'
  // block left 0.
  struct BlockDefinitions {
    std::vector<std::pair<size_t, std::vector<Definition>>> lines;  // lines that define
  };
  // What the uses of one block came to, given the definitions of the document before it: its
  // uses of defined meanings and its term uses and undefined terms, in document order.
  struct BlockUses {
    enum class Kind : uint8_t { Referrer, Referee, Undefined };
    // A place in the block: a use of a definition's term or meaning, or an undefined term.
    struct Use {
      uint32_t what;  // the definition, or for Undefined the text in `texts`
      uint32_t start;
      uint32_t end;
      Kind kind;
    };
    size_t defining_blocks_before = 0;  // the blocks that define something before it
    uint64_t serial = 0;                // of the document end that made it
    std::vector<Use> uses;
    std::vector<std::string> texts;  // each undefined term once: a block may use one very often
    size_t undefined = 0;            // the Undefined uses
  };
  struct Kept {
    std::shared_ptr<const BlockDefinitions> definitions;
    std::shared_ptr<const BlockUses> uses;
    bool defines = false;               // definitions not empty
    bool used = false;                  // uses not empty
    size_t defining_blocks_before = 0;  // of uses
    uint64_t uses_serial = 0;
  };
  // A walked block; what it found is held by the memo's entry for the check under way, which
  // has the same place. The flags and counts stand here so that the document end passes over
  // the blocks without reaching into each one's results.
  struct Walked {
    size_t index;
    const zarvi_lint_core::Block* block;
    const BlockDefinitions* definitions;
    const BlockUses* uses;          // from the last check, or made at document end
    size_t defining_blocks_before;  // of `uses`
    uint64_t uses_serial;
    bool defines;
    bool used;
  };
  // A line of a block whose uses are looked for at document end, as it is matched.
  struct LineRecord {
    const zarvi_lint_core::Line* line = nullptr;
    std::vector<Occurrence> occurrences;
    size_t block = 0;
    size_t line_offset = 0;
    size_t in_force = 0;  // the definitions made before it and on it
  };
  // A block of a check of very many texts that defines something.
  struct Defining {
    size_t index;
    std::shared_ptr<const BlockDefinitions> definitions;
  };
  // Of a pattern of the automaton: the definitions whose term, and those whose meaning, it is,
  // in order, in targets_ from `begin` to the next pattern's begin, the meanings from
  // `meanings` on; and, as the lines are matched in order, those of the meanings that are in
  // force, in meanings_in_force_ from `meanings` on. A text of very many definitions has two
  // patterns for each: they are kept to a few numbers.
  struct PatternTargets {
    uint32_t begin = 0;
    uint32_t meanings = 0;
    uint32_t meanings_seen = 0;  // of its meanings, those made before the last line matched
    uint32_t in_force = 0;       // of those, the ones in force
    size_t seen_at = 0;          // that line's in_force
  };
  // Before the first line is matched.
  void rewind_targets();

  base::expected<std::shared_ptr<const BlockDefinitions>, zarvi_lint_core::LintError>
  find_definitions(const zarvi_lint_core::Block& block, const base::CancelFlag& cancel);
  // Puts the definitions of one line in force, with their block; true when there were any.
  bool add_definitions(const std::vector<Definition>& found, size_t block);
  // The newest definition names its term: the one that named it before is replaced.
  void link_definition(size_t d);
  // What was in force after a defining block: the number of definitions so far.
  struct InForce {
    size_t definitions;
  };
  // The candidates of a line made after the first `defined` definitions, into occurrences_.
  void scan_candidates(const zarvi_lint_core::Line& line, size_t block, size_t offset,
                       size_t defined);
  // `chars` counts the characters of `line`.
  void add_candidate(const zarvi_lint_core::Line& line, zarvi_lint_core::LineChars& chars,
                     size_t first, size_t last, size_t block, size_t offset, size_t defined);
  // The patterns of the automaton, the definitions' texts in order of first use; and by
  // definition the patterns of its term and its meaning (kNoPattern for an empty one).
  static constexpr uint32_t kNoPattern = static_cast<uint32_t>(-1);
  struct Numbering {
    std::vector<std::string_view> texts;
    std::vector<std::pair<uint32_t, uint32_t>> of;
  };
  Numbering number_patterns() const;
  void lay_out_targets(const Numbering& numbering);
  base::expected<void, zarvi_lint_core::LintError> build_automaton();
  // Whether `texts` are the patterns of term_automaton_, in order.
  bool same_patterns(const std::vector<std::string_view>& texts) const;
  static bool same_definitions(const std::vector<const BlockDefinitions*>& a,
                               const std::vector<std::shared_ptr<const BlockDefinitions>>& b);
  void match_record(LineRecord& record, std::vector<BlockUses::Use>& referee_uses);
  // Calls on_line(line.occurrences, referee_uses) for each line of a block, given the
  // definitions made before it, that finds something: its uses and undefined terms, overlaps
  // resolved. `line` and `referee_uses` are the caller's, reused from block to block.
  template <class OnLine>
  void find_uses(const zarvi_lint_core::Block& block, size_t index,
                 const BlockDefinitions& definitions, size_t first_definition, size_t in_force,
                 LineRecord& line, std::vector<BlockUses::Use>& referee_uses, OnLine&& on_line);
  // The state of one document end, step by step.
  struct DocumentEnd {
    std::vector<const BlockDefinitions*> defining;  // of the blocks that define, in order
    std::vector<size_t> defining_walked;            // their places in walked_
    std::vector<size_t> defining_before_of;         // by walked block: the defining blocks before
    bool same_terms = false;  // the same terms and meanings as the last check, in order
    bool keeps = false;       // something is kept for the next check
    bool restore = false;     // what was in force after each defining block is the last check's
    bool record = false;      // what is in force after each is kept for the next check
    bool flat = false;        // the last check's definitions are copied from its one list
    size_t fresh_end = 0;     // the blocks from here on are all reused
    std::vector<InForce> in_force_after;
    // A block to scan, with the definitions made and in force before it.
    struct Scanned {
      uint32_t walked;
      uint32_t first_definition;
      uint32_t in_force;
    };
    std::vector<Scanned> scanned;
    std::vector<UndefinedReferrer> undefined;
  };
  DocumentEnd plan_document_end();
  std::pair<size_t, size_t> kept_range(size_t d) const;
  void keep_flat(DocumentEnd& end, size_t d, size_t first);
  void copy_definitions(DocumentEnd& end, const Walked& w, size_t d);
  void add_document_definitions(DocumentEnd& end);
  base::expected<void, zarvi_lint_core::LintError> prepare_matching(DocumentEnd& end);
  std::vector<std::shared_ptr<BlockUses>> scan_blocks(const DocumentEnd& end);
  // `text_index` numbers the block's undefined texts by their number in undefined_texts_.
  void add_block_uses(BlockUses& uses, std::unordered_map<uint32_t, uint32_t>& text_index,
                      const std::vector<Occurrence>& occurrences,
                      const std::vector<BlockUses::Use>& referee_uses) const;
  void keep_block_uses(const DocumentEnd& end, std::vector<std::shared_ptr<BlockUses>>& made);
  bool splice_uses(DocumentEnd& end);
  void collect_uses(DocumentEnd& end);
  void keep_for_next_check(DocumentEnd& end, bool spliced);
  void keep_defining_blocks(DocumentEnd& end);
  // A check of very many texts: from its first passing block on, the walk keeps a bit for each
  // block and the definitions of those that define something, and the document end scans every
  // block afresh from the check's list of blocks, putting each use straight into the output.
  zarvi_lint_core::HookResult walk_passing(zarvi_lint_core::LintContext& ctx,
                                           const zarvi_lint_core::BlockRef& block);
  zarvi_lint_core::HookResult passing_document_end(zarvi_lint_core::LintContext& ctx);

  zarvi_lint_core::BlockMemo<Kept> memo_;
  std::vector<Walked> walked_;
  std::vector<Walked> last_walked_;  // of the last finished check, in the memo's order
  // The check under way walked a block no later check meets: it leaves no memo, and keeps of
  // each block only whether it walked it.
  bool passing_walked_ = false;
  std::vector<uint64_t> passing_bits_;      // by block index, 64 a word
  std::vector<Defining> passing_defining_;  // in block order
  size_t passing_candidates_ = 0;           // the candidate terms of its blocks
  // The blocks of the last check that define something, in order, and whether the automaton and
  // its targets were built from their definitions.
  std::vector<std::shared_ptr<const BlockDefinitions>> last_defining_;
  bool terms_ready_ = false;
  // By definition of the last check, its uses as referrer and as referee; and its undefined
  // terms: the room to reserve when the next check has the same definitions.
  std::vector<std::pair<size_t, size_t>> last_use_counts_;
  size_t last_undefined_count_ = 0;
  // The last finished check: its blocks (index and serial of the uses) in walk order, and by
  // definition its uses, and its undefined terms; a check of the same definitions and blocks
  // but a few replaced takes the uses of the others from here.
  uint64_t next_serial_ = 1;
  std::vector<std::pair<size_t, uint64_t>> last_walk_;
  // The uses in one list, by definition its uses as referrer then as referee, each list from
  // its start on.
  std::vector<Span> last_spans_;
  std::vector<size_t> last_starts_;
  std::vector<UndefinedReferrer> last_undefined_;
  std::vector<Definition> definitions_;
  // By definition: the one its term named before it was redefined, and the one that redefined
  // it (kNever when none did). A line's definitions in force are those made before it and on it
  // that no definition made by then replaced.
  static constexpr size_t kNever = static_cast<size_t>(-1);
  std::vector<std::optional<size_t>> previous_definition_;
  std::vector<size_t> next_definition_;
  std::vector<Occurrence> occurrences_;
  size_t in_force_ = 0;  // the definitions in force: those made before that no later one replaced
  // After each defining block of the last check that put every definition in force: what was in
  // force there, which holds while the document defines the same terms in the same order.
  std::vector<InForce> last_in_force_;
  // Their definitions, in order, without uses; kept beside them.
  std::vector<Definition> last_definitions_;
  std::optional<aho_corasick::Automaton> term_automaton_;
  // The patterns of term_automaton_ in one text, each ending where automaton_ends_ says.
  std::string automaton_text_;
  std::vector<size_t> automaton_ends_;
  std::vector<PatternTargets> pattern_targets_;  // by pattern number, and one past the last
  std::vector<uint32_t> targets_;
  std::vector<uint32_t> meanings_in_force_;  // beside targets_
  // Places in a list hashed and compared by the text there, and texts as themselves: a set of
  // places finds an entry by its text without holding a copy of it.
  template <class T>
  struct ByText {
    using is_transparent = void;
    const std::vector<T>* list;
    static std::string_view text(const Definition& d) { return d.referrer.text; }
    static std::string_view text(std::string_view s) { return s; }
    std::string_view at(size_t i) const { return text((*list)[i]); }
    size_t operator()(size_t i) const { return std::hash<std::string_view>()(at(i)); }
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    bool operator()(size_t a, size_t b) const { return at(a) == at(b); }
    bool operator()(std::string_view s, size_t b) const { return s == at(b); }
    bool operator()(size_t a, std::string_view s) const { return at(a) == s; }
  };
  // By term: its first definition (whose text keys it) and its newest.
  std::unordered_map<size_t, size_t, ByText<Definition>, ByText<Definition>> term_index_{
      0, ByText<Definition>{&definitions_}, ByText<Definition>{&definitions_}};
  // The texts of the undefined terms the check found, each once: a long text uses a few very
  // often. Occurrences and the output name them by number.
  std::vector<std::string> undefined_texts_;
  std::unordered_set<size_t, ByText<std::string>, ByText<std::string>> undefined_index_{
      0, ByText<std::string>{&undefined_texts_}, ByText<std::string>{&undefined_texts_}};
  uint32_t undefined_text(std::string_view text);
  // Once the blocks are scanned: the terms and undefined texts are looked up no more.
  void drop_term_lookups();
  std::string candidate_;  // the text of the candidate at hand
};

}  // namespace reference_resolver::ja
