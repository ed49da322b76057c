/*
 * Turns the paragraphs of a parsed Word document into a flat list of classified lines and markers,
 * then into chunks. A first pass over the text of the whole document settles which heading style
 * marks articles, before and after the annexes. A second pass cuts each paragraph at its breaks
 * and classifies the lines under that choice. The article positions index into the item list, so
 * the two travel together to split_into_groups.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "word/docx_chunker/docx_chunker.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"
#include "word/ooxml_parser/properties.hpp"

namespace docx_chunker {

namespace {

using ooxml_parser::OoxmlDocument;
using ooxml_parser::OoxmlParagraph;
using C = ParagraphClass;
using Predicate = bool (*)(std::string_view);

struct Segment {
  bool page_break = false;
  std::string text;
};

// Line breaks inside a paragraph: one joins, two separate, a page break stands alone.
std::vector<Segment> split_segments(std::string_view text) {
  std::vector<Segment> out;
  std::string buffer;
  // True while a last segment is still due. Empty text thus gives one empty segment, while "A\x0C"
  // gives A and the page break with nothing behind them.
  bool open = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x0B') {
      if (i + 1 >= text.size()) break;
      const char next = text[i + 1];
      if (next == '\x0B') {
        // Pushed even when the buffer is empty, unlike at a page break, so a double break at the
        // start leaves an empty line.
        out.push_back({false, buffer});
        buffer.clear();
        open = false;
        ++i;
      } else if (next == '\x0C') {
        if (!buffer.empty()) out.push_back({false, buffer});
        buffer.clear();
        out.push_back({true, {}});
        open = false;
        ++i;
      } else {
        open = true;
      }
      continue;
    }
    if (c == '\x0C') {
      if (!buffer.empty()) out.push_back({false, buffer});
      buffer.clear();
      out.push_back({true, {}});
      open = false;
      continue;
    }
    buffer.push_back(c);
    open = true;
  }
  if (open) out.push_back({false, buffer});
  return out;
}

std::string_view without_mark(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Removes at most one code point; next moves i past it, three bytes for U+3000.
std::string strip_leading_space(std::string_view text) {
  size_t i = 0;
  if (!text.empty() && ooxml_parser::is_unicode_space(base::utf::next(text, i))) {
    return std::string(text.substr(i));
  }
  return std::string(text);
}

bool ends_with_space(std::string_view s) {
  if (s.empty()) return false;
  // Steps back over UTF-8 continuation bytes to the lead byte, so that U+3000, bytes E3 80 80, is
  // decoded whole.
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  size_t j = i;
  return ooxml_parser::is_unicode_space(base::utf::next(s, j));
}

// A start of 840 with a first-line value of 210 gives 1050, with another special kind 630. The sum
// is kept in 64 bits and clamped before the narrowing cast.
int32_t effective_indent(const OoxmlParagraph& p) {
  if (!p.indent) return 0;
  int64_t v = p.indent->start.value_or(0);
  if (p.indent->special && p.indent->special->value) {
    const int64_t s = *p.indent->special->value;
    v += p.indent->special->kind == ooxml_parser::SpecialIndentKind::FirstLine ? s : -s;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct Rule {
  Predicate predicate = never_matches;
  C cls = C::Body;
};

// The after rule holds from paragraph index threshold on; without it, before covers the whole
// document.
struct DocumentLayout {
  size_t threshold = 0;
  std::optional<Rule> after;
  Rule before;
};

// Later article headings overwrite earlier ones, so the last on each side of the first annex sets
// the rule there. Numbered and bracket headings are only remembered, as fallbacks.
DocumentLayout detect_layout(const std::vector<std::string>& texts) {
  DocumentLayout layout;
  bool seen_annex = false;
  size_t last_annex = 0;
  bool numbered_before_article = false, article_seen = false, numbered_after_annex = false;
  bool bracket_seen = false, bracket_after_annex = false;
  auto set_rule = [&](Predicate p) {
    if (seen_annex) {
      // With annexes at 10 and 20 and the last article heading at 12, the threshold stays 10; with
      // that heading at 22 it is 20.
      layout.threshold = last_annex;
      layout.after = Rule{p, C::ArticleHeading};
    } else {
      layout.before = Rule{p, C::ArticleHeading};
    }
  };
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string& x = texts[k];
    // Checked first, so an article heading on the annex line itself already counts as after the
    // annex.
    if (is_appendix_heading(x)) {
      last_annex = k;
      seen_annex = true;
    }
    if (is_article_heading(x) || is_article_dotted(x)) {
      set_rule(is_article_heading);
      if (is_dai_heading(x)) set_rule(is_dai_heading);
      article_seen = true;
      if (is_numbered_heading(x) && seen_annex) numbered_after_annex = true;
    } else if (is_dai_heading(x)) {
      set_rule(is_dai_heading);
      article_seen = true;
      if (is_numbered_heading(x) && seen_annex) numbered_after_annex = true;
    } else if (is_numbered_heading(x)) {
      if (!article_seen) numbered_before_article = true;
      if (seen_annex) numbered_after_annex = true;
    }
    if (is_bracket_heading(x)) {
      bracket_seen = true;
      if (seen_annex) bracket_after_annex = true;
    }
  }
  if (layout.before.cls != C::ArticleHeading) {
    if (numbered_before_article) {
      layout.before = Rule{is_numbered_heading, C::ArticleHeading};
    } else if (bracket_seen) {
      layout.before = Rule{is_bracket_heading, C::BracketHeading};
    }
  }
  // With no article heading from the first annex on, the earlier rule is not carried over: from
  // the last annex on, numbered headings, then bracket ones, then no rule at all apply.
  if (seen_annex && !(layout.after && layout.after->cls == C::ArticleHeading)) {
    layout.threshold = last_annex;
    if (numbered_after_annex) {
      layout.after = Rule{is_numbered_heading, C::ArticleHeading};
    } else if (bracket_after_annex) {
      layout.after = Rule{is_bracket_heading, C::BracketHeading};
    } else {
      layout.after = Rule{never_matches, C::Body};
    }
  }
  return layout;
}

bool in_table(const OoxmlParagraph& p) {
  return p.with_in_table || p.text.find('\x07') != std::string::npos;
}

}  // namespace

// Text for heading detection, which can differ from the emitted line: breaks vanish, and a leading
// space goes whatever the label ends in.
std::string paragraph_layout_text(const OoxmlParagraph& p) {
  std::string text;
  for (const Segment& s : split_segments(without_mark(p.text))) text += s.text;
  if (p.numbering_text.empty()) return text;
  return p.numbering_text + strip_leading_space(text);
}

Annotated annotate_paragraphs(const OoxmlDocument& doc, bool branch_articles) {
  // Holds one entry per paragraph, table ones included, so that the threshold can be compared with
  // the paragraph index below.
  std::vector<std::string> layout_texts;
  layout_texts.reserve(doc.paragraphs.size());
  for (const OoxmlParagraph& p : doc.paragraphs) layout_texts.push_back(paragraph_layout_text(p));
  const DocumentLayout layout = detect_layout(layout_texts);

  Annotated out;
  out.items.reserve(doc.paragraphs.size());
  for (size_t i = 0; i < doc.paragraphs.size(); ++i) {
    const OoxmlParagraph& p = doc.paragraphs[i];
    // A run of table paragraphs becomes one marker; i is left on the last of the run.
    if (in_table(p)) {
      while (i + 1 < doc.paragraphs.size() && in_table(doc.paragraphs[i + 1])) ++i;
      out.items.push_back({ChunkItem::Kind::TableMarker, {}, {}, {}, 0, C::Blank});
      continue;
    }
    const Rule& rule = layout.after && i >= layout.threshold ? *layout.after : layout.before;
    const int32_t indent = effective_indent(p);
    bool first = true;
    for (const Segment& s : split_segments(without_mark(p.text))) {
      if (s.page_break) {
        out.items.push_back({ChunkItem::Kind::PageBreakMarker, {}, {}, {}, 0, C::Blank});
        continue;
      }
      std::string line = s.text;
      if (first && !p.numbering_text.empty()) {
        line = p.numbering_text +
               (ends_with_space(p.numbering_text) ? strip_leading_space(s.text) : s.text);
      }
      // The document's rule wins over the general classification, and both see the line before it
      // is rewritten.
      C cls = rule.predicate(line) ? rule.cls : classify_paragraph(line, branch_articles);
      if (cls == C::ArticleHeading) {
        // The item is pushed further down, so the current size plus one is its 1-based position.
        out.article_positions.push_back(out.items.size() + 1);
        line = rewrite_article_heading(line);
      }
      ChunkItem item{ChunkItem::Kind::Text, std::move(line), std::nullopt, p.para_id, indent, cls};
      if (first && p.list_level_number)
        item.list_level = static_cast<int32_t>(*p.list_level_number);
      out.items.push_back(std::move(item));
      first = false;
    }
  }
  return out;
}

namespace {

std::vector<DocxChunk> chunks_of(Annotated a, bool disable_table_splitting) {
  std::vector<DocxChunk> chunks;
  for (auto& group :
       split_into_groups(std::move(a.items), a.article_positions, disable_table_splitting)) {
    // Text and id are read before the group is moved away. The id is that of the first text item
    // that has one.
    DocxChunk chunk;
    chunk.text = join_chunk_text(group);
    for (const ChunkItem& item : group) {
      if (item.kind == ChunkItem::Kind::Text && item.para_id) {
        chunk.para_id = item.para_id;
        break;
      }
    }
    chunk.items = std::move(group);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace

std::vector<DocxChunk> chunk_document(const OoxmlDocument& doc, bool disable_table_splitting,
                                      bool enable_branch_splitting) {
  return chunks_of(annotate_paragraphs(doc, enable_branch_splitting), disable_table_splitting);
}

base::expected<std::vector<DocxChunk>, ChunkError> chunk_docx_xml(std::string xml,
                                                                  bool disable_table_splitting,
                                                                  bool enable_branch_splitting) {
  auto doc = ooxml_parser::parse_flat_opc_taken(std::move(xml));
  if (!doc) return base::unexpected(ChunkError{std::move(doc).error()});
  Annotated a = annotate_paragraphs(*doc, enable_branch_splitting);
  doc = {};  // the lines hold all that the chunks need
  return chunks_of(std::move(a), disable_table_splitting);
}

// A missing id is written as null, not left out, and ordered_json keeps paraId ahead of rawText.
void to_json(nlohmann::ordered_json& j, const ChunkRecord& record) {
  j = nlohmann::ordered_json{
      {"paraId", record.para_id ? nlohmann::ordered_json(*record.para_id) : nullptr},
      {"rawText", record.raw_text}};
}

}  // namespace docx_chunker
