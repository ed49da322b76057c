// The token document of a check: one immutable Block per checked text, cut into lines of tokens.
// Blocks are shared by reference-counted handles between the process-wide block cache, the
// checks and the lint hooks, and are never changed, so any thread may read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "lint/tokenizer/text_key.hpp"
#include "lint/tokenizer/token.hpp"
#include "lint/tokenizer/tokenizer.hpp"
#include "lint/zarvi_lint_core/error.hpp"
#include "lint/zarvi_lint_core/lang.hpp"
#include "lint/zarvi_lint_core/texts.hpp"

namespace zarvi_lint_core {

using tokenizer::feature_index;
using tokenizer::text_key;
using tokenizer::TextKey;
using tokenizer::Token;
using tokenizer::Tokenizer;

// A line of a block: views into the block's own text and tokens. Lines are at most
// tokenizer::kMaxLineBytes bytes.
struct Line {
  const char* text_data = nullptr;
  const Token* token_data = nullptr;
  uint32_t text_size = 0;
  uint32_t token_count = 0;
  uint32_t length = 0;  // characters of text()
  // The byte in text() where the clause-heading label that begins the line (第1条, (1), …) ends;
  // set only when a Japanese store parsed the line. kNoHeading when there is none.
  uint32_t heading_end = kNoHeading;

  static constexpr uint32_t kNoHeading = std::numeric_limits<uint32_t>::max();

  // Without its line terminator.
  std::string_view text() const { return {text_data, text_size}; }
  std::span<const Token> tokens() const { return {token_data, token_count}; }
  bool has_heading() const { return heading_end != kNoHeading; }
  // Where the text after the heading label begins: 0 when there is none.
  size_t after_heading() const {
    return !has_heading() ? 0 : heading_end < text_size ? heading_end : text_size;
  }
  void set_text(std::string_view text) {
    text_data = text.data();
    text_size = static_cast<uint32_t>(text.size());
  }
};
// A block holds one per line of its text: texts of many short lines are mostly these.
static_assert(sizeof(Line) == 32);

// The lines of a block, in text order, where they lie: in the block's own storage or in an arena.
class Lines {
 public:
  const Line* begin() const { return data_; }
  const Line* end() const { return data_ + size_; }
  const Line* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Line& operator[](size_t k) const { return data_[k]; }
  const Line& front() const { return data_[0]; }
  const Line& back() const { return data_[size_ - 1]; }

  // A block records its number of lines in 32 bits.
  static constexpr size_t kMost = std::numeric_limits<uint32_t>::max();

 private:
  friend struct Block;
  friend class BlockArena;
  Line* data_ = nullptr;
  uint32_t size_ = 0;
};

// The lines of one text. Their texts lie in one buffer and their tokens in a few large arrays,
// so that a line costs little more than its bytes and tokens: a block is neither copied nor
// moved, as its lines point into it. A block of an arena holds no storage of its own.
struct Block {
  // The block's fields after it lie in its padding.
  [[no_unique_address]] Lines lines;
  LangMask lang_mask = 0;
  // Made by a check of more than kMostKeptTexts texts: the block cache does not keep it.
  bool passing = false;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Appends a line holding a copy of `text` (counting its characters) and the tokens. A `text`
  // that lies in what was given to take_text is used in place.
  Line& add_line(std::string_view text, std::vector<Token> tokens = {});
  // Room for this many lines, so that adding them moves none.
  void reserve_lines(size_t count);
  // Room for this many bytes of line text, so that adding them moves no line.
  void reserve_text(size_t bytes);
  // Takes `text` as the text buffer, before any line is added; the lines are then cut from it.
  std::string_view take_text(std::string&& text);
  // Appends a line whose text and tokens lie elsewhere and outlive the block, into the room for
  // lines that its arena made (BlockArena::add_block).
  Line& add_placed_line(std::string_view text, const Token* tokens, size_t token_count);
  // Gives back the room left over after the last line.
  void shrink();
  // The heap of the lines, their texts and tokens.
  size_t storage_bytes() const;
  // The heap of the surfaces and feature lists that only the tokens of one long line share (the
  // English tokenizer makes them per distinct word of such a line), as the block cache counts it.
  size_t shared_bytes() const { return storage_ ? storage_->shared_bytes : 0; }
  void add_shared_bytes(size_t bytes) {
    if (bytes > 0) storage().shared_bytes += bytes;
  }

 private:
  // What a block's lines point into, unless they lie in an arena.
  struct Storage {
    std::vector<Line> lines;
    std::string text;
    std::vector<std::vector<Token>> tokens;  // never grown past their capacity
    size_t last_chunk_line = 0;              // the first line whose tokens lie in tokens.back()
    bool last_chunk_taken = false;           // tokens.back() is the array a line came with
    size_t shared_bytes = 0;
  };
  Storage& storage() {
    if (!storage_) storage_ = std::make_unique<Storage>();
    return *storage_;
  }
  Line& append_line();
  void repoint_text(const char* old);
  void fit_last_chunk();

  std::unique_ptr<Storage> storage_;
};
// A check of very many short texts holds one per text.
static_assert(sizeof(Block) == 24);

using BlockRef = std::shared_ptr<const Block>;

// The blocks of one parse of very many texts, with their lines' texts and tokens, in a few large
// arrays: such a text costs its block, its lines and its tokens, without the allocations of its
// own. Its blocks are handed out under the arena's one count of holders, so it lives as long as
// any of them.
class BlockArena {
 public:
  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // A block with room for `line_count` lines in the arena, which add_placed_line fills.
  Block& add_block(size_t line_count);
  // A copy of `text` that lives as long as the arena.
  std::string_view place_text(std::string_view text);
  // The tokens, moved where they live as long as the arena.
  const Token* place_tokens(std::vector<Token>&& tokens);
  // Holds the texts as long as the arena, so that its lines' texts may lie in them.
  void hold(std::shared_ptr<const PackedTexts> texts) { held_texts_ = std::move(texts); }
  // Holds a block made elsewhere as long as the arena.
  void hold(BlockRef block) { held_blocks_.push_back(std::move(block)); }

 private:
  // Appends `count` elements to the last of `chunks` (up to `most` each, never grown past their
  // capacity) or to a new one; more than a quarter of a chunk go to an array of their own.
  template <class T>
  T* place(std::vector<std::vector<T>>& chunks, std::deque<std::vector<T>>& own, size_t most,
           size_t count);

  static constexpr size_t kTextChunk = size_t{1} << 20;
  static constexpr size_t kTokenChunk = size_t{1} << 15;
  static constexpr size_t kLineChunk = size_t{1} << 15;
  std::deque<Block> blocks_;
  std::vector<std::unique_ptr<char[]>> texts_;  // up to kTextChunk bytes each
  size_t text_room_ = 0;                        // of texts_.back()
  size_t text_used_ = 0;
  std::vector<std::vector<Token>> tokens_;
  std::vector<std::vector<Line>> lines_;
  // A long line's text and tokens, and a long text's lines, each in an array of its own.
  std::vector<std::unique_ptr<char[]>> own_texts_;
  std::deque<std::vector<Token>> own_tokens_;
  std::deque<std::vector<Line>> own_lines_;
  std::shared_ptr<const PackedTexts> held_texts_;
  std::vector<BlockRef> held_blocks_;
};

// The document of a check as the walk and the document hook see it: one block per text (a null
// handle where the parse made none), in order. With an arena, the blocks are listed by address
// and handed out under the arena's handle: a text then costs a pointer here. Each is then the
// arena's or one the arena holds.
class Blocks {
 public:
  Blocks() = default;
  explicit Blocks(std::shared_ptr<BlockArena> arena) : arena_(std::move(arena)) {}

  size_t size() const { return arena_ ? addresses_.size() : refs_.size(); }
  bool empty() const { return size() == 0; }
  BlockRef operator[](size_t i) const { return arena_ ? of_arena(addresses_[i]) : refs_[i]; }
  void reserve(size_t count) { arena_ ? addresses_.reserve(count) : refs_.reserve(count); }
  void push_back(BlockRef block) {
    if (arena_) {
      addresses_.push_back(block.get());
    } else {
      refs_.push_back(std::move(block));
    }
  }

  // Hands out the blocks in order, each a handle of its own.
  class Iterator {
   public:
    BlockRef operator*() const { return (*blocks_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class Blocks;
    Iterator(const Blocks* blocks, size_t i) : blocks_(blocks), i_(i) {}
    const Blocks* blocks_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  // Calls f(block) on each block in order, a handle of the list's own where there is one; stops
  // at the first failure f gives.
  template <class F>
  auto each(F&& f) const -> decltype(f(BlockRef())) {
    if (!arena_) {
      for (const BlockRef& block : refs_) {
        if (auto r = f(block); !r) return r;
      }
      return {};
    }
    for (const Block* block : addresses_) {
      if (auto r = f(of_arena(block)); !r) return r;
    }
    return {};
  }
  // The handles, given up.
  std::vector<BlockRef> take() &&;

 private:
  BlockRef of_arena(const Block* block) const {
    return block ? BlockRef(arena_, block) : BlockRef();
  }

  std::vector<BlockRef> refs_;  // without an arena
  std::shared_ptr<BlockArena> arena_;
  std::vector<const Block*> addresses_;
};

// The detached copy a check returns: only what is written out as JSON.
struct DocumentToken {
  std::string surface;
  std::vector<std::string> features;
  bool operator==(const DocumentToken&) const = default;
};
struct DocumentLine {
  std::vector<DocumentToken> tokens;
  bool operator==(const DocumentLine&) const = default;
};
struct DocumentBlock {
  std::vector<DocumentLine> lines;
  bool operator==(const DocumentBlock&) const = default;
};
struct Document {
  std::vector<DocumentBlock> blocks;
  bool operator==(const Document&) const = default;
};

// The blocks of a store's last parse with what they were parsed from, looked at before the block
// cache: a text of the last check is found near the place where the text after the previous
// hit was, by comparing keys, without a lookup in the shared cache. A found block's handle moves
// into the new parse, so that an unchanged block is not read, nor its count of holders changed.
// Only blocks the block cache keeps are held here: a larger one is gone with its check.
struct LastParse {
  std::vector<TextKey> keys;
  std::vector<LangMask> masks;
  // Of each block, when the next parse looks at them or a text that has no block is taken (see
  // parse_document); a walk reads the others from the blocks, or the texts.
  std::vector<uint32_t> line_counts;
  bool filter_by_lang = false;
  std::vector<BlockRef> blocks;  // empty where the block is not held
  std::vector<size_t> passing;   // the blocks the cache does not keep, by place
};

// Cuts at each line feed, dropping a carriage return right before it; the piece after the last
// line feed is a line only when it is not empty. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// The number of lines split_lines makes of `text`.
size_t line_count(std::string_view text);

// The blocks of `texts` (only the first min(texts, masks) are used), served from the
// process-wide block cache (bounded by bytes) when the same text was parsed before with the same
// mask, store language and filter flag. With `filter_by_lang` on, a text whose mask is not 0
// and lacks `lang` gives a block of untokenised lines. `cancel` is looked at between lines and,
// through the tokenizer, inside a long one; it ends the parse with the Cancelled error.
// `take`, when not empty, holds the same strings as `texts`, which their owner gives up: a text
// then moves into its block instead of being copied, or is dropped once its block is found: each
// is left empty. `keys`, when not empty, are the texts' keys. The blocks of a check of more than
// kMostKeptTexts packed texts point into them and hold them.
// `last`, when given, is looked at first (the blocks found there move out of it) and then holds
// this parse's keys, masks, line counts and passing blocks (of more than kMostKeptTexts texts,
// which no later parse looks at, only the masks, and the line counts when a text left without a
// block is taken): the caller puts this parse's blocks in place of the last ones, or clears them.
// With `foreign` off and `last` given, a check of more than kMostKeptTexts texts makes no block
// for a text that the filter leaves untokenised: its place holds a null handle, and `last` its
// line count when it is taken (a walk reads no more of it). A text of more than Lines::kMost
// lines fails.
// `each`, when given, takes each block (or null handle) with its line count as soon as it is
// made, in order, instead of the list: a check of more than kMostKeptTexts texts whose lints keep
// nothing of a block then holds only the blocks of the copies met a little before, and `last`
// holds its masks alone. The parse stops at the first failure `each` gives.
using EachBlock = std::function<base::expected<void, LintError>(const BlockRef&, size_t)>;
base::expected<Blocks, LintError> parse_document(
    const Texts& texts, std::span<const LangMask> masks, Tokenizer& tokenizer, Lang lang,
    bool filter_by_lang, const base::CancelFlag& cancel = base::CancelFlag(),
    std::span<std::string> take = {}, std::span<const TextKey> keys = {}, LastParse* last = nullptr,
    bool foreign = true, const EachBlock& each = nullptr);

Document to_document(const Blocks& blocks);

// A check of more texts than this keeps none of the blocks it makes for the next check: the
// block cache does not take them, and what the lints found in them goes with the check. Each
// text costs its block and the lints' records of it beside its bytes, which for very many short
// texts is many times their bytes.
constexpr size_t kMostKeptTexts = size_t{1} << 14;

// Whether the block cache keeps a block of this size and making: one that it does not is gone
// with the checks that hold it, so what a lint remembers of it is never used again.
bool block_cache_keeps(const Block& block);

}  // namespace zarvi_lint_core
