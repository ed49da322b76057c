// The Word reader: a .docx package, a Flat-OPC package or bare document XML becomes an
// OoxmlDocument. Every failure is an OoxmlError; hostile input is bounded by size, element
// and depth caps. Calls share nothing and may run on several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/zip.hpp"
#include "word/ooxml_parser/model.hpp"

namespace ooxml_parser {

// Reads the .docx file at `path`.
base::expected<OoxmlDocument, OoxmlError> parse_docx(const std::string& path);
// Reads a .docx package held in memory.
base::expected<OoxmlDocument, OoxmlError> parse_docx_bytes(std::string_view bytes);
// Reads the numbering, style and relationship parts of an opened package and assembles them with
// its document part, `document`, which the caller has read from it.
base::expected<OoxmlDocument, OoxmlError> assemble_package(base::zip::Archive& archive,
                                                           std::string document);

// Reads a Flat-OPC package, or the whole text as the document part when it is none.
base::expected<OoxmlDocument, OoxmlError> parse_flat_opc(std::string_view xml);
// The same, taking the text: bare document XML is then parsed where it lies, without a copy.
base::expected<OoxmlDocument, OoxmlError> parse_flat_opc_taken(std::string xml);

// Parses the parts and assembles the document; the document part is parsed where it lies.
base::expected<OoxmlDocument, OoxmlError> assemble_document(
    std::string document, std::optional<std::string_view> numbering,
    std::optional<std::string_view> styles, std::optional<std::string_view> relationships);

}  // namespace ooxml_parser
