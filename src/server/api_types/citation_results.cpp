/*
 * Writes parsed documents as JSON straight into the success envelope's own string, with no
 * separate result text to copy in afterwards.
 */
#include "server/api_types/citation_results.hpp"

#include <utility>

#include "legal/kirto_core/json_form.hpp"
#include "server/api_types/envelopes.hpp"

namespace api_types {

void append_kirto_parse_result(std::string& out, std::vector<CitationDocument> documents) {
  out.push_back('[');
  for (size_t d = 0; d < documents.size(); ++d) {
    if (d > 0) out.push_back(',');
    out += "{\"paragraphs\":[";
    CitationDocument& paragraphs = documents[d];
    for (size_t k = 0; k < paragraphs.size(); ++k) {
      if (k > 0) out.push_back(',');
      kirto_core::append_json_taken(out, paragraphs[k]);
    }
    // Swapping with an empty vector frees the storage at once; clear() would keep the capacity
    // until the whole call ends.
    CitationDocument().swap(paragraphs);
    out += "]}";
  }
  out.push_back(']');
}

std::string kirto_parse_answer(std::vector<CitationDocument> documents) {
  Envelope e(Status::kSuccess);
  append_kirto_parse_result(e.member("result"), std::move(documents));
  return std::move(e).finish(std::nullopt);
}

}  // namespace api_types
