// Tests on the words around an English cross-reference that show it points into another
// instrument: a statute (Section 12 of the Securities Act), another agreement (Section 3 of the
// Purchase Agreement) or an attachment (Section 2 of Exhibit B). Offsets are byte offsets on
// character boundaries of the UTF-8 text, start not after end. Pure functions over shared
// read-only patterns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/offset.hpp"
#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher::en::exclude {

// The request's own names for the document (DocumentContext.self_reference_terms).
using SelfTerms = std::span<const std::string>;

bool in_attachment_context(std::string_view text, size_t start, size_t end);
bool has_external_law_signal(std::string_view text, size_t end);

struct DocumentSignal {
  bool found = false;
  size_t phrase_end = 0;  // end of the naming phrase; the hit's end when nothing was found
};
DocumentSignal external_document_signal(std::string_view text, size_t end, SelfTerms terms);

// A hit offset (UTF-16) as a byte offset; without a table (all-ASCII text) the offset itself.
// Offsets beyond the table give the text's end for an end, 0 for a start.
size_t end_to_byte(const OffsetTable* unit_to_byte, uint64_t end, std::string_view text);
size_t start_to_byte(const OffsetTable* unit_to_byte, uint64_t start);

// Whether the hit's own words (UTF-16 range) hold an attachment reference such as Exhibit A.
bool is_exhibit_reference(std::string_view text, const ReferenceHit& hit,
                          const OffsetTable* unit_to_byte);

// Removes, keeping the order of the rest, the hits followed by another document's name and the
// hits that are attachment references themselves.
void exclude_references_en(std::vector<ReferenceHit>& hits, std::string_view text,
                           const OffsetTable* unit_to_byte, SelfTerms terms);

}  // namespace numbering_matcher::en::exclude
