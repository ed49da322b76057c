#include "toolkit/parser_docx/parser_docx.hpp"

#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace toolkit::parser_docx {

namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";

// The accepted text as plain text. The Word reader keeps Word's one-character codes: tabs and
// breaks become the white space they show, a non-breaking hyphen a hyphen, a ruby its base text;
// drawings, note references and the other marks that stand for no written character leave
// nothing.
std::string plain_text(const ooxml_parser::OoxmlParagraph& p) {
  const std::string& text = p.revision_applied_text;
  std::string out;
  out.reserve(text.size());
  auto stand_in = p.stand_ins.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (stand_in != p.stand_ins.end() && stand_in->offset == i) {
      out += stand_in->text;
      ++stand_in;
      continue;
    }
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n') {
      out += c;
    } else if (c == '\t') {
      out += ' ';
    } else if (c == '\x0B' || c == '\x0C' || c == '\x0E') {
      // A line, page or column break ends its line; blanks before it show nothing.
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    } else if (c == '\x1E') {
      out += '-';
    }
  }
  return out;
}

}  // namespace

std::vector<core::ParsedBlock> paragraph_blocks(const ooxml_parser::OoxmlDocument& document) {
  std::vector<core::ParsedBlock> out;
  for (const ooxml_parser::OoxmlParagraph& p : document.paragraphs) {
    const std::string plain = plain_text(p);
    const std::string_view text = base::unicode::trim_white_space(plain);
    if (text.empty()) continue;  // also row ends and text joined into an earlier paragraph
    // The label Word renders ("1.", "第1条", "Section 5") leads the text: without it no heading
    // and no search holds the clause's number.
    const std::string_view label = base::unicode::trim_white_space(p.accepted_numbering_text);
    std::string& block = out.emplace_back().text;
    if (!label.empty()) block.append(label).append(" ");
    block.append(text);
  }
  return out;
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
  auto read = ooxml_parser::assemble_package(*archive, std::move(*xml));
  if (!read) return base::unexpected(core::Error::parse("docx: " + read.error().display()));
  return paragraph_blocks(*read);
}

}  // namespace toolkit::parser_docx
