/*
 * Builds the paragraph records of a Word document from its XML parts. The walk reads the tree into
 * two parallel lists, one with what is returned and one with working data, and the passes in
 * finish then work on those lists alone. The passes depend on each other: joining tracked changes
 * decides which records count in the accepted numbering, those labels feed heading detection, and
 * the detected headings decide where numbering scopes may begin.
 */
#include <algorithm>

#include "base/utf.hpp"
#include "word/ooxml_parser/heading_detection.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"
#include "word/ooxml_parser/passes.hpp"
#include "word/ooxml_parser/properties.hpp"
#include "word/ooxml_parser/walker.hpp"
#include "word/ooxml_resources/numbering.hpp"
#include "word/ooxml_resources/styles.hpp"

namespace ooxml_parser {

namespace {

using ooxml_resources::NumberingCounters;
using ooxml_resources::NumberingDefinitions;
using ooxml_resources::StyleMap;

// Copies the strings, so the map outlives the tree it was read from. An entry without Id or Target
// is skipped, and a repeated Id keeps its last target.
RelationshipMap read_relationships(const XmlTree& t) {
  RelationshipMap map;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (!t.is(i, Ns::rel, "Relationship")) continue;
    auto id = t.attr(i, Ns::other, "Id");
    auto target = t.attr(i, Ns::other, "Target");
    if (id && target) map.insert_or_assign(std::string(*id), std::string(*target));
  }
  return map;
}

// A w:rPr whose text holds a blank line: the document was written with indented layout.
bool has_whitespace_layout(const XmlTree& t, uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) {
    // Run properties outside a paragraph do not count.
    if (!t.is(i, Ns::w, "rPr") || t.ancestor(i, Ns::w, "p") == XmlTree::kNone) continue;
    for (std::string_view s : t.texts(i)) {
      for (size_t p = s.find('\n'); p != std::string_view::npos; p = s.find('\n', p + 1)) {
        // Looks for two line breaks with nothing but tabs, spaces or carriage returns between
        // them, as in "\n  \n".
        size_t q = p + 1;
        while (q < s.size() && (s[q] == '\t' || s[q] == '\r' || s[q] == ' ')) ++q;
        if (q < s.size() && s[q] == '\n') return true;
      }
    }
  }
  return false;
}

// Used in the order walk, unread_content, finish. The first two read the tree, which the caller
// may free afterwards; the numbering and style definitions are read again in finish and have to
// live until then. A null pointer stands for a part the document does not have.
class Assembly {
 public:
  Assembly(const XmlTree& t, const NumberingDefinitions* numbering, const StyleMap* styles,
           const RelationshipMap* rels)
      : t_(t), numbering_(numbering), styles_(styles), rels_(rels), visited_(t.size(), false) {}

  // Turns the tree's paragraphs and rows into records; the tree is not read afterwards.
  void walk();
  // The error for a part that holds content but no paragraph or row the walk could read, such
  // as one written under namespaces the reader does not know; none otherwise.
  std::optional<std::string> unread_content() const;
  OoxmlDocument finish();

 private:
  void collect();
  void note_text_box(uint32_t alternate);
  void paragraph_step(uint32_t p, bool page_break);
  void walk_text_boxes(uint32_t p);
  ParagraphRecord row_end(uint32_t tr) const;
  void join_tracked_changes();
  void number_lists();
  void detect_headings();
  void lay_indentation();
  void scopes_and_positions();
  // A record is split into its two halves by moving from each base in turn. Adding both here keeps
  // the lists the same length, which the later passes rely on when they use one index for both.
  void add(ParagraphRecord&& r) {
    paragraphs_.push_back(std::move(static_cast<OoxmlParagraph&>(r)));
    work_.push_back(std::move(static_cast<RecordWork&>(r)));
  }

  const XmlTree& t_;
  const NumberingDefinitions* numbering_;
  const StyleMap* styles_;
  const RelationshipMap* rels_;
  // Marks nodes already read, so that a paragraph reached through its row is not recorded again
  // when the main loop comes to it.
  VisitedNodes visited_;
  std::vector<bool> alternate_;
  std::vector<uint32_t> blocks_;
  SectionList sections_;
  FieldState fields_;
  // The outer optional tells whether a paragraph that only begins fields is waiting for its
  // successor, the inner one whether that paragraph had an id.
  std::optional<std::optional<uint32_t>> pending_para_id_;
  // The records, each as its paragraph and its working members at the same index.
  std::vector<OoxmlParagraph> paragraphs_;
  std::vector<RecordWork> work_;
  std::vector<TextRange> toc_ranges_;
  // The paragraphs of text boxes held in alternatives, by the paragraph that anchors them, in
  // document order; and the records walked from them.
  std::vector<std::pair<uint32_t, uint32_t>> text_box_nodes_;
  size_t next_text_box_ = 0;
  std::vector<TextBoxParagraph> text_boxes_;
};

// Word shows one branch of an alternative: the paragraphs of its first branch that holds any,
// those of the text box itself (not of a box inside one), go to the paragraph that anchors it.
void Assembly::note_text_box(uint32_t alternate) {
  const uint32_t anchor = t_.ancestor(alternate, Ns::w, "p");
  if (anchor == XmlTree::kNone) return;
  for (uint32_t branch = t_.first_child(alternate); branch != XmlTree::kNone;
       branch = t_.next_sibling(branch)) {
    if (!t_.is(branch, Ns::mc, "Choice") && !t_.is(branch, Ns::mc, "Fallback")) continue;
    bool any = false;
    for (uint32_t d = branch + 1; d < t_.end(branch); ++d) {
      // The nearest enclosing paragraph must be the anchor. A paragraph of a box inside this box
      // has another one in between and is passed over.
      if (!t_.is(d, Ns::w, "p") || t_.ancestor(d, Ns::w, "p") != anchor) continue;
      text_box_nodes_.emplace_back(anchor, d);
      any = true;
    }
    // A branch that gave no paragraphs does not end the search, so an empty Choice falls through
    // to the Fallback.
    if (any) return;
  }
}

void Assembly::collect() {
  // Without a w:document that has a w:body, the whole tree is searched.
  uint32_t begin = 0;
  uint32_t end = t_.size();
  for (uint32_t i = 0; i < t_.size(); ++i) {
    if (!t_.is(i, Ns::w, "document")) continue;
    const uint32_t body = t_.child(i, Ns::w, "body");
    if (body != XmlTree::kNone) {
      begin = body + 1;
      end = t_.end(body);
    }
    break;
  }
  alternate_.assign(t_.size(), false);
  for (uint32_t i = begin; i < end; ++i) {
    if (t_.is(i, Ns::w, "p") || t_.is(i, Ns::w, "tr")) blocks_.push_back(i);
    if (t_.is(i, Ns::w, "sectPr")) sections_.push_back(i);
    if (t_.is(i, Ns::mc, "AlternateContent")) {
      // Parents come before their children in the tree, so a nested alternative is already marked
      // when the loop reaches it, and just the outermost one is noted.
      if (!alternate_[i]) note_text_box(i);
      for (uint32_t d = i + 1; d < t_.end(i); ++d) {
        if (t_.is(d, Ns::w, "p") || t_.is(d, Ns::mc, "AlternateContent")) alternate_[d] = true;
      }
    }
  }
  fields_.whitespace_layout = has_whitespace_layout(t_, begin, end);
  paragraphs_.reserve(blocks_.size());
  work_.reserve(blocks_.size());
}

// A paragraph holding nothing but field begins makes no record. Its id is kept and goes to the
// first record of the next paragraph; after two such paragraphs in a row, the id of the second is
// used.
void Assembly::paragraph_step(uint32_t p, bool page_break) {
  if (is_field_begin_only(t_, p)) {
    pending_para_id_ = read_para_id(t_, p);
    feed_field_begins(t_, p, fields_);
    visited_[p] = true;
    return;
  }
  if (pending_para_id_) {
    // Compares the optional ids as a whole, so an id on one side and none on the other also counts
    // as a change.
    fields_.id_changed = read_para_id(t_, p) != *pending_para_id_;
    fields_.begins_as_spaces = !fields_.whitespace_layout;
  } else {
    fields_.id_changed = false;
    fields_.begins_as_spaces = false;
  }
  std::vector<ParagraphRecord> recs =
      walk_paragraph(t_, p, visited_, sections_, fields_, page_break, rels_);
  if (pending_para_id_ && !recs.empty()) {
    // Cleared first, so that a waiting paragraph without an id takes away the record's own.
    recs.front().para_id = std::nullopt;
    if (*pending_para_id_) recs.front().para_id = static_cast<int32_t>(**pending_para_id_);
  }
  for (ParagraphRecord& r : recs) add(std::move(r));
  visited_[p] = true;
  // Reset even when the walk gave no records; the id does not travel further than one paragraph.
  pending_para_id_.reset();
  walk_text_boxes(p);
}

// The text boxes' paragraphs carry no field state in or out, and take no list numbers.
void Assembly::walk_text_boxes(uint32_t p) {
  // The cursor only moves forward over the whole walk. Entries whose anchor lies behind p are
  // skipped.
  while (next_text_box_ < text_box_nodes_.size() && text_box_nodes_[next_text_box_].first < p) {
    ++next_text_box_;
  }
  for (; next_text_box_ < text_box_nodes_.size() && text_box_nodes_[next_text_box_].first == p;
       ++next_text_box_) {
    const uint32_t box = text_box_nodes_[next_text_box_].second;
    if (visited_[box]) continue;
    FieldState fields;
    for (ParagraphRecord& r : walk_paragraph(t_, box, visited_, sections_, fields, false, rels_)) {
      // size() - 1 is the last record added so far, which is why the boxes are walked after the
      // anchor's own records were added. The working half of the record is dropped.
      text_boxes_.push_back({paragraphs_.size() - 1, std::move(static_cast<OoxmlParagraph&>(r))});
    }
  }
}

// The record that closes a table row. It counts as inside a table only if the row itself lies in a
// cell, that is, in a nested table. Its text has two characters, but scopes_and_positions does not
// count \x07, so it takes one position.
ParagraphRecord Assembly::row_end(uint32_t tr) const {
  ParagraphRecord rec;
  if (auto id = read_para_id(t_, tr)) rec.para_id = static_cast<int32_t>(*id);
  rec.text = "\r\x07";
  rec.with_in_table = t_.ancestor(tr, Ns::w, "tc") != XmlTree::kNone;
  rec.text_direction = enclosing_text_direction(t_, tr);
  return rec;
}

void Assembly::join_tracked_changes() {
  // Deleting a paragraph mark merges the paragraph with the one after it, so the flag moves on to
  // the next record.
  for (size_t i = 1; i < work_.size(); ++i) {
    work_[i].joins_previous = work_[i - 1].paragraph_mark_deleted;
  }
  OoxmlParagraph* target = nullptr;
  // Set while the records since the last target are all deleted whole, paragraph marks included:
  // they leave the accepted view, so the next record that keeps text starts its own paragraph
  // there instead of joining the one before them.
  bool dropped = false;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    OoxmlParagraph& r = paragraphs_[i];
    RecordWork& w = work_[i];
    // An empty paragraph without deletions is not deleted whole and can still become a target.
    const bool deleted_whole = r.revision_applied_text.empty() && !r.deleted_texts.empty();
    if (w.joins_previous && dropped && !deleted_whole) w.joins_previous = false;
    if (!w.joins_previous) {
      if (!deleted_whole) target = &r;
      dropped = deleted_whole && w.paragraph_mark_deleted;
      continue;
    }
    std::string given = std::move(r.revision_applied_text);
    // A moved-from string has no specified content, so it is cleared to leave this record empty in
    // the accepted view.
    r.revision_applied_text.clear();
    if (target && !given.empty()) {
      const auto at = static_cast<uint32_t>(target->revision_applied_text.size());
      for (StandIn& s : r.stand_ins) {
        s.offset += at;
        target->stand_ins.push_back(std::move(s));
      }
      target->revision_applied_text += given;
    }
    r.stand_ins.clear();
  }
}

void Assembly::number_lists() {
  for (RecordWork& r : work_) {
    // A paragraph's own numbering wins over that of its style.
    if (styles_ && !r.num_id && r.style_id) {
      if (auto sn = ooxml_resources::style_numbering(*styles_, *r.style_id)) {
        r.num_id = sn->num_id;
        r.ilvl = sn->ilvl;
      }
    }
    // In WordprocessingML a numId of 0 switches numbering off. It is removed only after the style
    // lookup, since an earlier reset would let the style's numbering back in.
    if (r.num_id && *r.num_id == "0") r.num_id.reset();
  }
  if (!numbering_) return;
  // Two counts run side by side, one over each numbered record and one over those that remain in
  // the accepted view. In a decimal list from 1 whose second of three items is deleted whole, the
  // labels are 1, 2, 3 and the accepted ones 1, none, 2.
  NumberingCounters all;
  NumberingCounters accepted;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    OoxmlParagraph& r = paragraphs_[i];
    const RecordWork& w = work_[i];
    if (!w.num_id) continue;
    all.advance(*numbering_, *w.num_id, w.ilvl);
    r.numbering_text = ooxml_resources::render_list_label(*numbering_, *w.num_id, w.ilvl, all);
    r.list_value = all.value(*w.num_id, w.ilvl);
    r.list_level_number = w.ilvl;
    if (w.joins_previous || (r.revision_applied_text.empty() && !r.deleted_texts.empty())) continue;
    accepted.advance(*numbering_, *w.num_id, w.ilvl);
    r.accepted_numbering_text =
        ooxml_resources::render_list_label(*numbering_, *w.num_id, w.ilvl, accepted);
  }
}

void Assembly::detect_headings() {
  DetectionContext ctx;
  std::vector<DetectionView> views;
  views.reserve(paragraphs_.size());
  for (OoxmlParagraph& r : paragraphs_) {
    // An accepted list label takes precedence over the paragraph's text. The context is carried
    // from one paragraph to the next, so the records must be visited in order.
    if (!r.accepted_numbering_text.empty()) {
      r.numbering_detection = detect_paragraph_numbering(r.accepted_numbering_text, ctx, true);
    } else if (!r.revision_applied_text.empty()) {
      r.numbering_detection = detect_paragraph_numbering(r.revision_applied_text, ctx, false);
    }
    // The views point into paragraphs_, so that vector must not grow or be reordered until
    // infer_first_paragraphs has returned.
    views.push_back({&r.numbering_detection, &r.revision_applied_text, &r.numbering_text,
                     &r.accepted_numbering_text});
  }
  retype_kana_labels(views);
  lay_indentation();
  infer_first_paragraphs(views);
}

// Lays the sources over one another from the general to the specific: style, then list level, then
// the paragraph's own indentation. A result with nothing set is stored as none.
void Assembly::lay_indentation() {
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    const RecordWork& r = work_[i];
    std::optional<Indentation> ind;
    if (styles_ && r.style_id) {
      if (auto s = ooxml_resources::style_indentation(*styles_, *r.style_id)) {
        ooxml_resources::lay_over(ind, *s);
      }
    }
    if (numbering_ && r.num_id) {
      if (auto l = ooxml_resources::level_indentation(*numbering_, *r.num_id, r.ilvl)) {
        ooxml_resources::lay_over(ind, *l);
      }
    }
    if (r.direct_indent) ooxml_resources::lay_over(ind, *r.direct_indent);
    paragraphs_[i].indent = ind && !ind->empty() ? ind : std::nullopt;
  }
}

void Assembly::scopes_and_positions() {
  base::Shared<NumberingScope> scope;  // the main text's
  uint32_t scope_number = 1;
  bool article_seen = false;
  uint32_t position = 0;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    OoxmlParagraph& r = paragraphs_[i];
    const RecordWork& w = work_[i];
    // Scopes open only outside tables and tables of contents, and only after an article was seen,
    // so a matching title ahead of the articles starts none.
    if (!r.with_in_table && w.toc_result_ranges.empty() && article_seen) {
      if (auto hit = scope_heading(r.revision_applied_text)) {
        // The number runs on across kinds instead of restarting for each, so no two scopes of a
        // document share a name.
        scope = NumberingScope{hit->kind + "-" + std::to_string(scope_number), hit->kind,
                               hit->title, scope_number};
        ++scope_number;
      }
    }
    r.numbering_scope = scope;
    if (r.numbering_detection && is_article_heading(r.numbering_detection->numbering_type)) {
      article_seen = true;
    }
    r.start = position;
    // Positions count UTF-16 units, not bytes. A text of 10 units with one \x07, 3 hidden units, 2
    // that only take up positions and 4 that are only text has length 10 - 1 + 3 + 2 - 4 = 10;
    // starting at 100 it ends at 110.
    uint64_t length = base::utf::count_utf16_units(r.text);
    length -= static_cast<uint64_t>(std::count(r.text.begin(), r.text.end(), '\x07'));
    for (const TextRange& h : r.hidden_ranges) length += h.end - h.start;
    length += w.position_only_count;
    // The minimum keeps the unsigned length from wrapping below zero.
    length -= std::min<uint64_t>(length, w.text_only_count);
    r.end = static_cast<uint32_t>(r.start + length);
    position = r.end;
  }
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    const uint32_t start = paragraphs_[i].start;
    for (const TextRange& range : work_[i].toc_result_ranges) {
      const TextRange shifted{range.start + start, range.end + start};
      // Ranges that touch become one: 0–12 in a paragraph at 100 and 0–8 in the next at 112 give
      // the single range 100–120.
      if (!toc_ranges_.empty() && toc_ranges_.back().end == shifted.start) {
        toc_ranges_.back().end = shifted.end;
      } else {
        toc_ranges_.push_back(shifted);
      }
    }
  }
}

void Assembly::walk() {
  collect();
  for (size_t k = 0; k < blocks_.size(); ++k) {
    const uint32_t b = blocks_[k];
    if (visited_[b]) continue;
    if (t_.is(b, Ns::w, "p")) {
      // Paragraphs inside alternatives are reached through their anchor, so that both branches do
      // not end up in the main text.
      if (alternate_[b]) continue;
      const uint32_t sect = t_.descendant(b, Ns::w, "sectPr");
      // The break needs a section with a title page setting and a further block after this one.
      const bool page_break = sect != XmlTree::kNone &&
                              t_.child(sect, Ns::w, "titlePg") != XmlTree::kNone &&
                              k + 1 < blocks_.size();
      paragraph_step(b, page_break);
      continue;
    }
    // Rows end in stream order: a nested row's end comes right after its own paragraphs.
    visit_row(
        t_, b, visited_,
        [&](uint32_t p) {
          if (!alternate_[p]) paragraph_step(p, false);
        },
        [&](uint32_t tr) { add(row_end(tr)); });
  }
  visited_ = {};
  alternate_ = {};
  blocks_ = {};
}

std::optional<std::string> Assembly::unread_content() const {
  if (!paragraphs_.empty() || t_.size() == 0) return std::nullopt;
  // If there are paragraphs or rows that merely gave no records, the document is taken as empty
  // and not as unreadable.
  for (uint32_t i = 0; i < t_.size(); ++i) {
    if (t_.is(i, Ns::w, "p") || t_.is(i, Ns::w, "tr")) return std::nullopt;
  }
  bool content = false;
  for (uint32_t i = 0; i < t_.size() && !content; ++i) {
    // Elements of another namespace below the root count as content, as does text other than
    // whitespace. A body of bare WordprocessingML elements is therefore an empty document without
    // error.
    content = i > 0 && t_.at(i).ns != Ns::w;
    for (std::string_view s : t_.texts(i)) {
      content = content || s.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
  }
  if (!content) return std::nullopt;
  std::string message = "word/document.xml has content but no WordprocessingML paragraph";
  if (t_.at(0).ns != Ns::w) {
    message += ": its root element \"" + std::string(t_.at(0).local()) +
               "\" is not in the WordprocessingML namespace";
  }
  return message;
}

OoxmlDocument Assembly::finish() {
  join_tracked_changes();
  number_lists();
  detect_headings();
  scopes_and_positions();

  // Swapping with an empty vector gives the memory back at once, before the result is built.
  std::vector<RecordWork>().swap(work_);
  OoxmlDocument doc;
  doc.paragraphs = std::move(paragraphs_);
  doc.toc_ranges = std::move(toc_ranges_);
  // Reads the document's list, because paragraphs_ has been moved from by now.
  doc.indent_groups = build_indent_groups(doc.paragraphs);
  doc.text_boxes = std::move(text_boxes_);
  return doc;
}

}  // namespace

// Takes over the document text, which is parsed in place. The other parts may be absent, but one
// that is present and cannot be parsed fails the whole call.
base::expected<OoxmlDocument, OoxmlError> assemble_document(
    std::string document, std::optional<std::string_view> numbering,
    std::optional<std::string_view> styles, std::optional<std::string_view> relationships) {
  auto parsed = XmlTree::parse_in_place(std::move(document), /*refuse_doctype=*/true);
  if (!parsed) return base::unexpected(OoxmlError{parsed.error()});
  // Held in an optional so that it can be destroyed before the function ends.
  std::optional<XmlTree> tree(std::move(parsed).value());
  std::optional<NumberingDefinitions> defs;
  if (numbering) {
    auto d = ooxml_resources::parse_numbering(*numbering);
    if (!d) return base::unexpected(OoxmlError{d.error()});
    defs = std::move(d).value();
  }
  std::optional<StyleMap> style_map;
  if (styles) {
    auto s = ooxml_resources::parse_styles(*styles);
    if (!s) return base::unexpected(OoxmlError{s.error()});
    style_map = std::move(s).value();
  }
  std::optional<RelationshipMap> rels;
  if (relationships) {
    auto r = XmlTree::parse(*relationships, /*refuse_doctype=*/true);
    if (!r) return base::unexpected(OoxmlError{r.error()});
    rels = read_relationships(*r);
  }
  Assembly assembly(*tree, defs ? &*defs : nullptr, style_map ? &*style_map : nullptr,
                    rels ? &*rels : nullptr);
  assembly.walk();
  // Has to come before the reset below, since it still searches the tree.
  if (auto unread = assembly.unread_content()) return base::unexpected(OoxmlError{*unread});
  tree.reset();  // the largest part of a reading, freed as soon as the records stand
  return assembly.finish();
}

}  // namespace ooxml_parser
