#include "server/api_types/citation_results.hpp"

#include <nlohmann/json.hpp>

#include "legal/kirto_core/json_form.hpp"

namespace api_types {

std::string kirto_parse_result(std::span<const CitationDocument> documents) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const CitationDocument& d : documents) {
    nlohmann::ordered_json paragraphs = nlohmann::ordered_json::array();
    for (const kirto_core::Paragraph& p : d) paragraphs.push_back(kirto_core::to_json(p));
    out.push_back({{"paragraphs", std::move(paragraphs)}});
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace api_types
