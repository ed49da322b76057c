// The answer of /kirto/parse: its `result` member holds one object {"paragraphs":[...]} per parsed
// document, each paragraph in the citation parser's own form.
#pragma once

#include <string>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace api_types {

using CitationDocument = std::vector<kirto_core::Paragraph>;

// Appends the JSON text of the `result` member; each paragraph is let go once written, so that
// the records and their text are not both held whole.
void append_kirto_parse_result(std::string& out, std::vector<CitationDocument> documents);

// The success envelope with the documents as its `result`.
std::string kirto_parse_answer(std::vector<CitationDocument> documents);

}  // namespace api_types
