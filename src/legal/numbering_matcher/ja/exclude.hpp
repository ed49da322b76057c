// Tests on the text around a Japanese reference candidate that tell references into this
// document from numbers of statutes (民法第95条), other agreements (覚書第2条), attachments
// (別紙第1条), supplementary provisions (附則第2条), addresses (東3丁目) and words that merely hold
// 条 (条例, 条件). Positions are byte offsets on character boundaries; "the text before p" runs
// from the start of the text to p. Pure functions over process-wide read-only data.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legal/numbering_matcher/records.hpp"

namespace numbering_matcher::ja::exclude {

extern const std::vector<std::string_view> ATTACHMENT_TERMS;
extern const std::vector<std::string_view> SUPPLEMENTARY_PROVISION_TERMS;

// The request's own names for the document (DocumentContext.self_reference_terms).
using SelfTerms = std::span<const std::string>;

// Where the first term (in list order) that the text before p ends with begins, the term also
// accepted when followed by "の".
std::optional<size_t> ends_with_term(std::string_view text, size_t p,
                                     std::span<const std::string_view> terms);
bool ends_with_self_reference_term(std::string_view text, size_t p);
bool ends_with_document_self_reference_term(std::string_view text, size_t p, SelfTerms terms);
bool is_preceded_by_attachment_term(std::string_view text, size_t p);
bool is_followed_by_non_reference_text(std::string_view text, size_t end);
bool is_preceded_by_law_title_with_number(std::string_view text, size_t p);
bool is_preceded_by_external_context(std::string_view text, size_t p);
bool is_preceded_by_external_context_with_terms(std::string_view text, size_t p, SelfTerms terms);
// Where the external-document term before p begins, unless a self-reference term protects it.
std::optional<size_t> is_preceded_by_external_document_term(std::string_view text, size_t p,
                                                            SelfTerms terms);

// The judgement on one hit of the classified search; its range, and the evidence range of the
// answer, in bytes.
ReferenceClassification classify_ja_reference(std::string_view text, const TextSpan& range,
                                              SelfTerms terms);

// Whether a hit that starts at p stands right after an external-document, attachment or
// supplementary-provision term: the strict policy drops it.
bool is_excluded_reference(std::string_view text, size_t p, SelfTerms terms);

}  // namespace numbering_matcher::ja::exclude
