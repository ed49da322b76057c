#include "toolkit/parser_docx/parser_docx.hpp"

#include <optional>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "base/zip.hpp"
#include "toolkit/chunker/clause.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace toolkit::parser_docx {

namespace {

namespace op = ooxml_parser;

constexpr std::string_view kDocumentPart = "word/document.xml";

// One of Word's characters as plain text: tabs and breaks become the white space they show, a
// non-breaking hyphen a hyphen; the marks that stand for no written character leave nothing.
void put_plain(std::string& out, char c) {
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

// The accepted text as plain text, each stand-in shown as what it stands for: a drawing as
// nothing, a ruby as its base text, hidden text and a text box's text (a block of its own) as
// nothing, a carriage return as a line break and a positional tab as a tab.
std::string plain_text(const op::OoxmlParagraph& p) {
  const std::string& text = p.revision_applied_text;
  std::string out;
  out.reserve(text.size());
  auto stand_in = p.stand_ins.begin();
  for (size_t i = 0;;) {
    if (stand_in != p.stand_ins.end() && stand_in->offset <= i) {
      if (stand_in->offset == i) {
        for (char c : stand_in->text) put_plain(out, c);
        i += stand_in->length;
      }
      ++stand_in;
      continue;
    }
    if (i >= text.size()) break;
    put_plain(out, text[i++]);
  }
  return out;
}

// The paragraph's text led by the label Word renders ("1.", "第1条", "Section 5"): without it no
// heading and no search holds the clause's number. Empty when the paragraph shows no text.
std::string labelled_text(const op::OoxmlParagraph& p) {
  const std::string plain = plain_text(p);
  const std::string_view text = base::unicode::trim_white_space(plain);
  if (text.empty()) return {};
  const std::string_view label = base::unicode::trim_white_space(p.accepted_numbering_text);
  std::string out;
  if (!label.empty()) out.append(label).append(" ");
  out.append(text);
  return out;
}

int32_t indent_start(const op::OoxmlParagraph& p) {
  return p.indent ? p.indent->start.value_or(0) : 0;
}

// The clauses of a document that Word numbers: a paragraph outside tables numbered at the top
// level of its list, its label of the kind of the first such paragraph's and indented no deeper,
// opens a clause whatever the language of its text. Deeper levels, and lists of other kinds or
// indented under a clause, lie in the clause; a list restarted at its first number opens clauses
// again. A document whose articles (第1条) head its clauses, or whose author typed the clause
// numbers of three paragraphs or more, is cut by its text instead.
class ClauseRule {
 public:
  explicit ClauseRule(const op::OoxmlDocument& d) {
    size_t typed = 0;
    for (const op::OoxmlParagraph& p : d.paragraphs) {
      if (p.numbering_detection && op::is_article_heading(p.numbering_detection->numbering_type)) {
        return;
      }
      typed += !p.with_in_table && p.accepted_numbering_text.empty() &&
               chunker::leading_clause_label(p.revision_applied_text).has_value();
    }
    if (typed >= 3) return;
    for (const op::OoxmlParagraph& p : d.paragraphs) {
      if (!top_level(p)) continue;
      kind_ = p.numbering_detection->numbering_type;
      indent_ = indent_start(p);
      return;
    }
  }

  bool opens_clause(const op::OoxmlParagraph& p) const {
    return kind_ && top_level(p) && p.numbering_detection->numbering_type == *kind_ &&
           indent_start(p) <= indent_;
  }

 private:
  static bool top_level(const op::OoxmlParagraph& p) {
    return !p.with_in_table && p.list_level_number == 0u && p.numbering_detection &&
           !base::unicode::trim_white_space(p.accepted_numbering_text).empty();
  }

  std::optional<op::NumberingType> kind_;
  int32_t indent_ = 0;
};

// The heading of a clause: its label, and its text when that reads as a caption ("1. 定義",
// "2. Licence") rather than as the clause's own text.
std::string clause_heading(const op::OoxmlParagraph& p, std::string_view text) {
  const std::string_view label = base::unicode::trim_white_space(p.accepted_numbering_text);
  std::string_view rest = text.substr(label.size());
  rest = base::unicode::trim_white_space(rest.substr(0, rest.find('\n')));
  if (rest.empty() || !chunker::reads_as_heading(rest)) return std::string(label);
  std::string heading = std::string(label) + " " + std::string(rest);
  return heading.substr(0, base::utf::byte_offset_of_code_point(heading, 80));
}

// Blocks in document order: one per paragraph, one per table row (its cells joined by " | ",
// the paragraphs of a cell by line feeds), and one per text box paragraph after the paragraph or
// row that anchors it; each under the clause it lies in.
class Blocks {
 public:
  explicit Blocks(const op::OoxmlDocument& d) : d_(d), rule_(d) {}

  std::vector<core::ParsedBlock> take() {
    for (size_t i = 0; i < d_.paragraphs.size(); ++i) paragraph(i);
    end_row();
    return std::move(out_);
  }

 private:
  void paragraph(size_t i) {
    const op::OoxmlParagraph& p = d_.paragraphs[i];
    if (!p.with_in_table && p.text == "\r\x07") {  // a row's end
      anchors_.push_back(i);
      end_row();
      return;
    }
    if (p.with_in_table) {
      add_cell_text(labelled_text(p), p.text.ends_with('\x07'));
      anchors_.push_back(i);
      return;
    }
    end_row();
    std::string text = labelled_text(p);
    if (rule_.opens_clause(p) && !text.empty()) path_ = {clause_heading(p, text)};
    if (!text.empty()) add(std::move(text));
    anchors_.push_back(i);
    add_text_boxes();
  }

  void add_cell_text(std::string text, bool cell_ends) {
    if (!text.empty()) {
      if (!cell_.empty()) cell_ += '\n';
      cell_ += text;
    }
    if (!cell_ends) return;
    if (!cell_.empty()) {
      if (!row_.empty()) row_ += " | ";
      row_ += cell_;
    }
    cell_.clear();
  }

  void end_row() {
    add_cell_text({}, true);
    if (!row_.empty()) add(std::move(row_));
    row_.clear();
    add_text_boxes();
  }

  // The text boxes of the paragraphs read since the last block, as blocks after it.
  void add_text_boxes() {
    for (size_t anchor : anchors_) {
      while (box_ < d_.text_boxes.size() && d_.text_boxes[box_].anchor < anchor) ++box_;
      for (; box_ < d_.text_boxes.size() && d_.text_boxes[box_].anchor == anchor; ++box_) {
        std::string text = labelled_text(d_.text_boxes[box_].paragraph);
        if (!text.empty()) add(std::move(text));
      }
    }
    anchors_.clear();
  }

  void add(std::string text) {
    core::ParsedBlock& b = out_.emplace_back();
    b.text = std::move(text);
    b.heading_path = path_;
  }

  const op::OoxmlDocument& d_;
  const ClauseRule rule_;
  std::vector<core::ParsedBlock> out_;
  std::vector<std::string> path_;  // the clause in force
  std::string row_;
  std::string cell_;
  std::vector<size_t> anchors_;  // paragraphs whose text boxes are still to come
  size_t box_ = 0;
};

}  // namespace

std::vector<core::ParsedBlock> paragraph_blocks(const ooxml_parser::OoxmlDocument& document) {
  return Blocks(document).take();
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
