// Position keys for citation tokens: the key of a token's own position, of its level alone, or
// of its position on top of a base key whose upper levels it inherits; and the small tests and
// adjustments the link builder makes around them. Pure functions over the caller's data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/token_list.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

// The document's paragraph records and the place of the one being parsed (inside the list).
// Refers to the list; the list must outlive the context.
struct ParagraphContext {
  const ParagraphList& paragraphs;
  uint64_t current = 0;

  const ParagraphInfo& info() const { return paragraphs[current]; }
  ParagraphCursor cursor() const { return ParagraphCursor(paragraphs, current); }
};

namespace poskey_builder {

// Heading depth of a heading-family detail; None for any other detail.
HssLevel heading_level(const tamsu::BexoPosKeyDetail& detail);

// A token that lacks a value a builder needs (its key kind, part class, or the level or detail
// the kind asks for) gets no key.
std::optional<tamsu::BexoPosKey> build_from_token(const JbnTextToken& token);
std::optional<tamsu::BexoPosKey> build_from_token_and_base(const JbnTextToken& token,
                                                           const tamsu::BexoPosKey& base);
// A key naming only the token's level (number 1 at that level), for relative references.
std::optional<tamsu::BexoPosKey> build_from_token_level(const JbnTextToken& token,
                                                        const tamsu::BexoPosKey* base);

// Part code "L20" becomes "L30"; any other code is left.
void promote_article_code(tamsu::BexoPosKey& key);
// Adds token n's linked length to the link that holds token n - 1.
void extend_previous_link(const TokenList& tokens, uint64_t n, std::vector<Link>& links);
// An article-form position right after an appended-table position belongs to the table's link.
bool is_table_continuation(const TokenList& tokens, uint64_t n, const std::vector<Link>& links);
// FUSOKU, POS_KEY, RELATE_POS_KEY_CURR / _PREV / _NEXT / _DOU_JOU.
bool is_position_token(const JbnTextToken& token);
// Free-text keys of the link replaced by the document's appendix key of the same title.
void resolve_appendix_keys(Link& link, const std::vector<tamsu::BexoPosKey>& keys);

}  // namespace poskey_builder

namespace position {

// The key of a token that refers into the paragraph being parsed: a heading-family token on the
// heading in force, an article-family token on the paragraph's own key (none when it has none).
std::optional<tamsu::BexoPosKey> token_key_in_paragraph(const JbnTextToken& token,
                                                        const ParagraphContext& ctx);

}  // namespace position

}  // namespace kirto_core
