// The Word text extractor for retrieval: the text of the document body as Word shows it with all
// tracked changes accepted, in document order: one block per paragraph, per table row and per
// text box paragraph; the list label Word renders before the text; deleted, moved-away and hidden
// text left out; tabs and breaks as white space. Where Word numbers the clauses, each block's
// heading path names the clause it lies in. It sets no page. Stateless, thread-safe.
#pragma once

#include <filesystem>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"
#include "word/ooxml_parser/model.hpp"

namespace toolkit::parser_docx {

// Io when the file cannot be read or the part is damaged or not UTF-8; Parse with "zip: " for a
// file that is no readable archive, "docx: missing document.xml: " when the part is missing and
// "docx: " followed by the Word reader's error for a part it cannot read (malformed XML).
base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path);

// The blocks of a document the Word reader has read.
std::vector<core::ParsedBlock> paragraph_blocks(const ooxml_parser::OoxmlDocument& document);

}  // namespace toolkit::parser_docx
