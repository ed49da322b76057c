/*
 * Cuts a document's list of items into chunks. starts_new_chunk judges each item by its
 * neighbours, split_into_groups collects those starts and moves the items into groups, and
 * join_chunk_text turns a group into text. The rules run from strongest to weakest and the first
 * to decide wins, so their order matters.
 */
#include <algorithm>
#include <iterator>

#include "word/docx_chunker/docx_chunker.hpp"

namespace docx_chunker {

namespace {

using C = ParagraphClass;
using Kind = ChunkItem::Kind;

// Tests the kind first, so the paragraph class of a marker never counts.
bool is_line(const ChunkItem& item, C cls) {
  return item.kind == Kind::Text && item.paragraph_class == cls;
}

bool starts_with_break(std::string_view s) { return s.starts_with("\n") || s.starts_with("\r\n"); }
bool ends_with_break(std::string_view s) { return s.ends_with("\n"); }

// Needs i to be at least 1, since it reads the item before.
bool starts_new_chunk(size_t i, const std::vector<ChunkItem>& items,
                      const std::vector<size_t>& article_positions, bool attestation,
                      bool disable_table_splitting) {
  const ChunkItem& cur = items[i];
  const ChunkItem& prev = items[i - 1];
  const ChunkItem* prev2 = i >= 2 ? &items[i - 2] : nullptr;
  if (is_line(cur, C::TocHeading)) return true;
  // With a marker at index 4 this cuts at 6, so item 5 can stay with its table.
  if (!disable_table_splitting && prev2 && prev2->kind == Kind::TableMarker) return true;
  // Cuts before and after the marker, which separates it from the text on both sides.
  if (cur.kind == Kind::PageBreakMarker || prev.kind == Kind::PageBreakMarker) return true;
  if (cur.kind == Kind::TableMarker) return false;

  const bool visible_break = starts_with_break(cur.text) || prev.kind == Kind::TableMarker ||
                             (prev.kind == Kind::Text && ends_with_break(prev.text)) ||
                             is_line(prev, C::Blank);
  switch (cur.paragraph_class) {
    case C::Caption:
      // Looks two items ahead so that the cut falls before the caption; the ArticleHeading case
      // then looks two items back and leaves the article with it.
      if ((i + 1 < items.size() && is_line(items[i + 1], C::ArticleHeading)) ||
          (i + 2 < items.size() && is_line(items[i + 2], C::ArticleHeading))) {
        return true;
      }
      break;
    case C::ChapterHeading:
    case C::AppendixHeading:
    case C::AttestationClause:
      return true;
    case C::ArticleHeading:
      if (is_line(prev, C::ArticleHeading)) return true;
      if (!is_line(prev, C::Caption) && !(prev2 && is_line(*prev2, C::Caption))) return true;
      break;
    case C::BracketHeading:
      if (!is_line(prev, C::BracketHeading)) return true;
      break;
    default:
      break;
  }
  // Inside the articles, from the first heading to the last, only headings cut. Positions
  // are 1-based, so both ends are compared as indices.
  if (!article_positions.empty()) {
    const auto [lo, hi] = std::minmax_element(article_positions.begin(), article_positions.end());
    // With positions {9, 3} this covers indices 2 to 8. Positions must be at least 1, or the
    // unsigned subtraction wraps.
    if (*lo - 1 <= i && i <= *hi - 1) return false;
  }
  const C cls = cur.paragraph_class;
  // After an attestation clause, parties and dates stay with it as one signature block.
  if ((cls == C::PartyLine || cls == C::EraDate || cls == C::Date) && !attestation &&
      visible_break) {
    return true;
  }
  if (cur.list_level && *cur.list_level == 0 && cur.indent < 50 && visible_break) {
    return !starts_with_hyphen_number(cur.text);
  }
  return false;
}

}  // namespace

// An empty list gives no groups: both starts are 0 and the empty range is skipped.
std::vector<std::vector<ChunkItem>> split_into_groups(std::vector<ChunkItem> items,
                                                      const std::vector<size_t>& article_positions,
                                                      bool disable_table_splitting) {
  // Where the groups start is decided on the items as they stand, before any moves away.
  std::vector<size_t> starts = {0};
  bool attestation = false;
  for (size_t i = 1; i < items.size(); ++i) {
    if (is_line(items[i], C::AttestationClause)) attestation = true;
    if (starts_new_chunk(i, items, article_positions, attestation, disable_table_splitting)) {
      starts.push_back(i);
    }
  }
  starts.push_back(items.size());
  // A group of blank lines only moves onto the next chunk; trailing ones are dropped.
  std::vector<std::vector<ChunkItem>> out;
  size_t pending = 0;  // first item of the blank groups before the one at hand
  for (size_t g = 0; g + 1 < starts.size(); ++g) {
    const auto first = items.begin() + static_cast<ptrdiff_t>(starts[g]);
    const auto last = items.begin() + static_cast<ptrdiff_t>(starts[g + 1]);
    if (first == last) continue;
    if (std::all_of(first, last, [](const ChunkItem& it) { return is_line(it, C::Blank); })) {
      continue;
    }
    // Starting at pending puts skipped blank groups in front. With starts 0, 3, 4, 7 and item 3
    // blank, the groups are items 0–2 and 3–6. Moved items are not read again, because pending
    // then advances to the end of this range.
    out.emplace_back(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(pending)),
                     std::make_move_iterator(last));
    pending = starts[g + 1];
  }
  return out;
}

std::string join_chunk_text(const std::vector<ChunkItem>& group) {
  std::string out;
  for (size_t i = 0; i < group.size(); ++i) {
    if (i > 0) out.push_back('\n');
    // A marker adds no text but keeps its line break.
    if (group[i].kind == Kind::Text) out += group[i].text;
  }
  return out;
}

}  // namespace docx_chunker
