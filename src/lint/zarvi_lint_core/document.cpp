#include "lint/zarvi_lint_core/document.hpp"

#include <algorithm>
#include <mutex>

#include "base/lru_cache.hpp"
#include "base/utf.hpp"
#include "lint/shared/matcher.hpp"

namespace zarvi_lint_core {
namespace {

struct BlockKey {
  TextKey text;
  LangMask mask = 0;
  Lang lang = Lang::Ja;
  bool filter_by_lang = false;
  bool operator==(const BlockKey&) const = default;
};

struct BlockKeyHash {
  size_t operator()(const BlockKey& k) const {
    const size_t extra = (size_t{k.mask} << 2) | (size_t{static_cast<uint8_t>(k.lang)} << 1) |
                         size_t{k.filter_by_lang};
    return tokenizer::TextKeyHash{}(k.text) ^ (extra * 0x9e3779b97f4a7c15ULL);
  }
};

// Bounded by the bytes of the blocks it holds, not by their number, so that every text of a
// long document stays: an edit of one text then parses that text alone. A block larger than a
// quarter of the cache (one text of megabytes) is not kept.
constexpr size_t kBlockCacheBytes = size_t{256} << 20;

struct BlockParseCache {
  std::mutex mutex;
  base::LruCache<BlockKey, BlockRef, BlockKeyHash> entries{size_t{1} << 20, kBlockCacheBytes};
};

// What a block holds in memory, with the cache entry around it.
size_t bytes_of(const Block& block) {
  size_t bytes = sizeof(Block) + 160 + block.lines.capacity() * sizeof(Line) +
                 block.line_lengths.capacity() * sizeof(size_t);
  for (const Line& line : block.lines) {
    bytes += line.text.capacity() + line.tokens.capacity() * sizeof(Token);
  }
  return bytes;
}

// Sets the tokenizer's cancellation flag for as long as it lives.
class CancelScope {
 public:
  CancelScope(Tokenizer& tokenizer, const base::CancelFlag& cancel) : tokenizer_(tokenizer) {
    tokenizer_.set_cancel(cancel ? &cancel : nullptr);
  }
  ~CancelScope() { tokenizer_.set_cancel(nullptr); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Tokenizer& tokenizer_;
};

BlockParseCache& block_parse_cache() {
  static BlockParseCache cache;
  return cache;
}

// `owned`, when given, is the string of `text`, which a block of one line takes.
base::expected<BlockRef, LintError> build_block(std::string_view text, std::string* owned,
                                                LangMask mask, Tokenizer& tokenizer, Lang lang,
                                                bool filter_by_lang,
                                                const base::CancelFlag& cancel) {
  const bool tokenised = !filter_by_lang || mask == 0 || mask_contains(mask, lang);
  auto block = std::make_shared<Block>();
  block->lang_mask = mask;
  // Made at their size: a text of many short lines would otherwise grow its lists by doubling.
  const std::vector<std::string_view> line_texts = split_lines(text);
  block->lines.reserve(line_texts.size());
  block->line_lengths.reserve(line_texts.size());
  for (std::string_view line_text : line_texts) {
    if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
    Line line;
    if (owned && line_text.size() == owned->size()) {
      line.text = std::move(*owned);
      line_text = line.text;
    } else {
      line.text = std::string(line_text);
    }
    if (tokenised) {
      auto tokens = tokenizer.tokenize_cached(line_text);
      if (!tokens && tokens.error().kind() == tokenizer::TokenizerError::Kind::Cancelled)
        return base::unexpected(LintError::cancelled());
      if (!tokens) return base::unexpected(LintError::tokenizer(std::move(tokens).error()));
      line.tokens = std::move(*tokens);
      if (lang == Lang::Ja) line.heading = shared::find_heading(line_text);
    }
    block->line_lengths.push_back(base::utf::count_code_points(line_text));
    block->lines.push_back(std::move(line));
  }
  return BlockRef(std::move(block));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// The cache lock is held only for the lookup and the insert: two checks may build the same
// block at once, and the later insert replaces the earlier, equal block.
base::expected<Blocks, LintError> parse_document(
    std::span<const std::string> texts, std::span<const LangMask> masks, Tokenizer& tokenizer,
    Lang lang, bool filter_by_lang, const base::CancelFlag& cancel, std::span<std::string> take,
    std::span<const TextKey> keys, LastParse* last) {
  const size_t n = std::min(texts.size(), masks.size());
  auto& cache = block_parse_cache();
  CancelScope scope(tokenizer, cancel);
  LastParse parse;
  parse.filter_by_lang = filter_by_lang;
  parse.keys.reserve(n);
  parse.line_counts.reserve(n);
  parse.masks.assign(masks.begin(), masks.begin() + static_cast<long>(n));
  Blocks blocks;
  blocks.reserve(n);
  const bool look_back = last && last->filter_by_lang == filter_by_lang;
  // A failed parse leaves nothing to look at.
  struct Forget {
    LastParse* last;
    ~Forget() {
      if (last) *last = LastParse();
    }
  } forget{last};
  size_t cursor = 0;  // into last
  constexpr size_t kWindow = 8;
  for (size_t i = 0; i < n; ++i) {
    const TextKey text = i < keys.size() ? keys[i] : text_key(texts[i]);
    parse.keys.push_back(text);
    if (look_back) {
      const size_t end = std::min(last->blocks.size(), cursor + kWindow);
      size_t j = cursor;
      while (j < end && !(last->keys[j] == text && last->masks[j] == masks[i])) ++j;
      if (j < end && last->blocks[j]) {
        blocks.push_back(std::move(last->blocks[j]));
        parse.line_counts.push_back(last->line_counts[j]);
        cursor = j + 1;
        continue;
      }
    }
    const BlockKey key{text, masks[i], lang, filter_by_lang};
    std::optional<BlockRef> hit;
    {
      std::lock_guard lock(cache.mutex);
      hit = cache.entries.get(key);
    }
    if (hit) {
      parse.line_counts.push_back((*hit)->lines.size());
      blocks.push_back(std::move(*hit));
      continue;
    }
    std::string* owned = i < take.size() ? &take[i] : nullptr;
    auto block = build_block(texts[i], owned, masks[i], tokenizer, lang, filter_by_lang, cancel);
    if (!block) return base::unexpected(std::move(block).error());
    const size_t bytes = bytes_of(**block);
    if (bytes <= kBlockCacheBytes / 4) {  // block_cache_keeps
      std::lock_guard lock(cache.mutex);
      cache.entries.put(key, *block, bytes);
    } else {
      parse.passing.push_back(i);
    }
    parse.line_counts.push_back((*block)->lines.size());
    blocks.push_back(std::move(*block));
  }
  if (last) {
    forget.last = nullptr;
    // The caller puts this parse's blocks in place of the last ones once it is done with them,
    // or clears them (LintStore::check).
    last->keys = std::move(parse.keys);
    last->masks = std::move(parse.masks);
    last->line_counts = std::move(parse.line_counts);
    last->passing = std::move(parse.passing);
    last->filter_by_lang = filter_by_lang;
  }
  return blocks;
}

bool block_cache_keeps(const Block& block) { return bytes_of(block) <= kBlockCacheBytes / 4; }

Document to_document(const Blocks& blocks) {
  Document doc;
  doc.blocks.reserve(blocks.size());
  for (const BlockRef& block : blocks) {
    DocumentBlock& out_block = doc.blocks.emplace_back();
    out_block.lines.reserve(block->lines.size());
    for (const Line& line : block->lines) {
      DocumentLine& out_line = out_block.lines.emplace_back();
      out_line.tokens.reserve(line.tokens.size());
      for (const Token& token : line.tokens) {
        out_line.tokens.push_back({std::string(token.surface_text()),
                                   token.features ? *token.features : std::vector<std::string>{}});
      }
    }
  }
  return doc;
}

}  // namespace zarvi_lint_core
