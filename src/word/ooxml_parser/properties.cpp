/*
 * Answers questions about nodes of the XML tree for the paragraph walk. Nodes are indices in
 * document order, so a scan from an element up to t.end(element) covers its whole subtree, while
 * parent links serve the questions about enclosing cells, rows and tables. Nothing is cached
 * between calls. Two functions write into what the caller passes: read_paragraph_properties fills
 * a ParagraphProperties, and feed_field_begins advances the FieldState that the next walked
 * paragraph takes over.
 */
#include "word/ooxml_parser/properties.hpp"

#include "base/utf.hpp"

namespace ooxml_parser {

namespace {

std::optional<int32_t> ind_value(const XmlTree& t, uint32_t ind,
                                 std::initializer_list<const char*> names) {
  // A later name is consulted only when the one before it is absent, not when it is unreadable.
  for (const char* name : names) {
    if (auto v = t.attr(ind, Ns::w, name)) return ooxml_resources::parse_i32_trimmed(*v);
  }
  return std::nullopt;
}

Indentation read_ind(const XmlTree& t, uint32_t ind) {
  Indentation out;
  // The direction-neutral name comes first, so start="420" wins over left="0" on the same element.
  out.start = ind_value(t, ind, {"start", "left"});
  out.start_chars = ind_value(t, ind, {"startChars", "leftChars", "indentChars"});
  out.end = ind_value(t, ind, {"end", "right"});
  out.end_chars = ind_value(t, ind, {"endChars", "rightChars"});
  const auto first_line = ind_value(t, ind, {"firstLine"});
  const auto first_line_chars = ind_value(t, ind, {"firstLineChars"});
  const auto hanging = ind_value(t, ind, {"hanging"});
  const auto hanging_chars = ind_value(t, ind, {"hangingChars"});
  // The result holds one special indent. When both kinds are given, hanging wins and the
  // first-line values are dropped.
  if (hanging || hanging_chars) {
    out.special = SpecialIndent{SpecialIndentKind::Hanging, hanging, hanging_chars};
  } else if (first_line || first_line_chars) {
    out.special = SpecialIndent{SpecialIndentKind::FirstLine, first_line, first_line_chars};
  }
  return out;
}

// Only s is folded to upper case, so prefix must be given in capitals; the folding covers ASCII
// letters alone.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool field_char_type_is(const XmlTree& t, uint32_t i, std::string_view type) {
  auto v = t.attr(i, Ns::w, "fldCharType");
  return v && *v == type;
}

}  // namespace

void read_paragraph_properties(const XmlTree& t, uint32_t ppr, ParagraphProperties& props,
                               bool older) {
  for (uint32_t c = t.first_child(ppr); c != XmlTree::kNone; c = t.next_sibling(c)) {
    if (t.is(c, Ns::w, "pStyle")) {
      if (!props.style_id) {
        if (auto v = t.attr(c, Ns::w, "val")) props.style_id = std::string(*v);
      }
    } else if (t.is(c, Ns::w, "numPr")) {
      for (uint32_t n = t.first_child(c); n != XmlTree::kNone; n = t.next_sibling(n)) {
        if (t.is(n, Ns::w, "numId") && !props.num_id) {
          if (auto v = t.attr(n, Ns::w, "val")) props.num_id = std::string(*v);
        } else if (t.is(n, Ns::w, "ilvl") && !props.ilvl) {
          if (auto v = t.attr(n, Ns::w, "val")) props.ilvl = ooxml_resources::parse_u32(*v);
        }
      }
    } else if (t.is(c, Ns::w, "ind")) {
      const Indentation ind = read_ind(t, c);
      if (older) {
        ooxml_resources::fill_missing(props.indent, ind);
      } else {
        ooxml_resources::lay_over(props.indent, ind);
      }
    }
  }
}

// Looks at any depth below the property element, so in w:pPr the w:del of the paragraph mark,
// nested in w:rPr, counts too.
bool properties_mark_deleted(const XmlTree& t, uint32_t element, std::string_view property) {
  const uint32_t p = t.child(element, Ns::w, property);
  return p != XmlTree::kNone && t.descendant(p, Ns::w, "del") != XmlTree::kNone;
}

// Asks in three steps: the node and its ancestors for w:del or w:moveFrom, then the node's own
// property element, then the nearest row, table and cell. A row marked deleted in w:trPr need not
// have a w:del around its text, so the ancestor walk alone would miss it.
bool is_deleted(const XmlTree& t, uint32_t node) {
  // Moved-from content is gone once the move is accepted, as deleted content is.
  for (uint32_t a = node; a != XmlTree::kNone; a = t.parent(a)) {
    const auto& el = t.at(a);
    if (el.ns == Ns::w && (el.local() == "del" || el.local() == "moveFrom")) return true;
  }
  if ((t.is(node, Ns::w, "tc") && properties_mark_deleted(t, node, "tcPr")) ||
      (t.is(node, Ns::w, "tr") && properties_mark_deleted(t, node, "trPr")) ||
      (t.is(node, Ns::w, "tbl") && properties_mark_deleted(t, node, "tblPr")) ||
      (t.is(node, Ns::w, "p") && properties_mark_deleted(t, node, "pPr"))) {
    return true;
  }
  // A node counts as its own nearest, so passing a row asks that row and not one further out.
  auto nearest = [&](std::string_view name) {
    return t.is(node, Ns::w, name) ? node : t.ancestor(node, Ns::w, name);
  };
  const uint32_t tr = nearest("tr");
  if (tr != XmlTree::kNone && properties_mark_deleted(t, tr, "trPr")) return true;
  const uint32_t tbl = nearest("tbl");
  if (tbl != XmlTree::kNone && properties_mark_deleted(t, tbl, "tblPr")) return true;
  const uint32_t tc = nearest("tc");
  return tc != XmlTree::kNone && properties_mark_deleted(t, tc, "tcPr");
}

TextDirection text_direction_from_val(std::string_view val) {
  static constexpr std::pair<std::string_view, TextDirection> kValues[] = {
      {"tbRl", TextDirection::TbRl},   {"tbLr", TextDirection::TbLr},
      {"btLr", TextDirection::BtLr},   {"lrTbV", TextDirection::LrTbV},
      {"tbRlV", TextDirection::TbRlV}, {"tbLrV", TextDirection::TbLrV},
      {"btLrV", TextDirection::BtLrV}};
  for (const auto& [name, dir] : kValues) {
    if (name == val) return dir;
  }
  // An unknown value falls back to LrTb.
  return TextDirection::LrTb;
}

// Goes outward from the node and takes the nearest cell or table with a w:textDirection in its
// properties. One without w:val ends the search with no answer, whereas Walk::direction goes on
// outward.
std::optional<TextDirection> enclosing_text_direction(const XmlTree& t, uint32_t node) {
  for (uint32_t a = node; a != XmlTree::kNone; a = t.parent(a)) {
    if (!t.is(a, Ns::w, "tc") && !t.is(a, Ns::w, "tbl")) continue;
    for (uint32_t c = t.first_child(a); c != XmlTree::kNone; c = t.next_sibling(c)) {
      if (!t.is(c, Ns::w, "tcPr") && !t.is(c, Ns::w, "tblPr")) continue;
      const uint32_t dir = t.descendant(c, Ns::w, "textDirection");
      if (dir == XmlTree::kNone) continue;
      auto val = t.attr(dir, Ns::w, "val");
      if (!val) return std::nullopt;
      return text_direction_from_val(*val);
    }
  }
  return std::nullopt;
}

bool has_run_ancestor(const XmlTree& t, uint32_t node) {
  return t.ancestor(node, Ns::w, "r") != XmlTree::kNone;
}

ContentCounts count_content(const XmlTree& t, uint32_t element) {
  ContentCounts counts;
  for (uint32_t i = element; i < t.end(element); ++i) {
    if (t.is(i, Ns::w, "t")) {
      // Tab stops defined in paragraph properties are also named w:tab; only one inside a run is a
      // tab character.
      ++counts.text_elements;
    } else if (t.is(i, Ns::w, "tab") && has_run_ancestor(t, i)) {
      ++counts.run_tabs;
    }
  }
  return counts;
}

// Tells the kind from the keyword after leading white space, in upper or lower case. EQ and TOC
// may stand alone, while HYPERLINK needs a space or tab behind it: "toc \o" gives Toc, "TOCX" and
// a bare "HYPERLINK" give Other.
FieldKind classify_field_instruction(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!is_unicode_space(base::utf::next(text, next))) break;
    i = next;
  }
  const std::string_view s = text.substr(i);
  const size_t length = base::utf::count_code_points(s);
  // length counts code points and char_at counts bytes; the two agree over a matched keyword
  // because it is ASCII. Past the end this gives a null character, which matches no separator.
  auto char_at = [&](size_t index) { return s.size() > index ? s[index] : '\0'; };
  if (length < 2) return FieldKind::Other;
  if (length == 2 && starts_with_ci(s, "EQ")) return FieldKind::Eq;
  if (starts_with_ci(s, "EQ") && char_at(2) == ' ') return FieldKind::Eq;
  if (length > 9 && starts_with_ci(s, "HYPERLINK") && (char_at(9) == ' ' || char_at(9) == '\t')) {
    return FieldKind::Hyperlink;
  }
  if ((length == 3 && starts_with_ci(s, "TOC")) ||
      (length >= 4 && starts_with_ci(s, "TOC") && (char_at(3) == ' ' || char_at(3) == '\t'))) {
    return FieldKind::Toc;
  }
  return FieldKind::Other;
}

// Any later sibling counts, not just the next one, but node has to be a direct child of container.
bool hyperlink_follows(const XmlTree& t, uint32_t node, uint32_t container) {
  if (t.parent(node) != container) return false;
  for (uint32_t c = t.next_sibling(node); c != XmlTree::kNone; c = t.next_sibling(c)) {
    if (t.is(c, Ns::w, "hyperlink")) return true;
  }
  return false;
}

// Joins the w:instrText pieces from the begin character up to the first separator, or to the end
// of container, as one instruction may be split over several runs.
bool is_toc_field_at(const XmlTree& t, uint32_t begin, uint32_t container) {
  std::string instruction;
  for (uint32_t i = begin + 1; i < t.end(container); ++i) {
    if (t.is(i, Ns::w, "fldChar") && field_char_type_is(t, i, "separate")) break;
    if (t.is(i, Ns::w, "instrText")) instruction += t.text(i);
  }
  return !instruction.empty() && classify_field_instruction(instruction) == FieldKind::Toc;
}

bool next_is_field_separator(const XmlTree& t, uint32_t node, uint32_t container) {
  if (t.parent(node) != container) return false;
  const uint32_t next = t.next_sibling(node);
  return next != XmlTree::kNone && t.is(next, Ns::w, "fldChar") &&
         field_char_type_is(t, next, "separate");
}

// True for a paragraph that opens fields and does nothing else: no visible text, instruction or
// break, at least one w:fldChar, and each of them a begin. Walk::row then calls feed_field_begins
// in place of walking it.
bool is_field_begin_only(const XmlTree& t, uint32_t paragraph) {
  bool any = false;
  for (uint32_t i = paragraph + 1; i < t.end(paragraph); ++i) {
    if (t.is(i, Ns::w, "t") && !trim_unicode_space(t.text(i)).empty()) return false;
    if (t.is(i, Ns::w, "instrText") || t.is(i, Ns::w, "br")) return false;
  }
  for (uint32_t i = paragraph + 1; i < t.end(paragraph); ++i) {
    if (!t.is(i, Ns::w, "fldChar")) continue;
    if (!field_char_type_is(t, i, "begin")) return false;
    any = true;
  }
  return any;
}

// Carries the begins of an unwalked paragraph into the state. pending_begins tells the next walk
// how many field characters it still has to account for, and the entry pushed for each begin keeps
// unterminated_stack in step with depth.
void feed_field_begins(const XmlTree& t, uint32_t paragraph, FieldState& state) {
  for (uint32_t i = paragraph + 1; i < t.end(paragraph); ++i) {
    if (!t.is(i, Ns::w, "fldChar") || !field_char_type_is(t, i, "begin")) continue;
    ++state.pending_begins;
    state.inside_field = true;
    state.current_kind = FieldKind::Pending;
    state.instruction.clear();
    ++state.depth;
    state.unterminated_stack.push_back(true);
  }
}

}  // namespace ooxml_parser
