// Indentation of a w:ind in the numbering and style parts: every attribute in the order
// written, the later of two synonyms winning.
#pragma once

#include <cstdint>
#include <optional>

#include "word/ooxml_resources/indentation.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_resources {

std::optional<Indentation> read_ind_attributes(const XmlTree& tree, uint32_t element);

}  // namespace ooxml_resources
