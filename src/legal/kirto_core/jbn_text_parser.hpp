// The token parser: walks the wording of one text paragraph or table cell token by token
// (JbnTextParser::parse_text, declared with the tokenizer state in jbn_text_tokenizer.hpp), ties
// each token to the one whose law or position it continues, hands it to the link builder, grows
// positions over item subdivisions, then prunes the links: free-text keys resolved, links
// without a law dropped where nothing can resolve them, self-references marked deleted, and a
// link that introduces a following table marked for carrying over. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/kirto_core/jbn_text_tokenizer.hpp"
#include "legal/kirto_core/poskey_builder.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/token_list.hpp"

namespace kirto_core {

namespace jbn_text_parser {

// Steps of the walk over the token list, for token n, the newest.
void assign_keisyou_token_index(TokenList& tokens, uint64_t n);
const std::shared_ptr<const Setsuzokugo>& effective_setsuzokugo_conf(const TokenList& tokens,
                                                                     uint64_t n);
// Token n is a position already resolved to an item (号): subdivisions may follow.
bool needs_extension(const TokenList& tokens, uint64_t n, const std::vector<Link>& links);
// The key a continuation (item-subdivision labels) designates below `key`.
std::optional<tamsu::BexoPosKey> resolve_continuation_key(const JbnTextToken& continuation,
                                                          const tamsu::BexoPosKey& key);

}  // namespace jbn_text_parser

namespace position {

// Marks deleted the own-law links that point at the provision they stand in (or one that
// contains it), and those that inherit from a deleted link. Styles 2 and 3 mark nothing.
void mark_self_references(std::vector<Link>& links, const ParagraphContext& ctx,
                          const std::optional<std::string>& own_hou_cd, uint8_t style);
// The key text names the paragraph's own provision, or the article, item or heading around it.
bool points_to_own_provision(const tamsu::BexoPosKey& paragraph_key, std::string_view key_text,
                             const ParagraphContext& ctx);

}  // namespace position

}  // namespace kirto_core
