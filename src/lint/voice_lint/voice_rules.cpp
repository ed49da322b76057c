/*
 * Classifies tokens by their IPADIC features, follows sentences and verb groups along a line, and
 * writes findings. The token tests compare feature slots, and a missing slot counts as no match.
 * LineWalk carries its reading position, sentence start and last marker from one query to the
 * next, so queries must not go backwards. report turns a token range into a character span and
 * appends it to the lint's output record.
 */
#include "lint/voice_lint/voice_rules.hpp"

#include <fmt/format.h>

#include "base/utf.hpp"

namespace voice_lint {

bool is_passive_auxiliary(const Token& t) {
  // Slot 6 is the base form, so inflected forms such as れ match too.
  return slot_is(t, 0, "動詞") && slot_is(t, 1, "接尾") &&
         (slot_is(t, 6, "れる") || slot_is(t, 6, "られる"));
}
bool is_suru_verb(const Token& t) { return slot_is(t, 0, "動詞") && slot_is(t, 6, "する"); }
bool is_independent_verb(const Token& t) { return slot_is(t, 0, "動詞") && slot_is(t, 1, "自立"); }
bool is_sahen_noun(const Token& t) { return slot_is(t, 0, "名詞") && slot_is(t, 1, "サ変接続"); }

bool is_agent_marker(const Token& t) {
  const std::string_view s = t.surface_text();
  return slot_is(t, 0, "助詞") && (s == "により" || s == "による" || s == "によって");
}
bool is_object_marker(const Token& t) { return slot_is(t, 0, "助詞") && t.surface_text() == "を"; }

namespace {

bool continues_group(const Token& t) {
  return (slot_is(t, 0, "動詞") && (slot_is(t, 1, "非自立") || slot_is(t, 1, "接尾"))) ||
         (slot_is(t, 0, "助詞") && slot_is(t, 1, "接続助詞")) || slot_is(t, 0, "助動詞");
}

bool ends_sentence(const Token& t) {
  if (slot_is(t, 0, "記号") && slot_is(t, 1, "句点")) return true;
  const std::string_view s = t.surface_text();
  return s == "。" || s == "．" || s == "！" || s == "？" || s == "!" || s == "?";
}

}  // namespace

size_t group_end(std::span<const Token> tokens, size_t p) {
  while (p + 1 < tokens.size() && continues_group(tokens[p + 1])) ++p;
  return p;
}

// Reads the tokens before p, leaving p itself out. In 甲 により 。 書類 が 書か with p = 5, the agent at 1
// lies before the sentence start at 3, so the answer is false.
bool LineWalk::marked_before(size_t p) {
  for (; read_ < p; ++read_) {
    if (ends_sentence(tokens_[read_])) sentence_ = read_ + 1;
    if (marks_(tokens_[read_])) marked_ = read_;
  }
  return marked_ != SIZE_MAX && marked_ >= sentence_;
}

size_t LineWalk::group_end(size_t p) {
  // A position inside the group last measured ends where that group ends.
  if (group_from_ == SIZE_MAX || p < group_from_ || p > group_to_) {
    group_from_ = p;
    group_to_ = voice_lint::group_end(tokens_, p);
  }
  return group_to_;
}

zarvi_lint_core::HookResult report(zarvi_lint_core::LintContext& ctx, std::string_view lint_name,
                                   std::span<const Token> tokens, zarvi_lint_core::LineChars& chars,
                                   size_t s, size_t e, std::string_view message_format,
                                   std::string_view proposal) {
  std::string text;
  for (size_t j = s; j <= e; ++j) text += tokens[j].surface_text();
  // Both ends count characters, not bytes: an offset of 10 with 7 characters before a
  // five-character group gives 17 to 22.
  const size_t start = ctx.char_offset + chars.chars_before(tokens[s].byte_start);
  const size_t end = start + base::utf::count_code_points(text);

  std::any* slot = ctx.outputs.find(lint_name);
  // The record is made with the first finding, so a check that finds nothing adds none.
  if (slot == nullptr) {
    ctx.outputs.put(lint_name, zarvi_lint_core::VoiceLintOutput{});
    slot = ctx.outputs.find(lint_name);
  }
  // The pointer form of any_cast gives null for another type instead of throwing.
  auto* output = std::any_cast<zarvi_lint_core::VoiceLintOutput>(slot);
  if (output == nullptr) {
    return base::unexpected(
        zarvi_lint_core::LintError::check("Failed to downcast VoiceLintOutput"));
  }
  std::string message = fmt::format(fmt::runtime(message_format), text, proposal);
  output->lints.push_back({std::string(lint_name),
                           std::move(message),
                           std::move(text),
                           {ctx.block_index, start, end},
                           zarvi_lint_core::Level::Info});
  return {};
}

}  // namespace voice_lint
