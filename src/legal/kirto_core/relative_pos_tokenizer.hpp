// Token recognisers for words that point at a position relative to the text or to the last
// citation (同法, 同条, この条, 本条, 前条, 次の各号 …), the range words から, 乃至 and まで, and
// the jurisdiction's connectives. Each looks at one character index and returns a new token or
// nothing; `offsets` is the char_byte_offsets table of the source's text. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"

namespace kirto_core::relative_pos_tokenizer {

struct RelativePosContext {
  JkgLevel jkg_level;  // deepest levels the jurisdiction cites
  HssLevel hss_level;
  const Jititai* jurisdiction;
  bool curr_parsed;
};

using Offsets = std::vector<uint64_t>;

std::optional<JbnTextToken> dou_hou_token(const JbnText& source, const RelativePosContext& ctx,
                                          uint64_t i, const std::vector<std::string>& words,
                                          const Offsets& offsets);
std::optional<JbnTextToken> dou_jou_token(const JbnText& source, const RelativePosContext& ctx,
                                          uint64_t i, const Offsets& offsets);
// Styles 2 and 3 read no current, previous or next positions.
std::optional<JbnTextToken> curr_token(const JbnText& source, const RelativePosContext& ctx,
                                       uint64_t i, uint8_t style, const Offsets& offsets);
std::optional<JbnTextToken> prev_next_token(const JbnText& source, const RelativePosContext& ctx,
                                            uint64_t i, uint8_t style, const Offsets& offsets);
std::optional<JbnTextToken> prev_next_each_token(const JbnText& source,
                                                 const RelativePosContext& ctx, uint64_t i,
                                                 uint8_t style, const Offsets& offsets);
std::optional<JbnTextToken> range_word_token(const JbnText& source, const RelativePosContext& ctx,
                                             uint64_t i, const Offsets& offsets);
std::optional<JbnTextToken> conn_word_token(const JbnText& source, const RelativePosContext& ctx,
                                            uint64_t i, const std::vector<Setsuzokugo>& list,
                                            const Offsets& offsets);

}  // namespace kirto_core::relative_pos_tokenizer
