// The English side of the matcher: the heading number that begins a paragraph (Article 5,
// Section 4.2, 1.2 (a) Scope, (b) The Company) and the cross-references inside a paragraph
// (Section 4.2(a), Articles II and IV, clause (b) of Section 7, Exhibit A, §§ 2 and 3, the
// preceding Section), plain, filtered or classified. Pure functions; the compiled patterns are
// shared read-only, so any number of threads may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/en/exclude.hpp"
#include "legal/numbering_matcher/offset.hpp"
#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher::en::matcher {

// One ASCII letter: its place in the alphabet, either case.
std::optional<int32_t> letter_ordinal(std::string_view text);

std::optional<NumberingBranch> detect_heading_en(std::string_view text);

// Hits sorted by (start, end), equal ranges once, ranges in UTF-16 units. `own` is the
// paragraph's own numbering; relative references (this Section ...) need its article.
std::vector<ReferenceHit> match_references_en(std::string_view text,
                                              const std::optional<Numbering>& own);

// match_references_en less the hits that point into another document or are attachments.
std::vector<ReferenceHit> find_references_en(std::string_view text,
                                             const std::optional<Numbering>& own,
                                             exclude::SelfTerms terms);

// The tables are absent for an all-ASCII text.
ReferenceClassification classify_reference_en(std::string_view text, const ReferenceHit& hit,
                                              const OffsetTable* unit_to_byte,
                                              const OffsetTable* byte_to_unit,
                                              exclude::SelfTerms terms);

// Every hit of match_references_en with its classification, in the matcher's order.
std::vector<ClassifiedReferenceHit> find_references_with_anchor_info_en(
    std::string_view text, const std::optional<Numbering>& own, exclude::SelfTerms terms);

}  // namespace numbering_matcher::en::matcher
