#include "lint/youjiyougo/youjiyougo_lint.hpp"

#include <algorithm>
#include <array>

#include "base/embedded.hpp"
#include "base/siphash.hpp"
#include "base/utf.hpp"
#include "lint/youjiyougo/line_cache.hpp"
#include "lint/youjiyougo_dsl/parser.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(youjiyougo_check_rules);
TAVU_EMBEDDED(youjiyougo_preprocess_rules);

namespace youjiyougo {
namespace {

using youjiyougo_dsl::NameScope;
using youjiyougo_parser::Id;
using youjiyougo_parser::NodeRef;
using youjiyougo_parser::Token;
using zarvi_lint_core::LintError;
using zarvi_lint_core::LintList;
using zarvi_lint_core::YoujiYougoOutput;

constexpr std::string_view kOutputName = "youjiyougo";

// The order in which token preprocessing tries the phrases of the shipped preprocess text; it
// decides which of two merges at one token is made.
// clang-format off
constexpr std::array<std::string_view, 57> kShippedPhraseOrder = {
    "数６", "での", "なかった", "なければ", "にも", "並びに", "数と助数詞", "数４", "数２",
    "ための", "名詞と接頭接尾辞", "そのと結合語", "数９", "各別に", "年", "括弧付き数", "するとき",
    "数１", "各条文", "数全角", "数８", "との", "あった", "月", "ことに", "もの", "合理的で",
    "どうか", "するところ", "名詞と係助詞", "数０", "日", "動詞と助動詞と接続助詞",
    "助動詞と接続助詞", "への", "形容動詞語幹類", "動詞すると接尾辞", "数", "前条文", "数３",
    "ために", "からの", "数７", "条文指示", "形容動詞", "先に", "とは", "同一", "本条文", "数５",
    "名詞と副詞化助詞", "すると", "につき", "には", "条文番号", "とした", "条文番号符",
};
// clang-format on

}  // namespace

std::span<const std::string_view> shipped_phrase_order() { return kShippedPhraseOrder; }

namespace {

// The shipped text's phrases in the order above (any phrase the list does not name follows in
// text order); any other text's phrases in text order.
std::vector<Id> preprocess_phrase_order(const youjiyougo_dsl::CompiledRuleSet& set,
                                        std::string_view text) {
  if (text != embedded_preprocess_text()) return set.phrases;
  std::vector<Id> order;
  for (std::string_view name : kShippedPhraseOrder) {
    if (auto id = set.environment.lookup(NameScope::global(), name)) order.push_back(*id);
  }
  for (Id id : set.phrases) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  }
  return order;
}

std::vector<Id> phrases_of(const std::vector<MessageEntry>& messages) {
  std::vector<Id> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(m.phrase);
  return out;
}

// The character extent in `line` of the listed tokens: from the first token's start, at character
// `start`, to the end of the furthest token, so that whitespace left out of the tokens between
// them is counted. Falls back to the matched text's length when the tokens' byte offsets do not
// fit the line.
uint64_t span_end(const zarvi_lint_core::Line& line, youjiyougo_parser::Tokens tokens,
                  const youjiyougo_parser::MatchNode& node, const youjiyougo_parser::MatchedText& m,
                  uint64_t start) {
  const size_t start_byte = m.byte_start;
  size_t end_byte = 0;
  node.for_each_index(
      [&](uint64_t i) { end_byte = std::max<size_t>(end_byte, tokens[i].byte_end); });
  if (end_byte <= start_byte || end_byte > line.text().size()) return start + m.length;
  return start +
         base::utf::count_code_points(line.text().substr(start_byte, end_byte - start_byte));
}

// The lint's output in the check context, made when absent.
YoujiYougoOutput* output_of(zarvi_lint_core::LintContext& ctx) {
  std::any* slot = ctx.outputs.find(kOutputName);
  if (slot == nullptr) {
    ctx.outputs.put(kOutputName, YoujiYougoOutput{});
    slot = ctx.outputs.find(kOutputName);
  }
  return std::any_cast<YoujiYougoOutput>(slot);
}

}  // namespace

std::string_view embedded_rules_text() { return TAVU_EMBEDDED_DATA(youjiyougo_check_rules); }
std::string_view embedded_preprocess_text() {
  return TAVU_EMBEDDED_DATA(youjiyougo_preprocess_rules);
}

size_t memo_budget(size_t tokens) { return (size_t{64} << 20) + tokens * 1024; }

uint64_t rules_digest(std::string_view rules_text,
                      std::optional<std::string_view> preprocess_text) {
  std::string stream(rules_text);
  stream += '\xFF';
  if (preprocess_text) {
    stream += '\x01';
    stream += *preprocess_text;
    stream += '\xFF';
  } else {
    stream += '\x00';
  }
  return base::siphash13(stream);
}

youjiyougo_parser::Preprocessor compile_preprocess(std::string_view preprocess_text) {
  auto set = youjiyougo_dsl::compile_rule_items(youjiyougo_dsl::parse_str(preprocess_text));
  std::vector<Id> order = preprocess_phrase_order(set, preprocess_text);
  return youjiyougo_parser::Preprocessor{
      youjiyougo_parser::ParseContext(set.environment.take_arena()), std::move(order),
      std::move(set.converter)};
}

std::unique_ptr<YoujiYougoLint> YoujiYougoLint::create() {
  return build(embedded_rules_text(), embedded_preprocess_text());
}

std::unique_ptr<YoujiYougoLint> YoujiYougoLint::build(
    std::string_view rules_text, std::optional<std::string_view> preprocess_text) {
  std::optional<youjiyougo_parser::Preprocessor> preprocess;
  if (preprocess_text) preprocess.emplace(compile_preprocess(*preprocess_text));
  auto set = youjiyougo_dsl::compile_rule_items(youjiyougo_dsl::parse_str(rules_text));
  return std::make_unique<YoujiYougoLint>(std::move(set.messages), set.environment.take_arena(),
                                          std::move(preprocess),
                                          youjiyougo::rules_digest(rules_text, preprocess_text));
}

YoujiYougoLint::YoujiYougoLint(std::vector<MessageEntry> messages,
                               youjiyougo_parser::Arena rules_arena,
                               std::optional<youjiyougo_parser::Preprocessor> preprocess,
                               uint64_t rules_digest)
    : messages_(std::move(messages)),
      rules_(std::move(rules_arena)),
      index_(rules_.arena(), phrases_of(messages_)),
      preprocess_(std::move(preprocess)),
      rules_digest_(rules_digest),
      next_start_(messages_.size(), 0) {
  // Merged texts the rules never test need not be run together (a long run's reading alone can
  // be twice its text).
  if (preprocess_) {
    preprocess_->joined = rules_.arena().fields_read() | preprocess_->converter.fields_read();
  }
}

// The memo and scratch a line may leave behind for the next one; more is given back.
constexpr size_t kKeptBytes = size_t{1} << 20;

base::expected<LintList, LintError> YoujiYougoLint::match_line(const zarvi_lint_core::Line& line,
                                                               const base::CancelFlag& cancel) {
  // The memos live for this line only: whatever way it ends, a long line's storage goes.
  struct Release {
    YoujiYougoLint& lint;
    ~Release() {
      lint.rules_.release(kKeptBytes);
      if (lint.preprocess_) youjiyougo_parser::release(*lint.preprocess_, kKeptBytes);
      lint.preprocessed_.release(kKeptBytes);
      // Only the messages that matched moved on from 0.
      for (const Found& f : lint.found_) lint.next_start_[f.message] = 0;
      if (lint.found_.capacity() * sizeof(Found) > kKeptBytes) {
        std::vector<Found>().swap(lint.found_);
      } else {
        lint.found_.clear();
      }
    }
  } release{*this};
  const auto failed = [](const youjiyougo_parser::ParseError& e) {
    return base::unexpected(e.kind() == youjiyougo_parser::ParseError::Kind::Cancelled
                                ? LintError::cancelled()
                                : LintError::check(e.message()));
  };
  const size_t budget = memo_budget(line.tokens().size());
  youjiyougo_parser::Tokens tokens = line.tokens();
  if (preprocess_) {
    preprocess_->context.set_cancel(cancel ? &cancel : nullptr);
    preprocess_->context.set_memo_budget(budget);
    auto merged = youjiyougo_parser::preprocess_into(*preprocess_, line.tokens(), preprocessed_);
    preprocess_->context.set_cancel(nullptr);
    if (!merged) return failed(merged.error());
    tokens = preprocessed_.tokens();
  }
  rules_.reset();
  rules_.set_cancel(cancel ? &cancel : nullptr);
  rules_.set_memo_budget(budget);
  struct Unset {
    youjiyougo_parser::ParseContext& rules;
    ~Unset() { rules.set_cancel(nullptr); }
  } unset{rules_};

  candidates_.reserve(64);
  for (uint64_t p = 0; p < tokens.size(); ++p) {
    if ((p & 4095) == 4095 && cancel.cancelled()) return base::unexpected(LintError::cancelled());
    rules_.forget_before(p);
    index_.candidates(tokens[p].surface_text(), p == 0, candidates_);
    for (size_t m : candidates_) {
      if (p < next_start_[m]) continue;
      auto r = rules_.parse_by_id(tokens, messages_[m].phrase, p);
      if (!r) return failed(r.error());
      if (r->matched) {
        next_start_[m] = r->end;
        found_.push_back({m, std::move(r->node)});
      }
    }
  }

  // By message, each message's matches in the order found.
  std::stable_sort(found_.begin(), found_.end(),
                   [](const Found& a, const Found& b) { return a.message < b.message; });
  LintList lints;
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& [m, node] : found_) {
    auto text = youjiyougo_parser::matched_text(*node, tokens);
    if (!text) continue;
    const uint64_t start = chars.chars_before(text->byte_start);
    lints.add(messages_[m].name,
              youjiyougo_parser::render_message(messages_[m].template_, text->text), text->text,
              {0, start, span_end(line, tokens, *node, *text, start)},
              zarvi_lint_core::Level::Warning);
  }
  return lints;
}

zarvi_lint_core::HookResult YoujiYougoLint::check_line(zarvi_lint_core::LintContext& ctx,
                                                       const zarvi_lint_core::Line& line) {
  LineCache& cache = youjiyougo_line_cache();
  const LineCacheKey key{rules_digest_, tokenizer::text_key(line.text())};
  {
    std::lock_guard lock(cache.mutex);
    if (const auto* cached = cache.lines.find(key)) {
      YoujiYougoOutput* output = output_of(ctx);
      if (output == nullptr) return base::unexpected(LintError::check("Failed to downcast"));
      if (*cached) output->lints.append_rebased(**cached, ctx.block_index, ctx.char_offset);
      return {};
    }
  }
  auto lints = match_line(line, ctx.cancel);
  if (!lints) return base::unexpected(std::move(lints).error());
  YoujiYougoOutput* output = output_of(ctx);
  if (output == nullptr) return base::unexpected(LintError::check("Failed to downcast"));
  output->lints.append_rebased(*lints, ctx.block_index, ctx.char_offset);
  const size_t bytes = bytes_of(*lints);
  if (bytes > LineCache::kMostLineBytes) return {};
  auto kept = lints->empty() ? nullptr : std::make_unique<LintList>(std::move(*lints));
  std::lock_guard lock(cache.mutex);
  cache.lines.put(key, std::move(kept), bytes);
  return {};
}

}  // namespace youjiyougo
