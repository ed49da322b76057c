// The token document of a check: one immutable Block per checked text, cut into lines of tokens.
// Blocks are shared by reference-counted handles between the process-wide block cache, the
// checks and the lint hooks, and are never changed, so any thread may read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

namespace zarvi_lint_core {

using tokenizer::feature_index;
using tokenizer::text_key;
using tokenizer::TextKey;
using tokenizer::Token;
using tokenizer::Tokenizer;

struct Line {
  // Byte range in `text` of the clause-heading label that begins the line (第1条, (1), …);
  // set only when a Japanese store parsed the line.
  std::optional<std::pair<uint32_t, uint32_t>> heading;
  std::string text;  // without its line terminator
  std::vector<Token> tokens;
};

struct Block {
  std::vector<Line> lines;
  std::vector<uint32_t> line_lengths;  // characters of each line's text
  LangMask lang_mask = 0;
  // The heap of the surfaces and feature lists that only the tokens of one long line share (the
  // English tokenizer makes them per distinct word of such a line), as the block cache counts it.
  size_t shared_bytes = 0;
};

using BlockRef = std::shared_ptr<const Block>;
// The document of a check as the walk and the document hook see it: one block per text.
using Blocks = std::vector<BlockRef>;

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
  std::vector<size_t> line_counts;  // of each block
  bool filter_by_lang = false;
  std::vector<BlockRef> blocks;  // empty where the block is not held
  std::vector<size_t> passing;   // the blocks the cache does not keep, by place
};

// Cuts at each line feed, dropping a carriage return right before it; the piece after the last
// line feed is a line only when it is not empty. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The blocks of `texts` (only the first min(texts, masks) are used), served from the
// process-wide block cache (bounded by bytes) when the same text was parsed before with the same
// mask, store language and filter flag. With `filter_by_lang` on, a text whose mask is not 0
// and lacks `lang` gives a block of untokenised lines. `cancel` is looked at between lines and,
// through the tokenizer, inside a long one; it ends the parse with the Cancelled error.
// `take`, when not empty, holds the same strings as `texts`, which their owner gives up: a text
// of one line then moves into its block instead of being copied, and any other is dropped once
// its block is made or found: each is left empty. `keys`, when not empty, are the texts' keys.
// `last`, when given, is looked at first (the blocks found there move out of it) and then holds
// this parse's keys, masks, line counts and passing blocks: the caller puts this parse's blocks
// in place of the last ones, or clears them.
base::expected<Blocks, LintError> parse_document(
    std::span<const std::string> texts, std::span<const LangMask> masks, Tokenizer& tokenizer,
    Lang lang, bool filter_by_lang, const base::CancelFlag& cancel = base::CancelFlag(),
    std::span<std::string> take = {}, std::span<const TextKey> keys = {},
    LastParse* last = nullptr);

Document to_document(const Blocks& blocks);

// Whether the block cache keeps a block of this size: one that it does not is gone with the
// checks that hold it, so what a lint remembers of it is never used again.
bool block_cache_keeps(const Block& block);

}  // namespace zarvi_lint_core
