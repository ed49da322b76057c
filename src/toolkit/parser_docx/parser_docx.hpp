// The Word text extractor for retrieval: one block per paragraph of word/document.xml that holds
// text, table cells and text boxes included, in document order. It reads no other part, knows no
// headings and sets no page. Stateless, thread-safe.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parser_docx {

// Io when the file cannot be read or the part is damaged or not UTF-8; Parse with "zip: " for a
// file that is no readable archive and "docx: missing document.xml: " when the part is missing.
base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path);

// The paragraphs of the main document part. Malformed XML ends the walk: the paragraphs completed
// before the fault stand.
std::vector<core::ParsedBlock> paragraph_blocks(std::string_view document_xml);

}  // namespace toolkit::parser_docx
