// Small steps shared by the token recognisers: tests at a character index, lengthening a token
// over a following word, premade-token and connective look-ups. `offsets` is the
// char_byte_offsets table of the same text. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace kirto_core::jbn_text_tokenizer_util {

// A fresh token at `offset`: every optional field absent, every count 0.
JbnTextToken fresh_token(uint64_t offset);

bool starts_with_dai(std::string_view text, uint64_t i, const std::vector<uint64_t>& offsets);
// Lengthens the token over the first word of `suffixes` that follows it, when its link covers
// all of it.
void extend_by_suffix(std::string_view text, JbnTextToken& token,
                      const std::vector<std::string>& suffixes,
                      const std::vector<uint64_t>& offsets);
// The text without its first "）" when no "（" comes before it.
std::string remove_stray_close_paren(std::string_view text);

// The first element of a list of spans (characters [offset, offset + length)) that holds a
// character, found by a binary search over the pieces the spans cut the characters into: a
// look-up at every character of a text costs no walk over the whole list.
class SpanIndex {
 public:
  SpanIndex() = default;
  template <class T>
  explicit SpanIndex(const std::vector<T>& list) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(list.size());
    for (const T& e : list) spans.emplace_back(e.offset, e.offset + e.length);
    build(spans);
  }
  // The list index of the first span holding character `i`; none when no span holds it.
  std::optional<size_t> first_at(uint64_t i) const;

 private:
  void build(const std::vector<std::pair<uint64_t, uint64_t>>& spans);

  std::vector<uint64_t> starts_;  // first character of each piece, ascending
  std::vector<uint32_t> owners_;  // the piece's first span, kNoSpan for none
};

// The first of `tokens` holding character `i`; `index` is SpanIndex(tokens).
std::optional<JbnTextToken> find_token_at(uint64_t i, const std::vector<JbnTextToken>& tokens,
                                          const SpanIndex& index);
// Empty connectives are passed over: they would match everywhere with no length.
std::optional<Setsuzokugo> find_setsuzokugo_at(std::string_view text, uint64_t i,
                                               const std::vector<Setsuzokugo>& list,
                                               const std::vector<uint64_t>& offsets);
std::string_view text_until_next_token(std::string_view text, uint64_t i,
                                       const std::vector<JbnTextToken>& tokens,
                                       const std::vector<uint64_t>& offsets);
// Kind and level from the level keyword (条項号編章節款目) that ends at byte `end`.
void set_level_from_keyword(JbnTextToken& token, std::string_view text, uint64_t end);
// The longest prefix of characters that are の, ノ or neither hiragana nor katakana.
std::string number_prefix(std::string_view text);

}  // namespace kirto_core::jbn_text_tokenizer_util
