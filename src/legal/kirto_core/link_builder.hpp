// The link builder: turns the tokens of one paragraph or table cell, one at a time as the token
// parser reads them, into citation links with their law and their position keys from and to.
// It keeps no state: everything lives in the caller's token and link lists. Single-threaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "legal/kirto_core/poskey_builder.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/kirto_core/settled_links.hpp"
#include "legal/kirto_core/token_list.hpp"

namespace kirto_core::link_builder {

// Everything a build step reads besides the tokens and links: the text with its
// char_byte_offsets table, the paragraph context, the table column (-1 for body text), the
// table's carried link (absent for body text) and the links the walk settled, which come before
// the list a step is given (none when absent).
struct BuildContext {
  const JbnText& source;
  const std::vector<uint64_t>& offsets;
  const ParagraphContext& paragraph;
  int32_t column = -1;
  const std::optional<Link>& table_link;
  const SettledLinks* settled = nullptr;

  uint64_t settled_count() const { return settled != nullptr ? settled->size() : 0; }
};

// Builds or extends links for token n (below the token count): appends at most one link or
// grows an existing one; may leave a link of length 0 at the end, which the caller removes.
void build_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                std::vector<Link>& links);
// Appends the link with its place in the walk's list (the settled links first) as its index.
void push_link(const BuildContext& ctx, std::vector<Link>& links, Link link);
// A new link for the token, fresh or inheriting the law of `inherit`.
Link new_link_for_token(const JbnTextToken& token, const Link* inherit);
// Folds the last link into the one before it when the two bound a から / 乃至 range.
void merge_range_links(const TokenList& tokens, std::vector<Link>& links);
// Rebuilds the last link from its own tokens (read again from `tokens`), after the last token
// was replaced by a longer one. Nothing happens on an empty list.
void rebuild_last_link(const BuildContext& ctx, const TokenList& tokens, std::vector<Link>& links);
// Free-text keys of the links into the own law replaced by the document's keys of that title.
void resolve_own_law_keys(std::vector<Link>& links, const std::vector<tamsu::BexoPosKey>& keys,
                          const std::optional<std::string>& own_hou_cd);
// Both carry a connective with group and attribute; equal attributes, different groups.
bool same_attribute_other_group(const JbnTextToken& a, const JbnTextToken& b);

}  // namespace kirto_core::link_builder
