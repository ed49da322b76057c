// The strict and the classified English reference searches.
#include <optional>

#include "legal/numbering_matcher/en/exclude.hpp"
#include "legal/numbering_matcher/en/matcher.hpp"
#include "legal/numbering_matcher/offset.hpp"

namespace numbering_matcher::en::matcher {

// The strict search: hits that point to another document or to an exhibit are dropped, not
// labelled.
std::vector<ReferenceHit> find_references_en(std::string_view text,
                                             const std::optional<Numbering>& own,
                                             exclude::SelfTerms terms) {
  std::vector<ReferenceHit> hits = match_references_en(text, own);
  if (hits.empty()) return hits;
  // In ASCII text UTF-16 units and bytes have the same offsets, so a null table stands for "use as
  // is" and no table is built.
  if (is_ascii(text)) {
    exclude::exclude_references_en(hits, text, nullptr, terms);
  } else {
    const OffsetTable unit_to_byte = utf16_to_byte_offsets(text);
    exclude::exclude_references_en(hits, text, &unit_to_byte, terms);
  }
  return hits;
}

// The other-document signal is tested before the exhibit pattern, so a hit that meets both is
// ambiguous. Both tables must belong to `text`; for text that is not ASCII, both are needed.
ReferenceClassification classify_reference_en(std::string_view text, const ReferenceHit& hit,
                                              const OffsetTable* unit_to_byte,
                                              const OffsetTable* byte_to_unit,
                                              exclude::SelfTerms terms) {
  const size_t e = exclude::end_to_byte(unit_to_byte, hit.range.end, text);
  if (const auto signal = exclude::external_document_signal(text, e, terms); signal.found) {
    uint64_t evidence_end = signal.phrase_end;
    if (byte_to_unit) {
      // The signal ends at a byte offset, while ranges count UTF-16 units. An offset outside the
      // table falls back to the end of the hit, which leaves the evidence empty.
      evidence_end = signal.phrase_end < byte_to_unit->size() ? (*byte_to_unit)[signal.phrase_end]
                                                              : hit.range.end;
    }
    // The evidence here is the text after the hit, up to the end of the phrase; the other two
    // results give the hit itself.
    return {ReferenceKind::kAmbiguous,
            ReferenceConfidence::kMedium,
            "ambiguous_external_document_term",
            {hit.range.end, evidence_end}};
  }
  if (exclude::is_exhibit_reference(text, hit, unit_to_byte)) {
    return {ReferenceKind::kFormOrAttachment, ReferenceConfidence::kHigh,
            "form_or_attachment_reference", hit.range};
  }
  return {ReferenceKind::kInternalReference, ReferenceConfidence::kHigh,
          "no_external_reference_signal", hit.range};
}

// Keeps each hit and pairs it with its classification, where find_references_en would erase some.
std::vector<ClassifiedReferenceHit> find_references_with_anchor_info_en(
    std::string_view text, const std::optional<Numbering>& own, exclude::SelfTerms terms) {
  std::vector<ReferenceHit> hits = match_references_en(text, own);
  std::optional<OffsetTable> unit_to_byte;
  std::optional<OffsetTable> byte_to_unit;
  if (!hits.empty() && !is_ascii(text)) {
    unit_to_byte = utf16_to_byte_offsets(text);
    byte_to_unit = utf16_offsets(text);
  }
  std::vector<ClassifiedReferenceHit> out;
  out.reserve(hits.size());
  for (ReferenceHit& hit : hits) {
    // Must run before the push below, which moves the hit away.
    ReferenceClassification c =
        classify_reference_en(text, hit, unit_to_byte ? &*unit_to_byte : nullptr,
                              byte_to_unit ? &*byte_to_unit : nullptr, terms);
    out.push_back({std::move(hit), std::move(c)});
  }
  return out;
}

}  // namespace numbering_matcher::en::matcher
