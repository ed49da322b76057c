// Clean-up and tests over the paragraph records and links of a parse, and access to the
// neighbouring token and to the link that holds a token. Pure functions over the caller's data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/token_list.hpp"

namespace kirto_core {

namespace parser_util {

// `type` is one of `types`.
bool is_any(std::string_view type, std::initializer_list<std::string_view> types);

// Removes, keeping the order of the rest: links flagged for deletion; citations of the own law
// as a whole; and, in supplementary provisions, bare law titles and abbreviations.
void remove_superseded_links(std::vector<Link>& links, std::string_view paragraph_key,
                             const std::optional<std::string>& own_hou_cd, std::string_view jtt_cd);
// The same over the text's links or every cell's links, with the paragraph's key.
void remove_superseded_links(ParagraphInfo& info, const std::optional<std::string>& own_hou_cd,
                             std::string_view jtt_cd);
void remove_other_word_links(std::vector<Link>& links);
// At least 3 bytes, contains "削除" and ends with "〕".
bool is_deleted_marker(std::string_view text);
// Part kind exactly "s" or "k".
bool is_supplementary_key(std::string_view key_text);
bool has_hyo_keisyo_link(const ParagraphInfo& info);

}  // namespace parser_util

namespace jbn_text_parser_util {

// A copy of token n - 1; none for n = 0 or n beyond the list.
std::optional<JbnTextToken> previous_token(const TokenList& tokens, uint64_t n);
// The place of the first link that holds a token with that index (a token parser's token is
// held by one link at most).
std::optional<size_t> link_of_token(const std::vector<Link>& links, uint64_t token_index);

}  // namespace jbn_text_parser_util

}  // namespace kirto_core
