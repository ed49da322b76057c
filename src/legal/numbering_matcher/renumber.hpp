// Rewriting of recorded cross references after the clauses were renumbered. A reference is only
// rewritten when its target is identified without doubt and the user has not edited it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher {

// One entry per anchor that needs rewriting, in anchor order.
std::vector<RenumberPlanEntry> plan_renumbering(
    const std::vector<ReferenceRenumberParagraph>& paragraphs,
    const std::vector<ReferenceRenumberAnchor>& anchors);
// The same plans, and for every other anchor the reason it got none.
RenumberOutcome plan_renumbering_explained(
    const std::vector<ReferenceRenumberParagraph>& paragraphs,
    const std::vector<ReferenceRenumberAnchor>& anchors);

// "en:section", "ja:jou", "en:list", ... or "other:" and the text.
std::string numbering_kind_key(std::string_view text);
std::string normalize_fingerprint(std::string_view text);
bool is_bracketed_text(std::string_view text);
// The reference text `current_text` rewritten for `target` in the style `info`.
std::optional<std::string> render_reference(std::string_view current_text,
                                            const AnchorTextInformation& info,
                                            const Numbering& target);

}  // namespace numbering_matcher
