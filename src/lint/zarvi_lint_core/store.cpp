#include "lint/zarvi_lint_core/store.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf.hpp"

namespace zarvi_lint_core {
namespace {

constexpr std::string_view kTarget = "zarvi_lint_core::store";
// In the order of LintStore::Hook.
constexpr std::array<std::string_view, 9> kHookNames = {
    "check_document",       "check_document_end", "check_text_block",
    "check_text_block_end", "check_line",         "check_line_end",
    "check_token",          "check_token_end",    "check_whole_block"};

}  // namespace

LintStore::LintStore(std::unique_ptr<Tokenizer> tokenizer, Lang lang, bool output_document)
    : tokenizer_(std::move(tokenizer)), lang_(lang), output_document_(output_document) {}

void LintStore::insert(std::unique_ptr<LintHooks> lint) {
  const std::string_view name = lint->name();
  auto same =
      std::find_if(lints_.begin(), lints_.end(), [&](const auto& l) { return l->name() == name; });
  if (same == lints_.end()) {
    lints_.push_back(std::move(lint));
    register_hooks(lints_.size() - 1);
    return;
  }
  const size_t index = static_cast<size_t>(same - lints_.begin());
  for (auto& list : hooks_) std::erase(list, index);
  *same = std::move(lint);
  register_hooks(index);
}

void LintStore::register_hooks(size_t index) {
  const LintHooks& l = *lints_[index];
  const bool wants[kHookCount] = {
      l.wants_document(),       l.wants_document_end(), l.wants_text_block(),
      l.wants_text_block_end(), l.wants_line(),         l.wants_line_end(),
      l.wants_token(),          l.wants_token_end(),    l.wants_whole_block()};
  for (int h = 0; h < kHookCount; ++h) {
    if (wants[h]) hooks_[h].push_back(index);
  }
}

// Calls one hook on every lint that wants it, stopping at the first failure. A hook nobody
// wants costs nothing, not even its span.
template <class Call>
HookResult LintStore::run(Hook hook, Call&& call) {
  const auto& list = hooks_[hook];
  if (list.empty()) return {};
  base::log::Span span;
  std::optional<base::log::SpanScope> scope;
  if (trace_hooks_) {
    span = base::log::Span::open(base::log::Level::Info, kTarget, kHookNames[hook]);
    if (span) scope.emplace(span.ref());
  }
  for (size_t index : list) {
    HookResult r = call(*lints_[index]);
    if (!r) return r;
  }
  return {};
}

base::expected<StoreResult, LintError> LintStore::check(
    const Texts& texts, std::span<const LangMask> masks, bool filter_by_lang,
    const base::CancelFlag& cancel, std::span<std::string> take, std::span<const TextKey> keys) {
  // Nothing would read the blocks: they are not made.
  if (lints_.empty() && !output_document_) {
    if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
    return StoreResult();
  }
  for (auto& lint : lints_) lint->reset();
  trace_hooks_ = base::log::enabled(base::log::Level::Info, kTarget);
  LintContext ctx;
  ctx.lang = lang_;
  ctx.filter_by_lang = filter_by_lang;
  ctx.cancel = cancel;
  // Counted before the parse, which may take the texts.
  size_t text_bytes = 0;
  texts.each([&](std::string_view text) { text_bytes += text.size(); });
  // The walk passes over the texts of the other language; only the document reads their blocks.
  // A check of very many texts whose lints read a block only while the walk is at it walks each
  // block as it is made, and holds none past that.
  const bool streamed = texts.size() > kMostKeptTexts && !output_document_ &&
                        hooks_[kDocument].empty() && hooks_[kWholeBlock].empty();
  EachBlock each;
  if (streamed) {
    ctx.block_count = texts.size();
    each = [&](const BlockRef& block, size_t line_count) {
      return walk_block(ctx, block, line_count, masks[ctx.block_index], cancel);
    };
  }
  auto blocks = parse_document(texts, masks, *tokenizer_, lang_, filter_by_lang, cancel, take, keys,
                               &last_parse_, output_document_, each);
  if (!blocks) return base::unexpected(std::move(blocks).error());
  if (streamed) {
    last_parse_ = LastParse();
    if (auto r = run(kDocumentEnd, [&](LintHooks& l) { return l.check_document_end(ctx); }); !r)
      return base::unexpected(std::move(r).error());
    StoreResult result;
    result.outputs = std::move(ctx.outputs);
    return result;
  }
  // The parse's blocks replace the last ones once the check is done, but for those the block
  // cache does not keep; a check that fails, or of more than kHeldTextBytes, leaves none. One of
  // more than kMostKeptTexts texts leaves nothing of its parse.
  struct PutBack {
    LastParse& last;
    bool hold;
    bool keep;
    Blocks* blocks = nullptr;
    ~PutBack() {
      if (!keep) {
        last = LastParse();
        return;
      }
      if (blocks == nullptr || !hold) {
        last.blocks.clear();
        return;
      }
      last.blocks = std::move(*blocks).take();
      for (size_t i : last.passing) last.blocks[i].reset();
    }
  } put_back{last_parse_, text_bytes <= kHeldTextBytes, texts.size() <= kMostKeptTexts};
  if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
  ctx.block_count = blocks->size();
  ctx.blocks = &*blocks;
  if (auto r = walk(ctx, texts, *blocks, cancel); !r) return base::unexpected(std::move(r).error());
  StoreResult result;
  result.outputs = std::move(ctx.outputs);
  if (output_document_) result.document = to_document(*blocks);
  put_back.blocks = &*blocks;
  return result;
}

size_t LintStore::held_blocks() const {
  return static_cast<size_t>(std::count_if(last_parse_.blocks.begin(), last_parse_.blocks.end(),
                                           [](const BlockRef& b) { return b != nullptr; }));
}

HookResult LintStore::walk(LintContext& ctx, const Texts& texts, const Blocks& blocks,
                           const base::CancelFlag& cancel) {
  if (!ctx.filter_by_lang) {
    if (auto r = run(kDocument, [&](LintHooks& l) { return l.check_document(ctx, blocks); }); !r)
      return r;
  }
  auto walked = blocks.each([&](const BlockRef& block) -> HookResult {
    // The parse's counts and masks, read without reaching into an unchanged block; a text that
    // has no block and no count is there.
    const size_t i = ctx.block_index;
    size_t line_count = 0;
    if (i < last_parse_.line_counts.size()) {
      line_count = last_parse_.line_counts[i];
    } else {
      line_count = block ? block->lines.size() : zarvi_lint_core::line_count(texts[i]);
    }
    const LangMask mask = i < last_parse_.masks.size() ? last_parse_.masks[i] : block->lang_mask;
    return walk_block(ctx, block, line_count, mask, cancel);
  });
  if (!walked) return walked;
  return run(kDocumentEnd, [&](LintHooks& l) { return l.check_document_end(ctx); });
}

HookResult LintStore::walk_block(LintContext& ctx, const BlockRef& block, size_t line_count,
                                 LangMask mask, const base::CancelFlag& cancel) {
  if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
  const bool walked = !ctx.filter_by_lang || mask == 0 || mask_contains(mask, lang_);
  if (!walked) {
    ctx.line_index += line_count;
    ++ctx.block_index;
    return {};
  }
  ctx.char_offset = 0;
  if (auto r = run(kTextBlock, [&](LintHooks& l) { return l.check_text_block(ctx, *block); }); !r)
    return r;
  if (auto r = run(kWholeBlock, [&](LintHooks& l) { return l.check_whole_block(ctx, block); }); !r)
    return r;
  // Without line or token lints the lines are not walked one by one.
  const bool by_line = !hooks_[kLine].empty() || !hooks_[kLineEnd].empty() ||
                       !hooks_[kToken].empty() || !hooks_[kTokenEnd].empty();
  if (!by_line) ctx.line_index += line_count;
  for (size_t k = 0; by_line && k < block->lines.size(); ++k) {
    if (cancel.cancelled()) return base::unexpected(LintError::cancelled());
    const Line& line = block->lines[k];
    if (auto r = run(kLine, [&](LintHooks& l) { return l.check_line(ctx, line); }); !r) return r;
    if (!hooks_[kToken].empty() || !hooks_[kTokenEnd].empty()) {
      for (const Token& token : line.tokens()) {
        if (auto r = run(kToken, [&](LintHooks& l) { return l.check_token(ctx, token); }); !r)
          return r;
        if (auto r = run(kTokenEnd, [&](LintHooks& l) { return l.check_token_end(ctx); }); !r)
          return r;
      }
    }
    if (auto r = run(kLineEnd, [&](LintHooks& l) { return l.check_line_end(ctx); }); !r) return r;
    ++ctx.line_index;
    ctx.char_offset += line.length + 1;
  }
  if (auto r = run(kTextBlockEnd, [&](LintHooks& l) { return l.check_text_block_end(ctx); }); !r)
    return r;
  ++ctx.block_index;
  return {};
}

}  // namespace zarvi_lint_core
