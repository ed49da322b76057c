// JSON text of the /parse-ooxml `result`, written straight into a string: every member of the
// Word reader's records in their order, nulls written.
#pragma once

#include <string>

#include "word/ooxml_parser/model.hpp"

namespace api_types {

// {"paragraphs":[...],"toc_ranges":[...],"indent_groups":[...]}
std::string parse_ooxml_result(const ooxml_parser::OoxmlDocument& doc);

}  // namespace api_types
