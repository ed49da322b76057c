// JSON text of the numbering routes' `result` members, for result_response. Absent members are
// left out; records are written so that the request readers read them back to the same value.
#pragma once

#include <span>
#include <string>

#include "legal/numbering_matcher/records.hpp"

namespace api_types {

// {"paragraphs":[...]} of /find-numberings.
std::string find_numberings_result(std::span<const numbering_matcher::ParagraphNumberingResult>);

// The whole success answer of /find-numberings, {"status":"success","result":{"paragraphs":…}},
// written into one buffer reserved for it.
std::string find_numberings_response(std::span<const numbering_matcher::ParagraphNumberingResult>);

// The same answer for `request`, the matcher run over it a run of paragraphs at a time and each
// run written before the next is found: a request of very many short paragraphs holds its
// paragraphs and its answer, not the results of all of them besides.
std::string find_numberings_answer(const numbering_matcher::FindNumberingsRequest& request);

// {"anchors":[...]} of /resolve-numbering-references.
std::string resolve_numbering_references_result(
    std::span<const numbering_matcher::ResolvedReference>);

// {"plans":[...]} of /plan-reference-renumbering, and "skipped":[{"id","reason"}...] after it
// when an anchor got no plan.
std::string plan_reference_renumbering_result(
    std::span<const numbering_matcher::RenumberPlanEntry>,
    std::span<const numbering_matcher::RenumberSkip> skipped = {});

}  // namespace api_types
