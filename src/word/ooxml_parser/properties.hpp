// Small questions the walker and the assembly ask of the document tree: paragraph properties,
// tracked deletions, text direction, content counts and complex-field look-aheads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "word/ooxml_parser/record.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_parser {

using ooxml_resources::Ns;
using ooxml_resources::XmlTree;

struct ParagraphProperties {
  std::optional<std::string> style_id;
  std::optional<std::string> num_id;
  std::optional<uint32_t> ilvl;
  std::optional<Indentation> indent;
};

// Reads one w:pPr into `props`; values already present stay. `older` marks the w:pPr kept
// inside a w:pPrChange, whose indentation only fills what the current one lacks.
void read_paragraph_properties(const XmlTree& t, uint32_t ppr, ParagraphProperties& props,
                               bool older);
bool properties_mark_deleted(const XmlTree& t, uint32_t element, std::string_view property);
bool is_deleted(const XmlTree& t, uint32_t node);
TextDirection text_direction_from_val(std::string_view val);
std::optional<TextDirection> enclosing_text_direction(const XmlTree& t, uint32_t node);

struct ContentCounts {
  uint64_t text_elements = 0;
  uint64_t run_tabs = 0;
};
ContentCounts count_content(const XmlTree& t, uint32_t element);
bool has_run_ancestor(const XmlTree& t, uint32_t node);

FieldKind classify_field_instruction(std::string_view text);
bool hyperlink_follows(const XmlTree& t, uint32_t node, uint32_t container);
bool is_toc_field_at(const XmlTree& t, uint32_t begin, uint32_t container);
bool next_is_field_separator(const XmlTree& t, uint32_t node, uint32_t container);
bool is_field_begin_only(const XmlTree& t, uint32_t paragraph);
void feed_field_begins(const XmlTree& t, uint32_t paragraph, FieldState& state);

// Unicode White_Space, and trimming it at both ends.
inline bool is_unicode_space(char32_t c) { return base::unicode::is_white_space(c); }
inline std::string_view trim_unicode_space(std::string_view s) {
  return base::unicode::trim_white_space(s);
}

}  // namespace ooxml_parser
