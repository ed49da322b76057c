#include "toolkit/parser_docx/parser_docx.hpp"

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "base/xml_events.hpp"
#include "base/zip.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace toolkit::parser_docx {

namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

// The labels of Word's automatic numbering ("1.", "第1条", "Section 5"), rendered by the Word
// reader as /parse-ooxml shows them, put before the text of their paragraphs: without them no
// heading and no search holds the clause's number. Paragraphs are matched by their text, in
// order; one the reader sees otherwise keeps its text as it is.
void add_list_labels(const std::filesystem::path& path, std::vector<core::ParsedBlock>& blocks) {
  constexpr size_t kLookAhead = 64;
  auto read = ooxml_parser::parse_docx(path.string());
  if (!read) return;
  size_t next = 0;
  for (const ooxml_parser::OoxmlParagraph& p : read->paragraphs) {
    const std::string_view label = base::unicode::trim_white_space(p.accepted_numbering_text);
    if (label.empty()) continue;
    const std::string_view text = base::unicode::trim_white_space(p.revision_applied_text);
    if (text.empty()) continue;
    for (size_t b = next; b < blocks.size() && b < next + kLookAhead; ++b) {
      if (blocks[b].text != text) continue;
      if (!blocks[b].text.starts_with(label)) {
        blocks[b].text = std::string(label) + " " + blocks[b].text;
      }
      next = b + 1;
      break;
    }
  }
}

}  // namespace

std::vector<core::ParsedBlock> paragraph_blocks(std::string_view document_xml) {
  using base::xml::EventKind;
  std::vector<core::ParsedBlock> out;
  base::xml::FirstChoiceReader reader(document_xml, base::xml::EventReader::Text::kRaw);
  // A text box's paragraphs sit inside a run of the paragraph that anchors it: the open ones are
  // counted so that the anchor's text after the box still ends as a paragraph of its own.
  size_t open_paragraphs = 0;
  bool in_text = false;
  // xml:space="preserve" on the text element keeps its blanks, as Word reads them: the one blank
  // between two formatted words is often a run of its own.
  bool preserve = false;
  std::string buffer;
  while (true) {
    const base::xml::Event e = reader.next();
    switch (e.kind) {
      case EventKind::kStart: {
        const std::string_view local = base::xml::local_name(e.name);
        if (local == "p") ++open_paragraphs;
        if (local == "t") {
          in_text = true;
          preserve =
              base::xml::attribute(e.text, "space") == std::optional<std::string_view>("preserve");
        }
        break;
      }
      case EventKind::kEnd: {
        const std::string_view local = base::xml::local_name(e.name);
        if (local == "t") in_text = false;
        if (local != "p") break;
        if (open_paragraphs > 0) {
          const std::string_view text = base::unicode::trim_white_space(buffer);
          if (!text.empty()) out.emplace_back().text = text;
          --open_paragraphs;
        }
        buffer.clear();
        break;
      }
      case EventKind::kText:
        if (in_text && base::utf::valid(e.text)) {
          buffer += preserve ? e.text : base::xml::trim_xml_space(e.text);
        }
        break;
      case EventKind::kReference:
        if (!in_text) break;
        if (auto c = base::xml::resolve_reference(e.name)) base::utf::append(buffer, *c);
        break;
      case EventKind::kEmpty:
        break;
      case EventKind::kEndOfInput:
      case EventKind::kError:
        return out;
    }
  }
}

base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path) {
  using Kind = base::zip::Error::Kind;
  auto archive = base::zip::Archive::open_file(path);
  if (!archive) {
    const base::zip::Error& e = archive.error();
    if (e.kind == Kind::kFile) return base::unexpected(core::Error::io(e.message));
    return base::unexpected(core::Error::parse("zip: " + e.message));
  }
  auto index = archive->locate(kDocumentPart);
  base::expected<std::string, base::zip::Error> xml =
      index ? archive->read_text(*index) : base::unexpected(index.error());
  if (!xml) {
    const base::zip::Error& e = xml.error();
    if (e.kind == Kind::kNotFound || e.kind == Kind::kLookup || e.kind == Kind::kOpenEntry) {
      return base::unexpected(core::Error::parse("docx: missing document.xml: " + e.message));
    }
    return base::unexpected(core::Error::io(std::string(kDocumentPart) + ": " + e.message));
  }
  std::vector<core::ParsedBlock> blocks = paragraph_blocks(*xml);
  if (archive->locate("word/numbering.xml")) add_list_labels(path, blocks);
  return blocks;
}

}  // namespace toolkit::parser_docx
