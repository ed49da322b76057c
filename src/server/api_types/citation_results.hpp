// JSON text of the `result` member of /kirto/parse, for result_response: one object
// {"paragraphs":[...]} per parsed document, each paragraph in the citation parser's own form.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace api_types {

using CitationDocument = std::vector<kirto_core::Paragraph>;

std::string kirto_parse_result(std::span<const CitationDocument> documents);

}  // namespace api_types
