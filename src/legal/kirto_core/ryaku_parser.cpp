/*
 * Finds abbreviations of law names in paragraph and table cell text and turns them into links.
 * parse_paragraph enters the paragraph in the mapping, selects the external entries that hold for
 * its date and position, and passes the texts to merge_uses, which scans once for definitions and
 * once for externals and adds the results to the links already there. Link offsets and lengths
 * count characters, while the names are matched on UTF-8 bytes. relink_paragraph is a separate
 * path: it has JbnTextParser rebuild the links of a paragraph, then flags those whose destination
 * is not found and fills in the own law's codes.
 */
#include "legal/kirto_core/ryaku_parser.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/utf.hpp"
#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/futekikaku_parser.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_hou_cd.hpp"

namespace kirto_core {

// The entries of one mode by the first character of their abbreviation, each list in entry
// order, so that the scan tries at a position only the entries that can start there.
// The names of a list of entries by their first character. The names under a character are
// tested one by one until the tests outweigh a table of them by name and length; from then on
// the first entry whose name starts a text costs a look-up per length.
struct UseIndex {
  struct Names {
    std::vector<size_t> entries;  // in list order
    // Grows by the number of entries at each linear look-up, whether or not all were compared.
    // With 3 entries it goes 0, 3, 6, 9, 12, so four calls are linear and the fifth builds the
    // table.
    size_t tested = 0;
    // The keys are views into the entries' own strings, so an entry's name must not change while
    // the index is in use.
    std::unordered_map<std::string_view, size_t> first_named;
    std::vector<size_t> lengths;  // distinct, ascending
  };
  std::vector<std::string_view> names;  // the entries' names; the entries outlive the index
  // Mutable because a const look-up updates the counter and may build the table; two threads must
  // therefore not query one index at the same time.
  mutable std::unordered_map<char32_t, Names> by_first;

  template <class Entry>
  explicit UseIndex(const std::vector<const Entry*>& entries) {
    names.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // An empty name still takes its place here, so that positions in names and in the caller's
      // entries stay equal.
      names.emplace_back(entries[i]->ryaku_nm);
      if (names[i].empty()) continue;  // would match everywhere without moving the scan
      size_t b = 0;
      by_first[base::utf::next(names[i], b)].entries.push_back(i);
    }
  }
  // Returns the position in the entry list of the first entry whose name starts rest, not of the
  // longest one. With "AB" at 0 and "ABC" at 1, the text "ABCD" gives 0. Both ways of searching
  // must keep to this, or the result would depend on how often the index was asked.
  std::optional<size_t> first_starting(char32_t first, std::string_view rest) const {
    const auto found = by_first.find(first);
    if (found == by_first.end()) return std::nullopt;
    Names& n = found->second;
    if (n.first_named.empty() && n.tested < 4 * n.entries.size()) {
      n.tested += n.entries.size();
      for (const size_t c : n.entries) {
        if (rest.starts_with(names[c])) return c;
      }
      return std::nullopt;
    }
    if (n.first_named.empty()) {
      for (const size_t c : n.entries) {
        // try_emplace keeps the earlier entry when two share a name, as the linear search would.
        if (n.first_named.try_emplace(names[c], c).second) n.lengths.push_back(names[c].size());
      }
      std::sort(n.lengths.begin(), n.lengths.end());
      n.lengths.erase(std::unique(n.lengths.begin(), n.lengths.end()), n.lengths.end());
    }
    std::optional<size_t> best;
    for (const size_t len : n.lengths) {
      // The lengths ascend, so once one exceeds the remaining text the later ones do too.
      if (len > rest.size()) break;
      const auto it = n.first_named.find(rest.substr(0, len));
      // A longer name replaces a shorter match only if its entry comes earlier in the list.
      if (it != n.first_named.end() && (!best || it->second < *best)) best = it->second;
    }
    return best;
  }
};

namespace {

using tamsu::BexoPosKey;
using tamsu::BexoPosKeyDetailJkgEx;

// A bound of an external abbreviation is met when either side lacks the article form.
bool bound_met(const BexoPosKey& k, const BexoPosKey& b, bool start) {
  const auto* kd = std::get_if<BexoPosKeyDetailJkgEx>(&k.detail);
  const auto* bd = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
  if (!kd || !bd) return true;
  // The comparison goes no deeper than the level of the bound. With a bound at Jou level on
  // article 5, a key in article 5, paragraph 3 compares as 0 and so meets it both as a start and
  // as an end.
  const int32_t c = jkg_compare(*kd, *bd, deepest_jkg_level(b));
  return start ? c >= 0 : c <= 0;
}

// An entry without bounds holds everywhere. Once it has one, the paragraph's key and each bound
// given must be of kind "2", and both ends are inclusive; a missing bound leaves its side open.
bool within_positions(const GaibuRyaku& e, const ParagraphInfo& info) {
  if (!e.start_poskey && !e.end_poskey) return true;
  const BexoPosKey k = BexoPosKey::from_str(paragraph_key_text(info));
  if (k.kind != "2") return false;
  for (const auto& [bound, start] : {std::pair{&e.start_poskey, true}, {&e.end_poskey, false}}) {
    if (!*bound) continue;
    const BexoPosKey b = BexoPosKey::from_str(**bound);
    if (b.kind != "2" || !bound_met(k, b, start)) return false;
  }
  return true;
}

// Looks up the kind by jtt_cd and then by the third piece of hou_cd. A code with fewer than three
// pieces, or one not in the map, gives an empty name rather than an error.
std::string law_kind_name(const LawKindMap& map, const std::string& jtt_cd,
                          const std::string& hou_cd) {
  const auto pieces = tamsu::BexoHouCd::split(hou_cd);
  if (pieces.size() < 3) return {};
  const auto j = map.find(jtt_cd);
  if (j == map.end()) return {};
  const auto k = j->second.find(pieces[2]);
  return k == j->second.end() ? std::string() : k->second;
}

// The offset is the character index of the scan, so the length is counted in code points too; a
// byte length would make the scan skip text after a multibyte name.
Link use_link(uint64_t offset, std::string_view name) {
  Link link;
  link.link_type = LinkType::HouNmRyaku;
  link.offset = offset;
  link.length = base::utf::count_code_points(name);
  return link;
}

// The target comes from the link stored with the definition, except jtt_cd, which is the
// definition's own. A delete_flg already set there carries over to the use.
Link definition_use(uint64_t offset, const RyakuNmDef& d) {
  Link link = use_link(offset, d.ryaku_nm);
  link.jtt_cd = d.jtt_cd;
  link.hou_cd = d.link.hou_cd;
  link.hou_sbt_name = d.link.hou_sbt_name;
  link.hou_name = d.link.hou_name;
  link.poskey_from = d.link.poskey_from;
  link.delete_flg = d.link.delete_flg;
  return link;
}

// An external entry names a law and no place in it, so the link points at the whole law.
Link external_use(const LawKindMap& law_kind_map, uint64_t offset, const GaibuRyaku& e) {
  Link link = use_link(offset, e.ryaku_nm);
  link.jtt_cd = e.jtt_cd;
  link.hou_cd = e.hou_cd;
  link.hou_sbt_name = law_kind_name(law_kind_map, e.jtt_cd, e.hou_cd);
  link.poskey_from = whole_law_key().to_poskey_string();
  link.hou_name = e.hou_nm;
  link.delete_flg = e.delete_flg;
  return link;
}

// One pass from the end compares neighbours only; passes repeat until no neighbours overlap, so
// that a link holding several uses loses all of them.
void resolve_overlaps(std::vector<Link>& links) {
  // Needs the links sorted by offset. With links at 0 (length 10), 2 (length 2) and 5 (length 2),
  // the first pass drops the second link, and only then are the first and third neighbours, so the
  // next pass drops the third.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = links.size(); k-- > 1;) {
      if (k >= links.size()) continue;
      const Link& prev = links[k - 1];
      const Link& cur = links[k];
      if (cur.offset >= prev.offset + prev.length) continue;
      // A link lying wholly within the previous one is dropped whatever its type. Of two that
      // overlap partly, the earlier goes if it is shorter, or if only the later is an
      // abbreviation; otherwise the later goes. With 0 (length 4) and 2 (length 5), the later ends
      // at 7, past 4, and is longer, so the earlier is dropped.
      const bool cur_inside = cur.offset + cur.length <= prev.offset + prev.length;
      const bool drop_prev =
          !cur_inside && (prev.length < cur.length || (prev.link_type != LinkType::HouNmRyaku &&
                                                       cur.link_type == LinkType::HouNmRyaku));
      links.erase(links.begin() + static_cast<std::ptrdiff_t>(drop_prev ? k - 1 : k));
      changed = true;
    }
  }
}

// The uses of one mode: `find(g, c, rest)` gives the use starting at character g (c, the text
// from there on), or none.
template <class Find>
std::vector<Link> scan_uses(const Config& filter_config, std::string_view text,
                            const std::vector<Link>& existing, Find&& find);
// The uses of both modes merged into the links: the definitions' when `definitions`, with
// `find_definition(c, rest)` giving the definition whose abbreviation starts the text.
template <class FindDefinition>
void merge_uses(const LawKindMap& law_kind_map, const Config& filter_config, std::string_view text,
                std::vector<Link>& links, bool definitions, FindDefinition&& find_definition,
                const std::vector<const GaibuRyaku*>& externals, const UseIndex& external_index);
// The finder of scan_uses over an index of entries.
template <class Entry, class MakeLink>
auto indexed_finder(const std::vector<const Entry*>& entries, const UseIndex& index,
                    MakeLink&& make) {
  // Holds entries and index by reference, so both must outlive the finder; make is copied.
  return [&entries, &index, make](uint64_t g, char32_t c,
                                  std::string_view rest) -> std::optional<Link> {
    if (const auto found = index.first_starting(c, rest)) return make(g, *entries[*found]);
    return std::nullopt;
  };
}

void apply_fix_ups(const JbnTextParser& state, std::vector<Link>& links) {
  const std::optional<std::string>& own = state.own_hou_cd();
  for (Link& link : links) {
    // A link without hou_cd is treated as pointing into the law being parsed, so it is checked
    // like one that carries the own code. Links to other laws are left alone.
    if (!link.hou_cd.empty() && !(own && link.hou_cd == *own)) continue;
    for (const std::string* key : {&link.poskey_from, &link.poskey_to}) {
      // An empty key means nothing to check; one key that fails is enough to flag the link.
      if (key->empty() || state.destination_checker().check(BexoPosKey::from_str(*key))) continue;
      link.delete_flg = true;
      break;
    }
  }
  if (!own) return;
  for (Link& link : links) {
    if (!link.hou_cd.empty()) continue;
    link.jtt_cd = state.jtt_cd();
    link.hou_cd = *own;
  }
}

}  // namespace

// Compares field by field from jou downwards, and the first difference decides. Article 5,
// paragraph 2 against article 5, paragraph 10 gives -1 at depth Kou but 0 at depth Jou.
int32_t jkg_compare(const BexoPosKeyDetailJkgEx& a, const BexoPosKeyDetailJkgEx& b,
                    JkgLevel depth) {
  // The order of the fields is their rank in the comparison. Both sides are built to the same
  // depth, so the two lists have equal length and can be walked with one index.
  auto fields = [&](const BexoPosKeyDetailJkgEx& d) {
    std::vector<uint64_t> f = {d.jkg.jou_oya, d.jkg.jou_eda1, d.jkg.jou_eda2, d.jkg.jou_eda3};
    if (depth == JkgLevel::Jou) return f;
    f.insert(f.end(), {d.jkg.kou_oya, d.jkg.kou_eda});
    if (depth == JkgLevel::Kou) return f;
    f.insert(f.end(), {d.jkg.gou_oya, d.jkg.gou_eda1, d.jkg.gou_eda2, d.gou_saibun1});
    if (depth == JkgLevel::GouSaibun1) return f;
    f.push_back(d.gou_saibun2);
    if (depth == JkgLevel::GouSaibun2) return f;
    f.push_back(d.gou_saibun3);
    if (depth == JkgLevel::GouSaibun3) return f;
    f.push_back(d.gou_saibun4);
    return f;
  };
  const auto x = fields(a);
  const auto y = fields(b);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

RyakuParser::RyakuParser(const Config& config, const std::optional<std::string>& own_hou_cd,
                         const LawKindMap& law_kind_map)
    : config_(config), law_kind_map_(law_kind_map), own_(config.own_jititai()) {
  if (!own_hou_cd || !own_) return;
  const auto it = own_->hou_cd_gaibu_map.find(*own_hou_cd);
  // Points into the map held through own_, so that map must not change while the parser is in use.
  if (it != own_->hou_cd_gaibu_map.end()) gaibu_indexes_ = &it->second;
}

// Keeps the order of the index list, which matters later: where several names start at one
// position, the earliest entry wins. The pointers refer to elements of own_'s list and are valid
// only as long as it is.
std::vector<const GaibuRyaku*> RyakuParser::applicable_external(const ParagraphInfo& info,
                                                                uint64_t as_of) const {
  std::vector<const GaibuRyaku*> out;
  if (!gaibu_indexes_ || !own_->gaibu_ryaku_list) return out;
  const auto& list = *own_->gaibu_ryaku_list;
  for (uint64_t i : *gaibu_indexes_) {
    // An index beyond the list is passed over.
    if (i >= list.size()) continue;
    const GaibuRyaku& e = list[i];
    // A zero date stands for an open end: with both zero, the entry holds for as_of from 1000000
    // to 9999999, both included.
    const uint64_t start = e.start_date == 0 ? 1000000 : e.start_date;
    const uint64_t end = e.end_date == 0 ? 9999999 : e.end_date;
    if (as_of < start || as_of > end || !within_positions(e, info)) continue;
    out.push_back(&e);
  }
  return out;
}

void RyakuParser::parse_paragraph(RyakuNmMappingList& mapping, ParagraphInfo& info,
                                  uint64_t as_of) {
  // Comes before the early return, so the mapping is told of every paragraph, even one where
  // nothing can be found.
  mapping.enter(info.index);
  const std::vector<const GaibuRyaku*> externals = applicable_external(info, as_of);
  if (!mapping.has_candidates() && externals.empty()) return;
  // Built once for the paragraph, so all cells of a table share its look-up tables.
  const UseIndex external_index(externals);
  auto find = [&](char32_t c, std::string_view rest) { return mapping.find_use(c, rest); };
  auto add = [&](const std::string& text, std::vector<Link>& links) {
    merge_uses(law_kind_map_, config_, text, links, mapping.has_candidates(), find, externals,
               external_index);
  };
  if (auto* text = std::get_if<TextParagraph>(&info.paragraph)) {
    add(text->text, text->link_info_list);
    return;
  }
  for (Tr& row : std::get<CellGroup>(info.paragraph).tr_list) {
    for (Cell& cell : row.cell_list) add(cell.text, cell.link_info_list);
  }
}

namespace {

template <class Find>
std::vector<Link> scan_uses(const Config& filter_config, std::string_view text,
                            const std::vector<Link>& existing, Find&& find) {
  std::vector<Link> out;
  std::vector<const Link*> hatsurei;
  for (const Link& l : existing) {
    // Links of this type mark stretches the scan must jump over. They are taken in the order
    // given, so existing has to be sorted by offset.
    if (l.link_type == LinkType::HouNmHatsurei) hatsurei.push_back(&l);
  }
  const std::vector<uint64_t> offsets = char_byte_offsets(text);
  const std::u32string chars = decode_chars(text);
  const uint64_t n = chars.size();
  const std::vector<int32_t> partners = string_util::bracket_partners(chars);
  size_t h = 0;
  uint64_t g = 0;
  while (g < n) {
    // Numbered titles passed by an earlier use are behind the scan.
    while (h + 1 < hatsurei.size() && hatsurei[h]->offset < g) ++h;
    if (h < hatsurei.size() && g == hatsurei[h]->offset) {
      // Moves at least one character, as a link of length zero would otherwise hold the scan in
      // place.
      g += std::max<uint64_t>(1, hatsurei[h]->length);
      if (h + 1 < hatsurei.size()) ++h;
      continue;
    }
    if (chars[g] == U'「') {
      // A 「 that is never closed is passed over alone; the words after it are still read.
      g = partners[g] >= 0 ? static_cast<uint64_t>(partners[g]) + 1 : g + 1;
      continue;
    }
    // The finder gets the character index for the link but the text from the matching byte offset.
    // A link it returns must be at least one character long, or the scan would not advance.
    std::optional<Link> link = find(g, chars[g], text.substr(offsets[g]));
    if (!link) {
      ++g;
      continue;
    }
    link->futekikaku = futekikaku_check(filter_config, text, offsets, *link);
    // Only ever sets the flag, so one that came with the entry stays.
    if (link->futekikaku != FutekikakuKind::None) link->delete_flg = true;
    // Continuing behind the use keeps the uses of one scan in order and free of overlaps.
    g += link->length;
    out.push_back(std::move(*link));
  }
  return out;
}

template <class FindDefinition>
void merge_uses(const LawKindMap& law_kind_map, const Config& filter_config, std::string_view text,
                std::vector<Link>& links, bool definitions, FindDefinition&& find_definition,
                const std::vector<const GaibuRyaku*>& externals, const UseIndex& external_index) {
  if (text.empty()) return;
  std::vector<Link> found;
  if (definitions) {
    found = scan_uses(filter_config, text, links,
                      [&](uint64_t g, char32_t c, std::string_view rest) -> std::optional<Link> {
                        if (const RyakuNmDef* d = find_definition(c, rest)) {
                          return definition_use(g, *d);
                        }
                        return std::nullopt;
                      });
  }
  if (!externals.empty()) {
    auto make = [&](uint64_t g, const GaibuRyaku& e) { return external_use(law_kind_map, g, e); };
    // This scan sees the links as they were before the definitions' uses, so both modes may claim
    // the same words.
    auto more =
        scan_uses(filter_config, text, links, indexed_finder(externals, external_index, make));
    found.insert(found.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  if (found.empty()) return;
  if (links.empty()) {
    links = std::move(found);
    return;
  }
  links.insert(links.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
  // Stability decides ties: at equal offsets, existing links stay before new ones and definitions
  // before externals. If the lengths are equal as well, resolve_overlaps drops the later one, so
  // that order is also the precedence.
  std::stable_sort(links.begin(), links.end(),
                   [](const Link& a, const Link& b) { return a.offset < b.offset; });
  resolve_overlaps(links);
}

}  // namespace

// Runs a single mode and merges nothing. The existing links serve only to skip numbered titles, so
// a result may overlap links of other types.
std::vector<Link> find_ryaku_uses(const LawKindMap& law_kind_map, const Config& filter_config,
                                  std::string_view text, const std::vector<Link>& existing,
                                  RyakuMode mode, const std::vector<const RyakuNmDef*>& defs,
                                  const std::vector<const GaibuRyaku*>& externals) {
  if (mode == RyakuMode::Definition) {
    const UseIndex index(defs);
    return scan_uses(filter_config, text, existing, indexed_finder(defs, index, definition_use));
  }
  const UseIndex index(externals);
  auto make = [&](uint64_t g, const GaibuRyaku& e) { return external_use(law_kind_map, g, e); };
  return scan_uses(filter_config, text, existing, indexed_finder(externals, index, make));
}

// Does for one text and given lists what parse_paragraph does with a mapping. The indexes are
// built anew on each call and live until merge_uses returns.
void add_ryaku_links(const LawKindMap& law_kind_map, const Config& filter_config,
                     std::string_view text, std::vector<Link>& links,
                     const std::vector<const RyakuNmDef*>& defs,
                     const std::vector<const GaibuRyaku*>& externals) {
  const UseIndex index(defs);
  auto find = [&](char32_t c, std::string_view rest) -> const RyakuNmDef* {
    const auto found = index.first_starting(c, rest);
    return found ? defs[*found] : nullptr;
  };
  merge_uses(law_kind_map, filter_config, text, links, !defs.empty(), find, externals,
             UseIndex(externals));
}

void relink_paragraph(JbnTextParser& state, ParagraphInfo& info, const ParagraphList& paragraphs) {
  // An index outside the list leaves the paragraph's links untouched.
  if (info.index >= paragraphs.size()) return;
  if (auto* text = std::get_if<TextParagraph>(&info.paragraph)) {
    std::vector<Link> links =
        state.parse_text(JbnText(*text), text->offset, paragraphs, info.index, -1, std::nullopt);
    // Runs before the new list replaces the old one, so the paragraph never holds links without
    // these corrections.
    apply_fix_ups(state, links);
    text->link_info_list = std::move(links);
    return;
  }
  for (Tr& row : std::get<CellGroup>(info.paragraph).tr_list) {
    for (Cell& cell : row.cell_list) {
      // A cell is parsed from the offset of its first present link; -1 means it has none. A cell
      // in column 3 whose first link is at 5 starts at 5.
      int64_t start = -1;
      if (!cell.text.empty() && !cell.link_info_list.empty()) {
        start = static_cast<int64_t>(std::min<uint64_t>(cell.link_info_list.front().offset,
                                                        std::numeric_limits<int64_t>::max()));
      }
      // Column 1 is parsed from 0 even without links. In other columns a cell without links is
      // skipped and keeps its empty list.
      if (cell.column_no == 1 && start < 1) start = 0;
      if (start < 0) continue;
      // Capped before the narrowing cast, so that a huge column number cannot turn negative, as -1
      // is what the text paragraph passes for its column.
      const auto column = static_cast<int32_t>(
          std::min<uint64_t>(cell.column_no, std::numeric_limits<int32_t>::max()));
      std::vector<Link> links =
          state.parse_text(JbnText(cell), static_cast<uint64_t>(start), paragraphs, info.index,
                           column, info.hyo_keisyo_link.optional());
      apply_fix_ups(state, links);
      cell.link_info_list = std::move(links);
    }
  }
}

}  // namespace kirto_core
