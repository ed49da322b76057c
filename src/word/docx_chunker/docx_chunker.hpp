// The structure-based chunker: a Word document is cut into chunks along its articles,
// chapters, annexes, signature blocks, tables and page breaks, never by size. Calls share only
// the compiled patterns and may run on several threads at once.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "word/docx_chunker/matcher.hpp"
#include "word/ooxml_parser/model.hpp"

namespace docx_chunker {

struct ChunkItem {
  enum class Kind { Text, TableMarker, PageBreakMarker };
  Kind kind = Kind::Text;
  std::string text;
  std::optional<int32_t> list_level;
  std::optional<int32_t> para_id;
  int32_t indent = 0;
  ParagraphClass paragraph_class = ParagraphClass::Blank;
};

struct DocxChunk {
  std::string text;
  std::vector<ChunkItem> items;
  std::optional<int32_t> para_id;
};

struct ChunkError {
  ooxml_parser::OoxmlError error;
  std::string display() const { return "ooxml parse error: " + error.display(); }
};

// One chunk as POST /chunk answers it: {"paraId", "rawText"}.
struct ChunkRecord {
  std::optional<int32_t> para_id;
  std::string raw_text;
};
void to_json(nlohmann::ordered_json& j, const ChunkRecord& record);

// Takes the text, so that a bare document part is read where it lies.
base::expected<std::vector<DocxChunk>, ChunkError> chunk_docx_xml(std::string xml,
                                                                  bool disable_table_splitting,
                                                                  bool enable_branch_splitting);
std::vector<DocxChunk> chunk_document(const ooxml_parser::OoxmlDocument& doc,
                                      bool disable_table_splitting, bool enable_branch_splitting);

// Building blocks, exposed for their tests.
struct Annotated {
  std::vector<ChunkItem> items;
  std::vector<size_t> article_positions;  // 1-based item positions of article headings
};
Annotated annotate_paragraphs(const ooxml_parser::OoxmlDocument& doc, bool branch_articles);
std::string paragraph_layout_text(const ooxml_parser::OoxmlParagraph& p);
// Takes the items, which move into the groups.
std::vector<std::vector<ChunkItem>> split_into_groups(std::vector<ChunkItem> items,
                                                      const std::vector<size_t>& article_positions,
                                                      bool disable_table_splitting);
std::string join_chunk_text(const std::vector<ChunkItem>& group);

}  // namespace docx_chunker
