// Resolution of cross references to paragraphs: for each anchor, the paragraph it points to and
// the stretch of paragraphs that forms the referenced clause. Works from the paragraphs'
// numbering and positions only; never reads texts.
#pragma once

#include <vector>

#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher {

// Exactly one result per anchor, in anchor order; indices are positions in `paragraphs`.
std::vector<ResolvedReference> resolve_references(const std::vector<ResolverParagraph>& paragraphs,
                                                  const std::vector<ReferenceAnchor>& anchors);

}  // namespace numbering_matcher
