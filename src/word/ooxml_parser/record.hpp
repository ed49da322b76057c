// Working records of the Word reader, shared by the paragraph walker and the assembly; they
// never leave the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "word/ooxml_parser/model.hpp"

namespace ooxml_parser {

enum class FieldKind : uint8_t { None, Pending, Eq, Hyperlink, Toc, Other };

// Complex-field state carried from paragraph to paragraph.
struct FieldState {
  std::vector<FieldKind> kind_stack;
  std::string instruction;
  std::vector<bool> unterminated_stack;
  uint32_t pending_begins = 0;
  uint32_t depth = 0;
  bool inside_field = false;
  bool id_changed = false;
  bool begins_as_spaces = false;
  bool whitespace_layout = false;
  bool toc_result_open = false;
  FieldKind current_kind = FieldKind::None;
};

// What the assembly reads of a paragraph besides its OoxmlParagraph; kept apart from it, so that
// the paragraphs become the document without a copy.
struct RecordWork {
  base::BoxedVector<TextRange> toc_result_ranges;
  // Boxed: a record stands beside every paragraph while the document's tree is held, and a
  // paragraph pays for these only when it names them (and is the longer for it).
  base::Boxed<std::string> num_id;
  base::Boxed<std::string> style_id;
  base::Boxed<Indentation> direct_indent;
  uint32_t ilvl = 0;
  uint32_t position_only_count = 0;
  uint32_t text_only_count = 0;
  bool paragraph_mark_deleted = false;
  // Merges into the accepted paragraph before it (the previous mark is deleted and something
  // other than whole-deleted paragraphs stands before it).
  bool joins_previous = false;
};

struct ParagraphRecord : OoxmlParagraph, RecordWork {};

// Element indices already turned into records, so that a paragraph or row reached twice
// yields its records once.
using VisitedNodes = std::vector<bool>;
// The w:sectPr elements of the body in document order.
using SectionList = std::vector<uint32_t>;
// Relationship id to target of the main document part.
using RelationshipMap = std::unordered_map<std::string, std::string>;

}  // namespace ooxml_parser
