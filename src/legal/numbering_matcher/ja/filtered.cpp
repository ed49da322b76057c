// The strict and the classified reference searches over the Japanese matcher's hits. Both judge
// the packed hits of one search by their byte ranges, which leave in UTF-16 units.
#include <algorithm>

#include "legal/numbering_matcher/ja/exclude.hpp"
#include "legal/numbering_matcher/ja/matcher.hpp"
#include "legal/numbering_matcher/ja/regex.hpp"
#include "legal/numbering_matcher/offset.hpp"

namespace numbering_matcher::ja::matcher {
namespace {

exclude::SelfTerms self_terms(const std::optional<DocumentContext>& document_context) {
  if (!document_context) return {};
  return document_context->self_reference_terms;
}

bool holds_any(std::string_view text, std::span<const std::string_view> terms) {
  return std::any_of(terms.begin(), terms.end(), [&](std::string_view term) {
    return text.find(term) != std::string_view::npos;
  });
}

// The explicit references right after an attachment or supplementary-provision term, read
// although they point outside the paragraph's own provisions; in start order.
std::vector<ReferenceHit> attachment_references(std::string_view text, exclude::SelfTerms terms) {
  std::vector<ReferenceHit> out;
  if (!holds_any(text, exclude::ATTACHMENT_TERMS) &&
      !holds_any(text, exclude::SUPPLEMENTARY_PROVISION_TERMS)) {
    return out;
  }
  regex::for_each_full_reference(text, [&](const base::RegexMatch& m) {
    const size_t s = m.begin();
    if (!exclude::ends_with_term(text, s, exclude::ATTACHMENT_TERMS) &&
        !exclude::ends_with_term(text, s, exclude::SUPPLEMENTARY_PROVISION_TERMS)) {
      return;
    }
    if (auto hit = build_full_reference_hit(text, m, terms, true)) out.push_back(std::move(*hit));
  });
  return out;
}

// The hits and the attachment references, by range, each range once (a hit before an attachment
// reference of the same range).
HitList with_attachment_references(std::string_view text, const HitList& hits,
                                   exclude::SelfTerms terms) {
  std::vector<ReferenceHit> extra = attachment_references(text, terms);
  if (extra.empty()) return hits;  // the hits stand in range order, each range once
  std::vector<ReferenceHit> all = hits.to_vector();
  all.insert(all.end(), std::make_move_iterator(extra.begin()),
             std::make_move_iterator(extra.end()));
  std::stable_sort(all.begin(), all.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    return a.range.end < b.range.end;
  });
  all.erase(
      std::unique(all.begin(), all.end(),
                  [](const ReferenceHit& a, const ReferenceHit& b) { return a.range == b.range; }),
      all.end());
  return all;
}

// Every hit (byte ranges) and every attachment reference, classified, in UTF-16 units.
ClassifiedHitList classified_of(std::string_view text, const HitList& hits,
                                exclude::SelfTerms terms) {
  HitList all = with_attachment_references(text, hits, terms);
  std::vector<ReferenceClassification> classifications;
  classifications.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    classifications.push_back(exclude::classify_ja_reference(text, all.range(i), terms));
  }
  if (!all.empty() && !is_ascii(text)) {
    // The evidence starts a little before its hit, or is the hit's range.
    Utf16Counter units(text);
    for (size_t i = 0; i < all.size(); ++i) {
      TextSpan& evidence = classifications[i].evidence_range;
      evidence = {units.units_before(evidence.start), units.units_before(evidence.end)};
      TextSpan& range = all.range(i);
      range = {units.units_before(range.start), units.units_before(range.end)};
    }
  }
  return {std::move(all), std::move(classifications)};
}

}  // namespace

ParagraphReferences find_paragraph_references(
    std::string_view text, const std::optional<Numbering>& context, ResolutionPolicy policy,
    const std::optional<DocumentContext>& document_context, bool classify,
    const AdjacentArticles* adjacent) {
  const exclude::SelfTerms terms = self_terms(document_context);
  const bool strict = policy == ResolutionPolicy::kStrict;
  // The legacy search reads no document terms; without any, it reads as the classified one.
  HitList hits =
      find_byte_references(text, context, strict ? terms : exclude::SelfTerms{}, adjacent);
  ParagraphReferences out;
  if (classify) {
    out.classified =
        strict || terms.empty()
            ? classified_of(text, hits, terms)
            : classified_of(text, find_byte_references(text, context, terms, adjacent), terms);
  }
  if (strict && !hits.empty()) {
    std::vector<bool> keep(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      keep[i] = !exclude::is_excluded_reference(text, hits.range(i).start, terms);
    }
    hits.keep_only(keep);
  }
  convert_hit_ranges_to_utf16(text, hits);
  out.hits = std::move(hits);
  return out;
}

std::vector<ReferenceHit> find_references_strict(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context, const AdjacentArticles* adjacent) {
  return find_paragraph_references(text, context, ResolutionPolicy::kStrict, document_context,
                                   false, adjacent)
      .hits.to_vector();
}

std::vector<ClassifiedReferenceHit> find_classified_references(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context, const AdjacentArticles* adjacent) {
  return find_paragraph_references(text, context, ResolutionPolicy::kStrict, document_context, true,
                                   adjacent)
      .classified->to_vector();
}

}  // namespace numbering_matcher::ja::matcher
