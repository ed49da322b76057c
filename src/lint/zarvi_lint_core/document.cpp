#include "lint/zarvi_lint_core/document.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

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
// long document stays: an edit of one text then parses that text alone. A block of more than
// kMostBlockBytes (one text of a megabyte or more) is not kept: the lints keep what they found
// in a kept block beside their output, which a text of megabytes cannot afford within a request.
constexpr size_t kBlockCacheBytes = size_t{256} << 20;
constexpr size_t kMostBlockBytes = kBlockCacheBytes / 16;

struct BlockParseCache {
  std::mutex mutex;
  base::LruCache<BlockKey, BlockRef, BlockKeyHash> entries{size_t{1} << 20, kBlockCacheBytes};
};

// What a block holds in memory, with the cache entry around it.
size_t bytes_of(const Block& block) {
  return sizeof(Block) + 160 + block.shared_bytes() + block.storage_bytes();
}

// Tokens of one array of a block: lines of fewer tokens share it.
constexpr size_t kChunkTokens = size_t{1} << 16;

size_t heap_of(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// The heap of the distinct surfaces and feature lists of a line of more than kSharesCounted
// tokens, each counted once; those of shorter lines are the tokenizers' lasting ones.
constexpr size_t kSharesCounted = 4096;

// Handle numbers seen, one bit each, in maps of 64 Ki numbers made as numbers reach them: a
// shard's numbers lie together, so a line's values touch few maps.
class SeenIds {
 public:
  bool first_time(uint32_t id) {
    const uint32_t block = id >> kBlockBits;
    if (block != last_block_ || last_ == nullptr) {
      auto& bits = blocks_[block];
      if (bits.empty()) bits.resize(kBlockWords);
      last_block_ = block;
      last_ = bits.data();
    }
    uint64_t& word = last_[(id >> 6) & (kBlockWords - 1)];
    const uint64_t bit = uint64_t{1} << (id & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  static constexpr uint32_t kBlockBits = 16;
  static constexpr size_t kBlockWords = (size_t{1} << kBlockBits) / 64;
  std::unordered_map<uint32_t, std::vector<uint64_t>> blocks_;
  uint32_t last_block_ = 0;
  uint64_t* last_ = nullptr;
};

size_t shared_bytes_of(std::span<const Token> tokens) {
  if (tokens.size() <= kSharesCounted) return 0;
  SeenIds seen;
  size_t bytes = 0;
  constexpr size_t kNode = sizeof(std::atomic<size_t>) + 8;  // the count and the block's header
  for (const Token& t : tokens) {
    if (const std::string* s = t.surface.get(); s && seen.first_time(t.surface.id())) {
      bytes += kNode + sizeof(std::string) + heap_of(*s);
    }
    if (const auto* f = t.features.get(); f && seen.first_time(t.features.id())) {
      bytes += kNode + sizeof(*f) + f->heap_bytes();
    }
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

// The end of the line that starts at `start` (before a CR LF or LF) and the start of the next,
// as split_lines cuts them.
std::pair<size_t, size_t> line_end(std::string_view text, size_t start) {
  const size_t lf = text.find('\n', start);
  if (lf == std::string_view::npos) return {text.size(), text.size()};
  const size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
  return {end, lf + 1};
}

LintError too_many_lines() {
  return LintError::tokenizer(
      TokenizerError::tokenize("text of more than " + std::to_string(Lines::kMost) + " lines"));
}

// `owned`, when given, is the string of `text`, which the block takes as the buffer its lines
// point into, line terminators and all.
// `arena`, when given, holds the block (which the cache does not keep), its lines and tokens,
// and its lines' texts unless `in_place`: `text` then lies in texts the arena holds.
base::expected<BlockRef, LintError> build_block(std::string_view text, std::string* owned,
                                                LangMask mask, Tokenizer& tokenizer, Lang lang,
                                                bool filter_by_lang, bool passing,
                                                const base::CancelFlag& cancel,
                                                const std::shared_ptr<BlockArena>& arena,
                                                bool in_place) {
  const bool tokenised = !filter_by_lang || mask == 0 || mask_contains(mask, lang);
  // Made at their size: a text of many short lines would otherwise grow its lists by doubling.
  const size_t count = line_count(text);
  if (count > Lines::kMost) return base::unexpected(too_many_lines());
  std::shared_ptr<Block> block;
  if (arena) {
    block = std::shared_ptr<Block>(arena, &arena->add_block(count));
  } else {
    block = std::make_shared<Block>();
    block->reserve_lines(count);
  }
  block->lang_mask = mask;
  block->passing = passing;
  if (owned && !arena) {
    text = block->take_text(std::move(*owned));
  } else if (!arena) {
    block->reserve_text(text.size() - (count > 0 ? count - 1 : 0));
  }
  for (size_t start = 0; start < text.size();) {
    if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
    const auto [end, next] = line_end(text, start);
    const std::string_view line_text = text.substr(start, end - start);
    start = next;
    // A line records its size in 32 bits, tokenised or not.
    if (line_text.size() > tokenizer::kMaxLineBytes) {
      return base::unexpected(LintError::tokenizer(TokenizerError::tokenize(
          "line longer than " + std::to_string(tokenizer::kMaxLineBytes) + " bytes")));
    }
    std::vector<Token> line_tokens;
    if (tokenised) {
      auto tokens = tokenizer.tokenize_cached(line_text);
      if (!tokens && tokens.error().kind() == tokenizer::TokenizerError::Kind::Cancelled)
        return base::unexpected(LintError::cancelled());
      if (!tokens) return base::unexpected(LintError::tokenizer(std::move(tokens).error()));
      line_tokens = std::move(*tokens);
      if (!arena) block->add_shared_bytes(shared_bytes_of(line_tokens));
    }
    Line& line = [&]() -> Line& {
      if (!arena) return block->add_line(line_text, std::move(line_tokens));
      const size_t token_count = line_tokens.size();
      return block->add_placed_line(in_place ? line_text : arena->place_text(line_text),
                                    arena->place_tokens(std::move(line_tokens)), token_count);
    }();
    if (tokenised && lang == Lang::Ja) {
      if (const auto heading = shared::find_heading(line_text)) {
        line.heading_end = static_cast<uint32_t>(heading->second);
      }
    }
  }
  if (!arena) {
    block->shrink();
  } else if (owned) {
    std::string().swap(*owned);  // the arena holds a copy of its lines
  }
  return BlockRef(std::move(block));
}

}  // namespace

std::string_view BlockArena::place_text(std::string_view text) {
  if (text.empty()) return {};
  char* at = nullptr;
  if (text.size() > kTextChunk / 4) {
    at = own_texts_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size())).get();
  } else {
    if (text_used_ + text.size() > text_room_) {
      // Chunks grow from small ones, for a parse of few distinct texts.
      text_room_ = std::max(
          text.size(), texts_.empty() ? kTextChunk / 256 : std::min(kTextChunk, 2 * text_room_));
      texts_.push_back(std::make_unique_for_overwrite<char[]>(text_room_));
      text_used_ = 0;
    }
    at = texts_.back().get() + text_used_;
    text_used_ += text.size();
  }
  std::copy(text.begin(), text.end(), at);
  return {at, text.size()};
}

template <class T>
T* BlockArena::place(std::vector<std::vector<T>>& chunks, std::deque<std::vector<T>>& own,
                     size_t most, size_t count) {
  if (count > most / 4) return own.emplace_back(count).data();
  if (chunks.empty() || chunks.back().size() + count > chunks.back().capacity()) {
    // Chunks grow from small ones, for a parse of few distinct texts.
    const size_t room =
        std::max(count, chunks.empty() ? most / 256 : std::min(most, 2 * chunks.back().capacity()));
    chunks.emplace_back().reserve(room);
  }
  std::vector<T>& chunk = chunks.back();
  const size_t at = chunk.size();
  chunk.resize(at + count);
  return chunk.data() + at;
}

const Token* BlockArena::place_tokens(std::vector<Token>&& tokens) {
  if (tokens.empty()) return nullptr;
  Token* at = place(tokens_, own_tokens_, kTokenChunk, tokens.size());
  std::move(tokens.begin(), tokens.end(), at);
  return at;
}

Block& BlockArena::add_block(size_t line_count) {
  Block& block = blocks_.emplace_back();
  if (line_count > 0) block.lines.data_ = place(lines_, own_lines_, kLineChunk, line_count);
  return block;
}

Line& Block::add_placed_line(std::string_view text, const Token* tokens, size_t token_count) {
  Line& line = lines.data_[lines.size_++];
  line.length = static_cast<uint32_t>(base::utf::count_code_points(text));
  line.set_text(text);
  line.token_data = tokens;
  line.token_count = static_cast<uint32_t>(token_count);
  return line;
}

void Block::reserve_lines(size_t count) {
  Storage& st = storage();
  st.lines.reserve(count);
  lines.data_ = st.lines.data();
}

Line& Block::append_line() {
  Storage& st = storage();
  Line& line = st.lines.emplace_back();
  lines.data_ = st.lines.data();
  lines.size_ = static_cast<uint32_t>(st.lines.size());
  return line;
}

void Block::reserve_text(size_t bytes) {
  Storage& st = storage();
  if (st.text.size() + bytes <= st.text.capacity()) return;
  const char* old = st.text.data();
  st.text.reserve(std::max(st.text.size() + bytes, st.text.capacity() * 2));
  repoint_text(old);
}

void Block::repoint_text(const char* old) {
  Storage& st = storage();
  if (st.text.data() == old) return;
  for (Line& line : st.lines) {
    if (line.text_size > 0) line.text_data = st.text.data() + (line.text_data - old);
  }
}

std::string_view Block::take_text(std::string&& text) {
  Storage& st = storage();
  st.text = std::move(text);
  return st.text;
}

Line& Block::add_line(std::string_view text, std::vector<Token> tokens) {
  Storage& st = storage();
  Line& line = append_line();
  line.length = static_cast<uint32_t>(base::utf::count_code_points(text));
  if (!text.empty()) {
    const char* base = st.text.data();
    if (text.data() >= base && text.data() + text.size() <= base + st.text.size()) {
      line.set_text(text);
    } else {
      reserve_text(text.size());
      const size_t at = st.text.size();
      st.text.append(text);
      line.set_text(std::string_view(st.text.data() + at, text.size()));
    }
  }
  if (!tokens.empty()) {
    if (st.tokens.empty() ||
        st.tokens.back().size() + tokens.size() > st.tokens.back().capacity()) {
      fit_last_chunk();
      size_t held = 0;
      for (const auto& chunk : st.tokens) held += chunk.size();
      const size_t room = std::min(kChunkTokens, std::max<size_t>(held, 64));
      st.last_chunk_line = st.lines.size() - 1;
      // A line of a chunk's worth of tokens or more keeps its own array, which is not copied.
      st.last_chunk_taken = tokens.size() >= room;
      if (st.last_chunk_taken) {
        st.tokens.push_back(std::move(tokens));
        line.token_data = st.tokens.back().data();
        line.token_count = static_cast<uint32_t>(st.tokens.back().size());
        return line;
      }
      st.tokens.emplace_back().reserve(room);
    }
    std::vector<Token>& chunk = st.tokens.back();
    const size_t at = chunk.size();
    std::move(tokens.begin(), tokens.end(), std::back_inserter(chunk));
    line.token_data = chunk.data() + at;
    line.token_count = static_cast<uint32_t>(tokens.size());
  }
  return line;
}

void Block::shrink() {
  if (!storage_) return;
  Storage& st = *storage_;
  if (st.text.capacity() - st.text.size() > st.text.size() / 4 + 64) {
    const char* old = st.text.data();
    st.text.shrink_to_fit();
    repoint_text(old);
  }
  fit_last_chunk();
}

void Block::fit_last_chunk() {
  if (!storage_) return;
  Storage& st = *storage_;
  if (st.tokens.empty() || st.last_chunk_taken ||
      st.tokens.back().size() == st.tokens.back().capacity())
    return;
  std::vector<Token>& chunk = st.tokens.back();
  std::vector<Token> exact;
  exact.reserve(chunk.size());
  std::move(chunk.begin(), chunk.end(), std::back_inserter(exact));
  const Token* old = chunk.data();
  for (size_t k = st.last_chunk_line; k < st.lines.size(); ++k) {
    Line& line = st.lines[k];
    if (line.token_count > 0 && line.token_data >= old && line.token_data < old + chunk.size()) {
      line.token_data = exact.data() + (line.token_data - old);
    }
  }
  chunk = std::move(exact);
}

size_t Block::storage_bytes() const {
  if (!storage_) return 0;
  const Storage& st = *storage_;
  size_t bytes = sizeof(Storage) + 16 + st.lines.capacity() * sizeof(Line) + heap_of(st.text) +
                 st.tokens.capacity() * sizeof(std::vector<Token>);
  for (const auto& chunk : st.tokens) bytes += chunk.capacity() * sizeof(Token);
  return bytes;
}

size_t line_count(std::string_view text) {
  const auto feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n');
}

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
    const Texts& texts, std::span<const LangMask> masks, Tokenizer& tokenizer, Lang lang,
    bool filter_by_lang, const base::CancelFlag& cancel, std::span<std::string> take,
    std::span<const TextKey> keys, LastParse* last, bool foreign, const EachBlock& each) {
  const size_t n = std::min(texts.size(), masks.size());
  const bool skip_foreign = !foreign && last && filter_by_lang && n > kMostKeptTexts;
  auto& cache = block_parse_cache();
  CancelScope scope(tokenizer, cancel);
  LastParse parse;
  parse.filter_by_lang = filter_by_lang;
  // The next parse looks at the texts of this one only when they are few enough to keep.
  const bool looked_at = n <= kMostKeptTexts;
  if (looked_at) parse.keys.reserve(n);
  const bool streamed = each && n > kMostKeptTexts;
  // The blocks of a check of very many texts lie together, unless each goes once walked.
  const auto arena = n > kMostKeptTexts && !streamed ? std::make_shared<BlockArena>() : nullptr;
  // Whose lines' texts lie in the texts, when they are packed.
  const bool in_place = arena && texts.packed();
  if (in_place) arena->hold(texts.packed());
  // The walk reads a block's count of lines from the block, or from the text where there is
  // none, unless the next parse looks at the counts or the text is taken.
  const bool counted = !streamed && (looked_at || (skip_foreign && !take.empty()));
  if (counted) parse.line_counts.reserve(n);
  parse.masks.assign(masks.begin(), masks.begin() + static_cast<long>(n));
  Blocks blocks(arena);
  if (!streamed) blocks.reserve(n);
  // Hands a block on, or lists it with its line count.
  const auto put = [&](BlockRef block, size_t lines) -> base::expected<void, LintError> {
    if (streamed) return each(block, lines);
    if (counted) parse.line_counts.push_back(static_cast<uint32_t>(lines));
    blocks.push_back(std::move(block));
    return {};
  };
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
  // The blocks of a check of very many texts, which the cache does not take, and those it serves
  // them, are shared between copies of a text met a little before, by the slot of their key.
  struct Recent {
    BlockKey key;
    BlockRef block;
  };
  constexpr size_t kRecentSlots = 256;
  std::vector<Recent> recent(n > kMostKeptTexts ? kRecentSlots : 0);
  for (size_t i = 0; i < n; ++i) {
    const TextKey text = i < keys.size() ? keys[i] : text_key(texts[i]);
    if (looked_at) parse.keys.push_back(text);
    if (skip_foreign && masks[i] != 0 && !mask_contains(masks[i], lang)) {
      if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
      const size_t lines = line_count(texts[i]);
      if (lines > Lines::kMost) return base::unexpected(too_many_lines());
      if (i < take.size()) std::string().swap(take[i]);
      if (auto r = put(nullptr, lines); !r) return base::unexpected(r.error());
      continue;
    }
    if (look_back) {
      const size_t end = std::min({last->blocks.size(), last->keys.size(), cursor + kWindow});
      size_t j = cursor;
      while (j < end && !(last->keys[j] == text && last->masks[j] == masks[i])) ++j;
      if (j < end && last->blocks[j]) {
        if (i < take.size()) std::string().swap(take[i]);
        if (auto r = put(std::move(last->blocks[j]), last->line_counts[j]); !r) {
          return base::unexpected(r.error());
        }
        cursor = j + 1;
        continue;
      }
    }
    const BlockKey key{text, masks[i], lang, filter_by_lang};
    Recent* slot = recent.empty() ? nullptr : &recent[BlockKeyHash{}(key) % recent.size()];
    if (slot && slot->block && slot->key == key) {
      if (i < take.size()) std::string().swap(take[i]);
      if (auto r = put(slot->block, slot->block->lines.size()); !r) {
        return base::unexpected(r.error());
      }
      continue;
    }
    std::optional<BlockRef> hit;
    {
      std::lock_guard lock(cache.mutex);
      hit = cache.entries.get(key);
    }
    if (hit) {
      if (i < take.size()) std::string().swap(take[i]);
      // Held once for its copies.
      if (arena) arena->hold(*hit);
      if (slot) *slot = {key, *hit};
      const size_t lines = (*hit)->lines.size();
      if (auto r = put(std::move(*hit), lines); !r) return base::unexpected(r.error());
      continue;
    }
    std::string* owned = i < take.size() ? &take[i] : nullptr;
    auto block = build_block(texts[i], owned, masks[i], tokenizer, lang, filter_by_lang,
                             n > kMostKeptTexts, cancel, arena, in_place);
    if (!block) return base::unexpected(std::move(block).error());
    if (slot) *slot = {key, *block};
    const size_t bytes = bytes_of(**block);
    if (block_cache_keeps(**block)) {
      std::lock_guard lock(cache.mutex);
      cache.entries.put(key, *block, bytes);
    } else {
      if (looked_at) parse.passing.push_back(i);
    }
    const size_t lines = (*block)->lines.size();
    if (auto r = put(std::move(*block), lines); !r) return base::unexpected(r.error());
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

bool block_cache_keeps(const Block& block) {
  return !block.passing && bytes_of(block) <= kMostBlockBytes;
}

std::vector<BlockRef> Blocks::take() && {
  if (!arena_) return std::move(refs_);
  std::vector<BlockRef> refs;
  refs.reserve(addresses_.size());
  for (const Block* block : addresses_) refs.push_back(of_arena(block));
  return refs;
}

Document to_document(const Blocks& blocks) {
  Document doc;
  doc.blocks.reserve(blocks.size());
  for (const BlockRef& block : blocks) {
    DocumentBlock& out_block = doc.blocks.emplace_back();
    out_block.lines.reserve(block->lines.size());
    for (const Line& line : block->lines) {
      DocumentLine& out_line = out_block.lines.emplace_back();
      out_line.tokens.reserve(line.token_count);
      for (const Token& token : line.tokens()) {
        out_line.tokens.push_back({std::string(token.surface_text()),
                                   token.features ? *token.features : std::vector<std::string>{}});
      }
    }
  }
  return doc;
}

}  // namespace zarvi_lint_core
