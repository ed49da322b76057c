/*
 * Picks the parser by the kind the caller passes, not by the file's name or content, and returns
 * that parser's blocks or error unchanged.
 */
#include "toolkit/parsers/parse_path.hpp"

#include "toolkit/parser_docx/parser_docx.hpp"
#include "toolkit/parser_pdf/parser_pdf.hpp"
#include "toolkit/parser_pptx/parser_pptx.hpp"
#include "toolkit/parsers/text_parser.hpp"
#include "toolkit/parsers/xlsx_parser.hpp"

namespace toolkit::parsers {

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_path(
    const std::filesystem::path& path, core::DocumentKind kind) {
  switch (kind.value()) {
    case core::DocumentKind::Pdf:
      return parser_pdf::parse(path);
    case core::DocumentKind::Docx:
      return parser_docx::parse(path);
    case core::DocumentKind::Xlsx:
      return parse_xlsx_file(path);
    case core::DocumentKind::Pptx:
      return parser_pptx::parse(path);
    case core::DocumentKind::Markdown:
      return parse_markdown_file(path);
    case core::DocumentKind::Text:
      return parse_text_file(path);
    case core::DocumentKind::Image:
      // An empty success rather than an error, so a caller can tell an image from a file that
      // failed. The path is not touched.
      return std::vector<core::ParsedBlock>{};  // text comes only from OCR
    case core::DocumentKind::Audio:
      // The one listed kind that leaves the switch, and so reaches the error below.
      break;
  }
  return base::unexpected(core::Error::parse(
      "audio parsing requires explicit Transcriber setup; use quorvel_parser_audio::parse_audio() "
      "directly for: " +
      path.string()));
}

}  // namespace toolkit::parsers
