// The Japanese side of the matcher: the clause number that heads a paragraph (第３条, ２の３,
// （イ）), the number a list label expresses, and the cross references inside a paragraph
// (第３条の２第１項第二号, 前条, 同項第2号, 及び第4項 ...), plain, filtered or classified. Pure
// functions; the compiled patterns are shared read-only, so any number of threads may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "legal/numbering_matcher/ja/exclude.hpp"
#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher::ja::matcher {

std::optional<NumberingBranch> detect_numbering(std::string_view text);

NumberingBranch classify_list_label(std::string_view label, int32_t level, int32_t value);

// Hits sorted by start, ranges in UTF-16 units. `context` is the paragraph's own numbering;
// `adjacent`, where given, the articles around it in the document (for 前条 and 次条).
std::vector<ReferenceHit> find_references(std::string_view text,
                                          const std::optional<Numbering>& context,
                                          exclude::SelfTerms terms,
                                          const AdjacentArticles* adjacent = nullptr);

// find_references, the hits packed and their ranges in bytes.
HitList find_byte_references(std::string_view text, const std::optional<Numbering>& context,
                             exclude::SelfTerms terms, const AdjacentArticles* adjacent = nullptr);

// One match of JA_FULL_REFERENCE as a hit with a byte range; `allow_attachment` lets a
// reference right after an attachment or supplementary-provision term through.
std::optional<ReferenceHit> build_full_reference_hit(std::string_view text,
                                                     const base::RegexMatch& match,
                                                     exclude::SelfTerms terms,
                                                     bool allow_attachment);

// The article number a relative word (前条, 次条, 本条) names from the current article, if any.
using RelativeArticleRule = std::optional<int32_t> (*)(std::string_view word, int32_t current);

std::vector<ReferenceHit> collect_relative_article_hits(std::string_view text,
                                                        const base::Regex& pattern,
                                                        RelativeArticleRule rule, int32_t current);

// Byte ranges of hits in text order (each starts at or after the start of the one before, and
// not far before the end of the one before) into UTF-16 units.
void convert_hit_ranges_to_utf16(std::string_view text, HitList& hits);

// The hits of a paragraph under `policy` and, with `classify`, its classified hits: the
// references are looked for once for both where both read them alike.
struct ParagraphReferences {
  HitList hits;
  std::optional<ClassifiedHitList> classified;
};
ParagraphReferences find_paragraph_references(
    std::string_view text, const std::optional<Numbering>& context, ResolutionPolicy policy,
    const std::optional<DocumentContext>& document_context, bool classify,
    const AdjacentArticles* adjacent = nullptr);

// find_references less the hits right after an external-document, attachment or
// supplementary-provision term.
std::vector<ReferenceHit> find_references_strict(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context,
    const AdjacentArticles* adjacent = nullptr);

// Every hit of find_references and every explicit reference right after an attachment or
// supplementary-provision term, each once, by range, with its classification.
std::vector<ClassifiedReferenceHit> find_classified_references(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context,
    const AdjacentArticles* adjacent = nullptr);

}  // namespace numbering_matcher::ja::matcher
