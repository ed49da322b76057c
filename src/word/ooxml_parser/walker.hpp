// The paragraph walker: one w:p of the body becomes paragraph records holding the paragraph's
// text as Word's character stream counts it (visible and deleted text, field codes, hidden
// positions), plus the records of table rows that stand inside it (text boxes).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "word/ooxml_parser/record.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_parser {

std::vector<ParagraphRecord> walk_paragraph(const ooxml_resources::XmlTree& tree, uint32_t element,
                                            VisitedNodes& visited, const SectionList& sections,
                                            FieldState& fields, bool page_break,
                                            const RelationshipMap* rels);

std::optional<uint32_t> read_para_id(const ooxml_resources::XmlTree& tree, uint32_t element);

// Visits the w:p and nested w:tr elements of row `row` in stream order: `paragraph` for each
// paragraph not yet visited, `row_end` for each row (nested ones first, when they end).
template <class Paragraph, class RowEnd>
void visit_row(const ooxml_resources::XmlTree& t, uint32_t row, VisitedNodes& visited,
               Paragraph&& paragraph, RowEnd&& row_end) {
  using ooxml_resources::Ns;
  std::vector<uint32_t> open_rows;
  for (uint32_t i = row + 1; i < t.end(row); ++i) {
    while (!open_rows.empty() && t.end(open_rows.back()) <= i) {
      row_end(open_rows.back());
      visited[open_rows.back()] = true;
      open_rows.pop_back();
    }
    if (t.is(i, Ns::w, "tr") && !visited[i]) {
      open_rows.push_back(i);
    } else if (t.is(i, Ns::w, "p") && !visited[i]) {
      paragraph(i);
      visited[i] = true;
    }
  }
  while (!open_rows.empty()) {
    row_end(open_rows.back());
    visited[open_rows.back()] = true;
    open_rows.pop_back();
  }
  row_end(row);
  visited[row] = true;
}

}  // namespace ooxml_parser
