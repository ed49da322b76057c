/*
 * Turns one w:p into a ParagraphRecord, preceded by the records of table rows nested in it.
 * Walk::run copies the field state, reads the paragraph properties, looks ahead with pre_scan and
 * then visits the descendants in document order, where skipped() filters and element() dispatches.
 * Builder collects two texts and a position that also counts hidden content such as field codes,
 * while a stack of regions remembers which enclosing elements change the treatment. FieldState
 * carries open fields from one paragraph to the next, so paragraphs have to be walked in document
 * order.
 */
#include "word/ooxml_parser/walker.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/utf.hpp"
#include "word/ooxml_parser/properties.hpp"

namespace ooxml_parser {

namespace {

// A run whose own properties hide it (w:vanish not switched off).
bool hidden_run(const XmlTree& t, uint32_t run) {
  const uint32_t rpr = t.child(run, Ns::w, "rPr");
  const uint32_t vanish = rpr == XmlTree::kNone ? XmlTree::kNone : t.child(rpr, Ns::w, "vanish");
  if (vanish == XmlTree::kNone) return false;
  const std::string_view v = t.attr(vanish, Ns::w, "val").value_or("true");
  return v != "false" && v != "0" && v != "off";
}

// Positions count UTF-16 code units, so a character outside the Basic Multilingual Plane takes
// two. The result is capped rather than wrapped.
uint32_t units(std::string_view s) {
  const size_t n = base::utf::count_utf16_units(s);
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(n);
}

// Extends the last range only when the new one starts exactly where it ends: [3,5) then [5,6)
// gives [3,6). Anything else is pushed as it comes, and run() sorts and merges the hidden ranges
// later.
void add_range(std::vector<TextRange>& ranges, uint32_t start, uint32_t end) {
  if (!ranges.empty() && ranges.back().end == start) {
    ranges.back().end = end;
  } else {
    ranges.push_back({start, end});
  }
}

// Keeps the parallel outputs in step. Accepted text goes into both strings and moves position,
// deleted text goes into text only, and hidden content moves position without entering either
// string. position_only_count holds positions moved with neither text nor hidden range,
// text_only_count the units of text added without moving position.
struct Builder {
  std::string text;
  std::string revision_applied_text;
  std::vector<TextRange> hidden_ranges;
  std::vector<TextRange> toc_result_ranges;
  std::vector<StandIn> stand_ins;
  std::optional<uint32_t> toc_result_open;
  uint64_t hidden_text_count = 0;
  uint32_t position = 0;
  uint32_t position_only_count = 0;
  uint32_t text_only_count = 0;

  uint32_t append_visible(std::string_view s) {
    text += s;
    revision_applied_text += s;
    const uint32_t n = units(s);
    position += n;
    return n;
  }
  void append_deleted(std::string_view s) {
    text += s;
    position += units(s);
  }
  void add_hidden_text(std::string_view s) {
    if (s.empty()) return;
    const uint32_t n = units(s);
    add_range(hidden_ranges, position, position + n);
    position += n;
    ++hidden_text_count;
  }
  void add_hidden_positions(uint32_t n) {
    if (n == 0) return;
    add_range(hidden_ranges, position, position + n);
    position += n;
  }
};

// Regions of the paragraph whose content the traversal treats specially. The content of
// hyperlinks, simple fields and inline content controls is walked like any other run, so that
// tabs, breaks and drawings inside them keep later positions in place; their closing field
// characters are counted when the region ends.
enum Region : uint8_t {
  kAlternate,
  kConvertedLink,
  kPlainLink,
  kPicture,
  kInstruction,
  kSimpleField,
  kRuby,
  kInlineControl,
  kHidden,   // a run formatted hidden: in the stream, not shown
  kTextBox,  // a text box's content, shown apart from the paragraph that anchors it
  kRegionCount
};

class Walk {
 public:
  Walk(const XmlTree& t, uint32_t e, VisitedNodes& visited, const SectionList& sections,
       FieldState& state, bool page_break, const RelationshipMap* rels)
      : t_(t),
        e_(e),
        visited_(visited),
        sections_(sections),
        state_(state),
        page_break_(page_break),
        rels_(rels) {}

  std::vector<ParagraphRecord> run();

 private:
  void pre_scan();
  bool skipped(uint32_t i) const;
  void element(uint32_t i);
  // end is one past the last descendant, so a region covers its whole subtree. Regions are entered
  // in document order and nest, hence the innermost is at the back.
  void enter_region(uint32_t i, Region r, uint32_t closing_hidden = 0) {
    regions_.push_back({t_.end(i), r, closing_hidden});
    ++region_counts_[r];
  }
  void leave_regions(uint32_t i) {
    // Closes the innermost first, so the end positions of nested regions come out in nesting
    // order, before the next element adds its own.
    while (!regions_.empty() && regions_.back().end <= i) {
      b_.add_hidden_positions(regions_.back().closing_hidden);
      --region_counts_[regions_.back().region];
      regions_.pop_back();
    }
  }
  bool shown() const { return region_counts_[kHidden] == 0 && region_counts_[kTextBox] == 0; }
  void visible(std::string_view s) {
    const size_t from = b_.revision_applied_text.size();
    text_offset_ += b_.append_visible(s);
    if (!shown()) cover(from);
  }
  // The bytes of the accepted text from `from` on show nothing here.
  void cover(size_t from) {
    const auto at = static_cast<uint32_t>(from);
    const auto n = static_cast<uint32_t>(b_.revision_applied_text.size() - from);
    std::vector<StandIn>& s = b_.stand_ins;
    if (!s.empty() && s.back().text.empty() && s.back().offset + s.back().length == at) {
      s.back().length += n;
    } else if (n > 0) {
      s.push_back({at, "", n});
    }
  }
  // The next visible character stands for `text`; with `length` 0, `text` is shown there.
  void stand_in(std::string text, uint32_t length = 1) {
    // The offset is the current end of the accepted text, so the call has to come before the
    // visible() it describes. Where nothing is shown, cover() accounts for the bytes instead.
    if (!shown()) return;
    b_.stand_ins.push_back(
        {static_cast<uint32_t>(b_.revision_applied_text.size()), std::move(text), length});
  }
  void reserve_texts();
  void deleted(std::string_view s);
  void text_element(uint32_t i);
  void row(uint32_t i);
  void field_char(uint32_t i);
  void instruction(uint32_t i);
  void simple_field(uint32_t i);
  void hyperlink(uint32_t i);
  void ruby(uint32_t i);
  std::optional<TextDirection> direction() const;

  const XmlTree& t_;
  const uint32_t e_;
  VisitedNodes& visited_;
  const SectionList& sections_;
  FieldState& state_;
  const bool page_break_;
  const RelationshipMap* rels_;

  FieldState fs_;  // this walk's copy, written back at the end
  uint32_t pending_begins_ = 0;
  bool begins_as_spaces_ = false;
  Builder b_;
  // UTF-16 offset used for the ranges in deleted_. It counts deleted text too but, unlike
  // b_.position, leaves hidden content out.
  uint32_t text_offset_ = 0;
  std::vector<DeletedText> deleted_;
  std::vector<ParagraphRecord> row_records_;

  struct Active {
    uint32_t end;
    Region region;
    uint32_t closing_hidden;  // hidden positions of the end character, added when it closes
  };
  std::vector<Active> regions_;
  std::array<uint32_t, kRegionCount> region_counts_{};

  bool complex_fields_ = false;
  bool has_hyperlink_ = false;
  bool has_vanish_ = false;
  // While false, no is_deleted call is made, which saves an ancestor walk for each text element.
  bool deleted_possible_ = false;
  std::optional<TextDirection> own_direction_;
  std::unordered_map<uint32_t, bool> unterminated_;
  std::optional<ContentCounts> paragraph_counts_;
  std::optional<uint32_t> first_content_;
};

// Gathers in one pass what the walk must know before it starts: whether links, vanish, deletions
// or complex fields occur, the paragraph's own direction, and which field begins lack an end.
void Walk::pre_scan() {
  bool has_del = false;
  std::vector<std::pair<uint32_t, int>> chars;  // 1 begin, -1 end, 0 other
  for (uint32_t i = e_ + 1; i < t_.end(e_); ++i) {
    const auto& el = t_.at(i);
    if (el.ns != Ns::w) continue;
    if (el.local() == "hyperlink") {
      has_hyperlink_ = true;
    } else if (el.local() == "del" || el.local() == "moveFrom") {
      has_del = true;
    } else if (el.local() == "vanish") {
      has_vanish_ = true;
    } else if (el.local() == "instrText") {
      complex_fields_ = true;
    } else if (el.local() == "textDirection" && !own_direction_) {
      if (auto v = t_.attr(i, Ns::w, "val")) own_direction_ = text_direction_from_val(*v);
    } else if (el.local() == "fldChar") {
      auto type = t_.attr(i, Ns::w, "fldCharType");
      const std::string_view ty = type.value_or("");
      if (ty == "begin" || ty == "separate") complex_fields_ = true;
      chars.push_back({i, ty == "begin" ? 1 : ty == "end" ? -1 : 0});
    }
  }
  if (complex_fields_) {
    uint32_t ends_after = 0;
    uint32_t begins_after = 0;
    // Goes backwards, so the counts cover what follows each begin. For begin, begin, end: the
    // inner begin sees one end and no later begin, 1 <= 0 fails and it is closed; the outer one
    // sees one end and one begin, 1 <= 1 holds and it is unterminated.
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
      if (it->second == 1) {
        unterminated_[it->first] = ends_after <= begins_after;
        ++begins_after;
      } else if (it->second == -1) {
        ++ends_after;
      }
    }
  }
  uint32_t tr = t_.ancestor(e_, Ns::w, "tr");
  uint32_t tbl = t_.ancestor(e_, Ns::w, "tbl");
  uint32_t tc = t_.ancestor(e_, Ns::w, "tc");
  const bool table_deleted = (tr != XmlTree::kNone && properties_mark_deleted(t_, tr, "trPr")) ||
                             (tbl != XmlTree::kNone && properties_mark_deleted(t_, tbl, "tblPr")) ||
                             (tc != XmlTree::kNone && properties_mark_deleted(t_, tc, "tcPr"));
  deleted_possible_ = table_deleted || has_del;
}

// Judges an element by the regions around it. Choices and fallbacks in mc:AlternateContent are not
// walked, a plain link's content is walked only while a field is open, and pictures and
// instructions let only VML elements through. Ruby content is dropped because ruby() has already
// read it.
bool Walk::skipped(uint32_t i) const {
  const auto& el = t_.at(i);
  if (region_counts_[kAlternate] > 0 && !(el.ns == Ns::mc && el.local() == "AlternateContent")) {
    return true;
  }
  if (region_counts_[kPlainLink] > 0 && fs_.depth == 0) return true;
  if (el.ns != Ns::v && (region_counts_[kPicture] > 0 || region_counts_[kInstruction] > 0)) {
    return true;
  }
  return region_counts_[kRuby] > 0;
}

void Walk::deleted(std::string_view s) {
  if (s.empty()) return;
  const uint32_t n = units(s);
  const TextRange range{text_offset_, text_offset_ + n};
  const bool known = std::any_of(deleted_.begin(), deleted_.end(),
                                 [&](const DeletedText& d) { return d.range == range; });
  if (!known) deleted_.push_back({range, std::string(s)});
  b_.append_deleted(s);
  text_offset_ += n;
}

void Walk::text_element(uint32_t i) {
  std::string_view s = t_.text(i);
  auto space = t_.attr(i, Ns::xml, "space");
  // Without xml:space="preserve" only the four XML white-space characters are stripped, so an
  // ideographic space stays.
  if (!space || *space != "preserve") {
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && strip(s.front())) s.remove_prefix(1);
    while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  }
  if (s.empty()) return;
  if (deleted_possible_ && (is_deleted(t_, i) || is_deleted(t_, t_.parent(i)))) {
    deleted(s);
  } else {
    visible(s);
  }
}

// Gives a table row met inside the paragraph records of its own. A paragraph holding only field
// begins yields none; its begins go into state_. The loop in run() still descends into the row
// afterwards, so its text enters this paragraph as well, covered when it lies in a text box.
void Walk::row(uint32_t i) {
  visit_row(
      t_, i, visited_,
      [&](uint32_t p) {
        if (is_field_begin_only(t_, p)) {
          feed_field_begins(t_, p, state_);
          return;
        }
        for (ParagraphRecord& r :
             walk_paragraph(t_, p, visited_, sections_, state_, false, rels_)) {
          row_records_.push_back(std::move(r));
        }
      },
      [&](uint32_t r) {
        ParagraphRecord rec;
        rec.para_id = std::nullopt;
        if (auto id = read_para_id(t_, e_)) rec.para_id = static_cast<int32_t>(*id);
        rec.with_in_table = t_.ancestor(r, Ns::w, "tc") != XmlTree::kNone;
        rec.text_direction = enclosing_text_direction(t_, r);
        row_records_.push_back(std::move(rec));
      });
}

// Runs the state machine of complex fields: begin pushes the outer kind, the instruction in
// between settles the new one, and end pops back to the outer kind. The positions each character
// takes depend on that kind and on fs_.depth, which tells the outermost field.
void Walk::field_char(uint32_t i) {
  auto type = t_.attr(i, Ns::w, "fldCharType");
  const std::string_view ty = type.value_or("");
  if (ty == "begin") {
    fs_.instruction.clear();
    fs_.kind_stack.push_back(fs_.current_kind);
    auto it = unterminated_.find(i);
    const bool unterminated = it != unterminated_.end() && it->second;
    fs_.unterminated_stack.push_back(unterminated);
    // An outermost begin that is unterminated or opens a table of contents moves the position
    // without a hidden range; other begins are hidden.
    if (fs_.depth == 0 && (unterminated || is_toc_field_at(t_, i, e_))) {
      ++b_.position;
      ++b_.position_only_count;
    } else {
      b_.add_hidden_positions(1);
    }
    ++fs_.depth;
    fs_.inside_field = true;
    fs_.current_kind = FieldKind::Pending;
  } else if (ty == "separate") {
    if (fs_.current_kind == FieldKind::Pending) {
      fs_.current_kind = classify_field_instruction(fs_.instruction);
    }
    const uint32_t run = t_.parent(i);
    const bool link_follows = run != XmlTree::kNone && t_.parent(run) != XmlTree::kNone &&
                              hyperlink_follows(t_, run, t_.parent(run));
    // A w:hyperlink later beside this run makes a field of kind None or Other count as a link,
    // whose separator takes two positions, not one.
    if (link_follows &&
        (fs_.current_kind == FieldKind::None || fs_.current_kind == FieldKind::Other)) {
      b_.add_hidden_positions(2);
      fs_.current_kind = FieldKind::Hyperlink;
    } else {
      b_.add_hidden_positions(fs_.current_kind == FieldKind::Hyperlink ? 2 : 1);
    }
    if (fs_.current_kind == FieldKind::Toc && fs_.depth == 1) {
      // Taken after the separator's own position, so the range starts with the result itself.
      b_.toc_result_open = b_.position;
      fs_.toc_result_open = true;
    }
  } else if (ty == "end") {
    if (fs_.depth == 1 && fs_.toc_result_open) {
      // The result may have begun in an earlier paragraph, in which case run() has set its start
      // here to 0.
      add_range(b_.toc_result_ranges, b_.toc_result_open.value_or(0), b_.position);
      b_.toc_result_open.reset();
      fs_.toc_result_open = false;
    }
    if (fs_.current_kind == FieldKind::Pending) {
      fs_.current_kind = classify_field_instruction(fs_.instruction);
    }
    bool popped = false;
    if (!fs_.unterminated_stack.empty()) {
      popped = fs_.unterminated_stack.back();
      fs_.unterminated_stack.pop_back();
    }
    switch (fs_.current_kind) {
      case FieldKind::Eq:
        visible("\x15");
        break;
      case FieldKind::Hyperlink:
        b_.add_hidden_positions(popped || fs_.depth < 2 || has_hyperlink_ ? 1 : 2);
        break;
      default:
        // The end of an outermost table of contents takes a position only when the paragraph has
        // no text yet.
        if (fs_.current_kind == FieldKind::Toc && fs_.depth == 1) {
          if (b_.text.empty()) b_.add_hidden_positions(1);
        } else {
          b_.add_hidden_positions(1);
        }
    }
    const uint32_t old_depth = fs_.depth;
    // An end without a begin leaves depth at 0 rather than wrapping.
    fs_.depth = old_depth > 0 ? old_depth - 1 : 0;
    fs_.inside_field = old_depth >= 2;
    fs_.instruction.clear();
    if (fs_.kind_stack.empty()) {
      fs_.current_kind = FieldKind::None;
    } else {
      fs_.current_kind = fs_.kind_stack.back();
      fs_.kind_stack.pop_back();
    }
  } else {
    b_.add_hidden_positions(1);
  }
}

void Walk::instruction(uint32_t i) {
  const std::string_view text = t_.text(i);
  const bool carried = pending_begins_ != 0;
  uint32_t extra = 0;
  // Settles the begins carried over from unwalked paragraphs, once: either as bare positions or as
  // visible spaces. extra then adds one or two hidden positions to a non-empty instruction.
  if (carried) {
    if (!state_.id_changed && !begins_as_spaces_) {
      b_.position += pending_begins_;
      b_.position_only_count += pending_begins_;
      text_offset_ += pending_begins_;
      extra = 1;
    } else {
      visible(std::string(pending_begins_, ' '));
      extra = 2;
    }
    pending_begins_ = 0;
    begins_as_spaces_ = false;
  }
  if (!text.empty()) b_.add_hidden_positions(extra + units(text));
  if (fs_.inside_field) {
    fs_.instruction += text;
    if (fs_.current_kind == FieldKind::None || fs_.current_kind == FieldKind::Pending) {
      fs_.current_kind = classify_field_instruction(fs_.instruction);
    }
  }
  // A table of contents whose separator directly follows this w:instrText in the same run gets one
  // more hidden space, unless begins were carried in.
  if (!carried && fs_.current_kind == FieldKind::Toc && fs_.depth > 0 &&
      next_is_field_separator(t_, i, t_.parent(i))) {
    b_.add_hidden_text(" ");
  }
}

// Lays the simple field out like a complex one: begin, instruction, separator, then its content
// walked as usual and one position at the region's end. With instr "PAGE" that is 1 + 4 + 1 hidden
// positions in front and 1 behind.
void Walk::simple_field(uint32_t i) {
  b_.add_hidden_positions(1);
  b_.add_hidden_text(t_.attr(i, Ns::w, "instr").value_or(""));
  b_.add_hidden_positions(1);
  enter_region(i, kSimpleField, 1);
}

// Writes the link as a HYPERLINK field with a generated instruction. A link to anchor "a" outside
// any field and without history gives HYPERLINK \l "a" \h, 19 units, so 1 + 19 + 2 hidden
// positions come before its content and 1 after.
void Walk::hyperlink(uint32_t i) {
  // Inside an open complex field the link gets no instruction of its own, and its content is
  // walked only until that field closes.
  if (complex_fields_ && fs_.inside_field) {
    enter_region(i, kPlainLink);
    return;
  }
  b_.add_hidden_positions(1);
  if (!paragraph_counts_) paragraph_counts_ = count_content(t_, e_);
  const ContentCounts own = count_content(t_, i);
  // True when the paragraph has text or run tabs outside this link. The paragraph is counted once
  // for all its links.
  const bool partial = own.text_elements < paragraph_counts_->text_elements ||
                       own.run_tabs < paragraph_counts_->run_tabs;
  if (!first_content_) {
    first_content_ = XmlTree::kNone;
    for (uint32_t d = e_ + 1; d < t_.end(e_); ++d) {
      if ((t_.is(d, Ns::w, "t") && !t_.text(d).empty()) ||
          (t_.is(d, Ns::w, "tab") && has_run_ancestor(t_, d))) {
        first_content_ = d;
        break;
      }
    }
  }
  const bool leads =
      *first_content_ != XmlTree::kNone && *first_content_ > i && *first_content_ < t_.end(i);
  const auto rid = t_.attr(i, Ns::r, "id");
  const auto anchor = t_.attr(i, Ns::w, "anchor");
  const auto frame = t_.attr(i, Ns::w, "tgtFrame");
  const auto history_attr = t_.attr(i, Ns::w, "history");
  const bool history = history_attr && *history_attr == "1";
  std::optional<std::string> target;
  if (rid && rels_ && !rels_->empty()) {
    auto it = rels_->find(std::string(*rid));
    // An id without a relationship leaves target empty, so the link is written from its anchor or
    // as an empty one.
    if (it != rels_->end()) target = it->second;
  }
  const bool open = fs_.depth > 0;
  const std::string a(anchor.value_or(""));
  const std::string f(frame.value_or(""));
  std::string instr;
  // The branches go from the fullest combination down, since a test for target alone would also
  // match the earlier ones. w:history="1" suppresses \h wherever a branch could add it.
  if (target && anchor && frame) {
    instr = "HYPERLINK \"" + *target + "\" \\t \"" + f + "\" \\l \"" + a + "\"";
    if (!(open || history)) instr += " \\h";
  } else if (target && anchor) {
    instr = "HYPERLINK \"" + *target + "\" \\l \"" + a + "\"";
    if (!(open || history)) instr += " \\h";
  } else if (target && frame) {
    instr = "HYPERLINK \"" + *target + "\" \\t \"" + f + "\"";
  } else if (target) {
    instr = "HYPERLINK \"" + *target + "\"";
    if (!(history || complex_fields_)) instr += " \\h";
  } else if (anchor) {
    if (open && state_.whitespace_layout && partial) {
      instr = " HYPERLINK \\l \"" + a + "\" ";
    } else {
      instr = "HYPERLINK \\l \"" + a + "\"";
      if (!open && !history) instr += " \\h";
    }
  } else if (partial && (!open || state_.whitespace_layout)) {
    instr = " HYPERLINK \"\" ";
  } else {
    instr = "HYPERLINK \"\"";
  }
  b_.add_hidden_text(instr);
  // A link that holds the paragraph's first content but not all of it puts spaces, one per unit of
  // the instruction, into both texts. The position has already moved over the hidden instruction,
  // so only text_only_count notes them.
  if (target && partial && !open && leads) {
    const uint32_t n = units(instr);
    const std::string spaces(n, ' ');
    b_.text += spaces;
    b_.revision_applied_text += spaces;
    b_.text_only_count += n;
  }
  b_.add_hidden_positions(2);
  enter_region(i, kConvertedLink, open ? 2 : 1);
}

void Walk::ruby(uint32_t i) {
  enter_region(i, kRuby);
  const uint32_t pr = t_.child(i, Ns::w, "rubyPr");
  const uint32_t rt = t_.child(i, Ns::w, "rt");
  const uint32_t base = t_.child(i, Ns::w, "rubyBase");
  if (pr == XmlTree::kNone || rt == XmlTree::kNone || base == XmlTree::kNone) return;
  auto texts = [&](uint32_t el) {
    std::string s;
    for (uint32_t d = el + 1; d < t_.end(el); ++d) {
      if (t_.is(d, Ns::w, "t")) s += t_.text(d);
    }
    return s;
  };
  const std::string ruby_text = texts(rt);
  const std::string base_text = texts(base);
  if (ruby_text.empty() || base_text.empty()) return;
  std::string code;
  std::optional<std::string_view> hps, raise, base_size;
  for (uint32_t c = t_.first_child(pr); c != XmlTree::kNone; c = t_.next_sibling(c)) {
    const auto v = t_.attr(c, Ns::w, "val");
    if (t_.is(c, Ns::w, "rubyAlign")) {
      const std::string_view a = v.value_or("");
      code = a == "left"              ? "jc1"
             : a == "right"           ? "jc3"
             : a == "center"          ? "jc0"
             : a == "distributeSpace" ? "jc2"
                                      : "";
    } else if (t_.is(c, Ns::w, "hps")) {
      hps = v;
    } else if (t_.is(c, Ns::w, "hpsRaise")) {
      raise = v;
    } else if (t_.is(c, Ns::w, "hpsBaseText")) {
      base_size = v;
    }
  }
  // Left-aligned かん over 漢 with hps 10 and no other size gives EQ\*jc1 \* hps10 \o\ad(かん,漢).
  std::string instr = "EQ\\*";
  if (!code.empty() && code != "jc0") instr += code;
  if (hps) instr += " \\* hps" + std::string(*hps);
  if (raise) instr += " \\* hpsRaise" + std::string(*raise);
  if (base_size) instr += " \\* hpsBaseText" + std::string(*base_size);
  instr += " \\o\\ad(" + ruby_text + "," + base_text + ")";
  b_.add_hidden_positions(1);
  // A space goes before the instruction when earlier hidden text exists, or for jc2 when both
  // lengths are odd or both even: とう over 東京 is 2 and 2, so it gets one.
  if ((code == "jc2" && units(ruby_text) % 2 == units(base_text) % 2) || b_.hidden_text_count > 0) {
    b_.add_hidden_text(" ");
  }
  b_.add_hidden_text(instr);
  stand_in(base_text);
  visible("\x15");
}

// Dispatches by namespace, then by local name. An element not listed adds nothing itself, but
// run() still visits its children.
void Walk::element(uint32_t i) {
  const auto& el = t_.at(i);
  if (el.ns == Ns::mc) {
    if (el.local() == "AlternateContent") {
      b_.add_hidden_positions(1);
      enter_region(i, kAlternate);
    }
    return;
  }
  if (el.ns == Ns::v) {
    if (el.local() == "rect") {
      auto hr = t_.attr(i, Ns::o, "hr");
      if (hr && *hr == "t") visible("\x01");
    } else if (el.local() == "shapetype") {
      const uint32_t pict = t_.ancestor(i, Ns::w, "pict");
      // The shape type counts only when its w:pict has no v:shape, which would take the position
      // itself.
      if (pict == XmlTree::kNone || t_.descendant(pict, Ns::v, "shape") == XmlTree::kNone) {
        b_.add_hidden_positions(1);
      }
    } else if (el.local() == "shape" || el.local() == "group") {
      b_.add_hidden_positions(1);
    }
    return;
  }
  if (el.ns != Ns::w) return;
  const std::string_view n = el.local();
  if (n == "t") {
    text_element(i);
  } else if (n == "r") {
    if (has_vanish_ && hidden_run(t_, i)) enter_region(i, kHidden);
  } else if (n == "rPr" || n == "p" || n == "pPr") {
    // no contribution of their own
  } else if (n == "txbxContent") {
    enter_region(i, kTextBox);
  } else if (n == "cr" || n == "ptab") {
    // In the stream as in the Word reader's text they are nothing; they show a line break and
    // a tab.
    if (!(deleted_possible_ && is_deleted(t_, i))) stand_in(n == "cr" ? "\x0B" : "\t", 0);
  } else if (n == "tab") {
    if (has_run_ancestor(t_, i)) visible("\t");
  } else if (n == "br") {
    auto type = t_.attr(i, Ns::w, "type");
    const std::string_view ty = type.value_or("");
    visible(ty == "column" ? "\x0E" : ty == "page" ? "\x0C" : "\x0B");
  } else if (n == "delText") {
    deleted(t_.text(i));
  } else if (n == "fldChar") {
    field_char(i);
  } else if (n == "instrText") {
    enter_region(i, kInstruction);
    instruction(i);
  } else if (n == "pict") {
    enter_region(i, kPicture);
  } else if (n == "tr") {
    if (!visited_[i]) row(i);
  } else if (n == "ruby") {
    ruby(i);
  } else if (n == "footnoteReference" || n == "endnoteReference") {
    visible("\x02");
  } else if (n == "commentReference") {
    b_.add_hidden_positions(1);
  } else if (n == "noBreakHyphen") {
    visible("\x1E");
  } else if (n == "drawing") {
    stand_in("");
    visible("/");
  } else if (n == "sdt") {
    // A control that holds paragraphs is a block around them and takes no positions.
    if (t_.descendant(i, Ns::w, "p") == XmlTree::kNone) {
      b_.add_hidden_positions(1);
      enter_region(i, kInlineControl, 1);
    }
  } else if (n == "fldSimple") {
    simple_field(i);
  } else if (n == "hyperlink") {
    hyperlink(i);
  }
}

// Takes the nearest statement: the paragraph's own, then enclosing cells and tables outward, then
// the section.
std::optional<TextDirection> Walk::direction() const {
  if (own_direction_) return own_direction_;
  for (uint32_t a = t_.parent(e_); a != XmlTree::kNone; a = t_.parent(a)) {
    if (!t_.is(a, Ns::w, "tc") && !t_.is(a, Ns::w, "tbl")) continue;
    for (uint32_t c = t_.first_child(a); c != XmlTree::kNone; c = t_.next_sibling(c)) {
      if (!t_.is(c, Ns::w, "tcPr") && !t_.is(c, Ns::w, "tblPr")) continue;
      const uint32_t dir = t_.descendant(c, Ns::w, "textDirection");
      if (dir == XmlTree::kNone) continue;
      if (auto v = t_.attr(dir, Ns::w, "val")) return text_direction_from_val(*v);
    }
  }
  // A section's w:sectPr stands at its end, so the first one after the paragraph's index governs
  // it. upper_bound needs sections_ in ascending order.
  auto sect = std::upper_bound(sections_.begin(), sections_.end(), e_);
  if (sect != sections_.end()) {
    for (uint32_t c = t_.first_child(*sect); c != XmlTree::kNone; c = t_.next_sibling(c)) {
      if (!t_.is(c, Ns::w, "textDirection")) continue;
      if (auto v = t_.attr(c, Ns::w, "val")) return text_direction_from_val(*v);
    }
  }
  return std::nullopt;
}

// A long paragraph's texts are sized once from the character data under it (and a byte for
// each element, for tabs, breaks and marks), so that they are not grown by doubling.
void Walk::reserve_texts() {
  constexpr size_t kFrom = size_t{64} << 10;
  size_t bytes = 2;
  for (uint32_t i = e_; i < t_.end(e_); ++i) bytes += t_.text(i).size() + 1;
  if (bytes < kFrom) return;
  b_.text.reserve(bytes);
  b_.revision_applied_text.reserve(bytes);
}

// A long text keeps no more than an eighth of itself unused.
void fit(std::string& s) {
  constexpr size_t kFrom = size_t{64} << 10;
  // With 80000 bytes of capacity and 70000 used, the spare 10000 exceeds 8750 and the string is
  // shrunk.
  if (s.capacity() >= kFrom && s.capacity() - s.size() > s.size() / 8) s.shrink_to_fit();
}

std::vector<ParagraphRecord> Walk::run() {
  ParagraphRecord rec;
  if (auto id = read_para_id(t_, e_)) rec.para_id = static_cast<int32_t>(*id);
  fs_ = state_;
  pending_begins_ = state_.pending_begins;
  begins_as_spaces_ = state_.begins_as_spaces;
  // Cleared at once, as rows nested in this paragraph are walked with the same state_ and would
  // otherwise take these begins again.
  state_.pending_begins = 0;
  state_.begins_as_spaces = false;
  // A table-of-contents result left open by an earlier paragraph covers this one from its start.
  if (fs_.toc_result_open) b_.toc_result_open = 0;

  const uint32_t ppr = t_.child(e_, Ns::w, "pPr");
  if (ppr != XmlTree::kNone) {
    ParagraphProperties props;
    read_paragraph_properties(t_, ppr, props, false);
    const uint32_t change = t_.child(ppr, Ns::w, "pPrChange");
    const uint32_t older =
        change == XmlTree::kNone ? XmlTree::kNone : t_.child(change, Ns::w, "pPr");
    if (older != XmlTree::kNone) read_paragraph_properties(t_, older, props, true);
    rec.style_id = props.style_id;
    rec.direct_indent = props.indent;
    rec.num_id = props.num_id;
    if (rec.num_id) rec.ilvl = props.ilvl.value_or(0);

    auto mark_deleted = [&](uint32_t p) {
      // Only w:del and w:moveFrom directly in the mark's w:rPr count; deleted runs do not make the
      // mark deleted.
      const uint32_t rpr = t_.child(p, Ns::w, "rPr");
      return rpr != XmlTree::kNone && (t_.child(rpr, Ns::w, "del") != XmlTree::kNone ||
                                       t_.child(rpr, Ns::w, "moveFrom") != XmlTree::kNone);
    };
    rec.paragraph_mark_deleted =
        mark_deleted(ppr) || (older != XmlTree::kNone && mark_deleted(older));
  }

  pre_scan();
  reserve_texts();
  for (uint32_t i = e_; i < t_.end(e_); ++i) {
    // Regions ending at i close first, since skipped() must judge i by the regions still around
    // it.
    leave_regions(i);
    if (!skipped(i)) element(i);
  }
  leave_regions(t_.end(e_));
  // Begins that no instruction took up become hidden positions here.
  b_.add_hidden_positions(pending_begins_);
  pending_begins_ = 0;

  rec.text_direction = direction();
  const uint32_t tc = t_.ancestor(e_, Ns::w, "tc");
  rec.with_in_table = tc != XmlTree::kNone;
  bool last_in_cell = false;
  if (tc != XmlTree::kNone) {
    // Searches back from the cell's end; the first w:p met is its last paragraph, and only that
    // one gets the cell mark.
    for (uint32_t d = t_.end(tc) - 1; d > tc; --d) {
      if (t_.is(d, Ns::w, "p")) {
        last_in_cell = d == e_;
        break;
      }
    }
  }
  // A page break ends both texts with a form feed; otherwise a carriage return goes into text
  // only. Either way the end is one position, and the cell mark adds none.
  if (page_break_) {
    b_.text += "\x0C";
    b_.revision_applied_text += "\x0C";
  } else {
    b_.text += "\r";
  }
  ++b_.position;
  if (last_in_cell) b_.text += "\x07";
  // The result runs on: the range closes at this paragraph's end, while fs_.toc_result_open stays
  // set for the next.
  if (b_.toc_result_open) {
    add_range(b_.toc_result_ranges, *b_.toc_result_open, b_.position);
    b_.toc_result_open.reset();
  }

  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  std::stable_sort(b_.hidden_ranges.begin(), b_.hidden_ranges.end(), by_start);
  for (const TextRange& r : b_.hidden_ranges) {
    // Touching or overlapping ranges merge, and max keeps a longer earlier end: [2,9) then [4,6)
    // stays [2,9).
    if (!rec.hidden_ranges.empty() && r.start <= rec.hidden_ranges.back().end) {
      rec.hidden_ranges.back().end = std::max(rec.hidden_ranges.back().end, r.end);
    } else {
      rec.hidden_ranges.push_back(r);
    }
  }
  std::stable_sort(
      deleted_.begin(), deleted_.end(),
      [](const DeletedText& a, const DeletedText& b) { return a.range.start < b.range.start; });
  for (DeletedText& d : deleted_) {
    if (!rec.deleted_texts.empty() && rec.deleted_texts.back().range.end == d.range.start) {
      rec.deleted_texts.back().text += d.text;
      rec.deleted_texts.back().range.end = d.range.end;
    } else {
      rec.deleted_texts.push_back(std::move(d));
    }
  }

  // The walk's copy replaces the shared state, apart from id_changed and whitespace_layout, which
  // keep the values held in state_.
  fs_.pending_begins = 0;
  fs_.begins_as_spaces = false;
  fs_.id_changed = state_.id_changed;
  fs_.whitespace_layout = state_.whitespace_layout;
  state_ = std::move(fs_);

  fit(b_.text);
  fit(b_.revision_applied_text);
  rec.text = std::move(b_.text);
  rec.revision_applied_text = std::move(b_.revision_applied_text);
  rec.toc_result_ranges = std::move(b_.toc_result_ranges);
  rec.stand_ins = std::move(b_.stand_ins);
  rec.position_only_count = b_.position_only_count;
  rec.text_only_count = b_.text_only_count;
  std::vector<ParagraphRecord> out = std::move(row_records_);
  out.push_back(std::move(rec));
  visited_[e_] = true;
  return out;
}

}  // namespace

std::vector<ParagraphRecord> walk_paragraph(const XmlTree& tree, uint32_t element,
                                            VisitedNodes& visited, const SectionList& sections,
                                            FieldState& fields, bool page_break,
                                            const RelationshipMap* rels) {
  return Walk(tree, element, visited, sections, fields, page_break, rels).run();
}

// Parses w14:paraId as hexadecimal with an optional plus sign: 0000001A gives 26. Any other
// character, an empty value or one above 32 bits gives nothing.
std::optional<uint32_t> read_para_id(const XmlTree& tree, uint32_t element) {
  auto v = tree.attr(element, Ns::w14, "paraId");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t id = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    id = id * 16 + d;
    // Checked at each digit, so id stays below 2^36 and the 64-bit value cannot overflow however
    // long the input is.
    if (id > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(id);
}

}  // namespace ooxml_parser
