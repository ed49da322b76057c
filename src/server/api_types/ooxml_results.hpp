// The /parse-ooxml success answer, written straight into one text: the `result` holds every
// member of the Word reader's records in their order, nulls written.
#pragma once

#include <string>

#include "word/ooxml_parser/model.hpp"

namespace api_types {

// {"status":"success","result":{"paragraphs":[...],"toc_ranges":[...],"indent_groups":[...]}}
std::string parse_ooxml_response(const ooxml_parser::OoxmlDocument& doc);

}  // namespace api_types
