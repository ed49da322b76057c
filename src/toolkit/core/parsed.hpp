// What a parser makes of one source file: its text blocks in reading order, with the headings
// they stand under and, where the format has pages, their page and box; and the kind of file.
// Plain values, moved between the tasks of one ingestion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::core {

struct ParsedBlock {
  std::string text;
  std::vector<std::string> heading_path;     // outermost heading first
  std::optional<uint32_t> page;              // from 1
  std::optional<std::array<float, 4>> bbox;  // x0, y0, x1, y1

  friend bool operator==(const ParsedBlock&, const ParsedBlock&) = default;
};

// The kind of a source file; `DocumentKind::Pdf` and the others name its values.
class DocumentKind {
 public:
  enum Value : uint8_t { Pdf, Image, Docx, Xlsx, Pptx, Markdown, Text, Audio };

  constexpr DocumentKind(Value value) : value_(value) {}  // NOLINT: a kind is its value
  constexpr Value value() const { return value_; }

  // The kind named by the end of the path text (any case); none for an unrecognised suffix.
  static std::optional<DocumentKind> from_path(std::string_view path);

  friend bool operator==(DocumentKind, DocumentKind) = default;

 private:
  Value value_;
};

struct ParsedDocument {
  std::vector<ParsedBlock> blocks;
  DocumentKind kind = DocumentKind::Text;
};

}  // namespace toolkit::core
