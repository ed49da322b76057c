// Small steps shared by the token recognisers: tests at a character index, lengthening a token
// over a following word, premade-token and connective look-ups. `offsets` is the
// char_byte_offsets table of the same text. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
std::optional<JbnTextToken> find_token_at(uint64_t i, const std::vector<JbnTextToken>& tokens);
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
