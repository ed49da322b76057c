// The numbering matcher's entry points: the numbering a paragraph carries (from its text or its
// list label), the cross references in a paragraph (plain, filtered under the strict policy, or
// classified), renumbering plans and reference resolution. Every range that leaves these
// functions is in UTF-16 code units. Pure functions over read-only shared patterns: any number of
// threads may call them at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/records.hpp"
#include "legal/numbering_matcher/renumber.hpp"
#include "legal/numbering_matcher/resolver.hpp"

namespace numbering_matcher {

std::optional<NumberingBranch> detect_numbering(std::string_view text, Locale locale);

std::optional<NumberingBranch> detect_list_label_numbering(std::string_view label, int32_t level,
                                                           int32_t value, Locale locale);

std::vector<ReferenceHit> find_references(std::string_view text, Locale locale,
                                          const std::optional<Numbering>& context,
                                          ResolutionPolicy policy,
                                          const std::optional<DocumentContext>& document_context,
                                          const AdjacentArticles* adjacent = nullptr);

std::vector<ReferenceHit> find_references_core(std::string_view text, Locale locale,
                                               const std::optional<Numbering>& context,
                                               const AdjacentArticles* adjacent = nullptr);

std::vector<ClassifiedReferenceHit> find_classified_references(
    std::string_view text, Locale locale, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context,
    const AdjacentArticles* adjacent = nullptr);

// The /find-numberings answer for one paragraph of `request` read alone: 前条 and 次条 count by
// number, as without the other paragraphs' headings.
ParagraphNumberingResult find_paragraph_numberings(const FindNumberingsRequest& request,
                                                   const ParagraphRequest& paragraph);

// Every paragraph of the request on the data-parallel pool; results in request order. 前条 and 次条
// follow the article order of the headings the paragraphs carry (those with `parse_branch`).
std::vector<ParagraphNumberingResult> find_numberings(const FindNumberingsRequest& request);
// The same results handed to `take` a run of paragraphs at a time, in request order, so that a
// request of very many paragraphs holds the results of one run only; `take` may move them away.
void find_numberings(const FindNumberingsRequest& request,
                     const std::function<void(std::span<ParagraphNumberingResult>)>& take);

}  // namespace numbering_matcher
