// Links for relative references, the cases of the link builder's dispatch for この条 / 本項,
// 前条 / 前各項, 次条 / 次の各号, 同法 and 同条 / 同項 / 同号: resolved against the paragraph's key
// or against the links already built. Each pushes at most one link or extends the last one.
#pragma once

#include <cstdint>
#include <vector>

#include "legal/kirto_core/link_builder.hpp"
#include "legal/kirto_core/token_list.hpp"

namespace kirto_core::link_builder::relative {

// RELATE_POS_KEY_CURR, _PREV and _NEXT: a link without a key is pushed flagged for deletion.
void build_unit_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                     std::vector<Link>& links);
// 同法: the law of the most recent link whose kind or title fits the expression.
void build_same_law_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                         std::vector<Link>& links);
// 同条 and the like: the unit of the most recent link whose wording names that level.
void build_same_unit_link(const BuildContext& ctx, const TokenList& tokens, uint64_t n,
                          std::vector<Link>& links);

}  // namespace kirto_core::link_builder::relative
