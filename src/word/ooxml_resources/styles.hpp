// The style part (word/styles.xml): paragraph styles with their list reference and
// indentation, resolved through the w:basedOn chain. Built once per document, then read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expected.hpp"
#include "word/ooxml_resources/indentation.hpp"

namespace ooxml_resources {

struct ParagraphStyle {
  std::optional<std::string> based_on;
  std::optional<std::string> num_id;
  std::optional<uint32_t> ilvl;
  std::optional<Indentation> ind;
};

using StyleMap = std::unordered_map<std::string, ParagraphStyle>;

struct StyleNumbering {
  std::string num_id;  // never "0"
  uint32_t ilvl = 0;
};

// Reads the style part; the error text is the message the document reading ends with.
base::expected<StyleMap, std::string> parse_styles(std::string_view text);

std::optional<StyleNumbering> style_numbering(const StyleMap& styles, std::string_view style_id);
std::optional<Indentation> style_indentation(const StyleMap& styles, std::string_view style_id);

}  // namespace ooxml_resources
