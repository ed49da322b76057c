// The strict and the classified reference searches over the Japanese matcher's hits.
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

}  // namespace

std::vector<ReferenceHit> find_references_strict(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context, const AdjacentArticles* adjacent) {
  const exclude::SelfTerms terms = self_terms(document_context);
  std::vector<ReferenceHit> hits = find_references(text, context, terms, adjacent);
  if (hits.empty()) return hits;
  if (is_ascii(text)) {
    exclude::exclude_references_ja(hits, text, nullptr, terms);
  } else {
    const OffsetTable unit_to_byte = utf16_to_byte_offsets(text);
    exclude::exclude_references_ja(hits, text, &unit_to_byte, terms);
  }
  return hits;
}

std::vector<ClassifiedReferenceHit> find_classified_references(
    std::string_view text, const std::optional<Numbering>& context,
    const std::optional<DocumentContext>& document_context, const AdjacentArticles* adjacent) {
  const exclude::SelfTerms terms = self_terms(document_context);
  std::vector<ReferenceHit> hits = find_references(text, context, terms, adjacent);

  std::vector<ReferenceHit> extra;
  for (const base::RegexMatch& m : regex::JA_FULL_REFERENCE().find_all(text)) {
    const size_t s = m.begin();
    if (!exclude::ends_with_term(text, s, exclude::ATTACHMENT_TERMS) &&
        !exclude::ends_with_term(text, s, exclude::SUPPLEMENTARY_PROVISION_TERMS)) {
      continue;
    }
    if (auto hit = build_full_reference_hit(text, m, terms, true)) extra.push_back(std::move(*hit));
  }
  convert_hit_ranges_to_utf16(text, extra);

  hits.insert(hits.end(), std::make_move_iterator(extra.begin()),
              std::make_move_iterator(extra.end()));
  std::stable_sort(hits.begin(), hits.end(), [](const ReferenceHit& a, const ReferenceHit& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    return a.range.end < b.range.end;
  });
  hits.erase(
      std::unique(hits.begin(), hits.end(),
                  [](const ReferenceHit& a, const ReferenceHit& b) { return a.range == b.range; }),
      hits.end());

  std::optional<OffsetTable> unit_to_byte;
  std::optional<OffsetTable> byte_to_unit;
  if (!is_ascii(text)) {
    unit_to_byte = utf16_to_byte_offsets(text);
    byte_to_unit = utf16_offsets(text);
  }
  std::vector<ClassifiedReferenceHit> out;
  out.reserve(hits.size());
  for (ReferenceHit& hit : hits) {
    ReferenceClassification c =
        exclude::classify_ja_reference(text, hit, unit_to_byte ? &*unit_to_byte : nullptr,
                                       byte_to_unit ? &*byte_to_unit : nullptr, terms);
    out.push_back({std::move(hit), std::move(c)});
  }
  return out;
}

}  // namespace numbering_matcher::ja::matcher
