/*
 * Turns position keys into ordered groups of numbers and uses them to compare, truncate, complete
 * and search the keyed paragraphs of a document. Level enumerators double as indexes into these
 * groups, so their numeric order and the order in groups_of must agree. ParagraphList parses the
 * key texts at its first search and caches the places by kind, then the runs of equal positions by
 * kind and level; ParagraphCursor answers questions about one current paragraph from these caches.
 * The caches are filled inside const methods without locking, so threads sharing a list need their
 * own synchronisation.
 */
#include "legal/kirto_core/position.hpp"

#include <algorithm>
#include <iterator>

#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {

uint8_t JkgStyle::parse(std::string_view name) {
  if (name == "horizontal") return 1;
  if (name == "none-vertical") return 2;
  if (name == "none-horizontal") return 3;
  return 0;
}

HssLevel hss_level_of_keyword(std::string_view text) {
  // Each keyword is one kanji of three bytes in UTF-8, so three bytes are cut and compared;
  // shorter text cannot hold one. What follows is ignored: "章の" still gives Syou.
  if (text.size() < 3) return HssLevel::None;
  std::string_view c = text.substr(0, 3);
  if (c == "編") return HssLevel::Hen;
  if (c == "章") return HssLevel::Syou;
  if (c == "節") return HssLevel::Setsu;
  if (c == "款") return HssLevel::Kan;
  if (c == "目") return HssLevel::Moku;
  return HssLevel::None;
}

JkgLevel jkg_level_of_keyword(std::string_view text) {
  if (text.size() < 3) return JkgLevel::None;
  std::string_view c = text.substr(0, 3);
  if (c == "条") return JkgLevel::Jou;
  if (c == "項") return JkgLevel::Kou;
  if (c == "号") return JkgLevel::Gou;
  return JkgLevel::None;
}

std::string_view hss_level_code(HssLevel level) {
  switch (level) {
    case HssLevel::Hen:
      return "K10";
    case HssLevel::Syou:
      return "K20";
    case HssLevel::Setsu:
      return "K30";
    case HssLevel::Kan:
      return "K40";
    case HssLevel::Moku:
      return "K50";
    default:
      return "";
  }
}

// Walks the four lists over the decoded text, so `i` and both lengths count characters, not bytes.
// With a depth of value 3 and labels of 1 and 3 characters matched by the first two lists,
// total_length becomes 4 and counted_length 1, and only gou_saibun1 is set.
std::optional<GouSaibun> parse_gou_saibun(std::string_view text, uint64_t i,
                                          std::array<tamsu::LabelMatcherList, 4>& lists,
                                          JkgLevel depth) {
  if (text.empty()) return std::nullopt;
  std::u32string chars = decode_chars(text);
  GouSaibun out;
  uint64_t* fields[] = {&out.detail.gou_saibun1, &out.detail.gou_saibun2, &out.detail.gou_saibun3,
                        &out.detail.gou_saibun4};
  uint64_t p = i;
  for (size_t k = 0; k < 4; ++k) {
    // A list that is empty or does not match leaves `p` where it is, so the next list tries the
    // same character and a deeper number can be set while a shallower one stays 0.
    if (lists[k].empty() || p >= chars.size()) continue;
    tamsu::LabelOrder* order = lists[k].match_at(chars, p);
    if (order == nullptr) continue;
    // length() is read right after match_at, because it belongs to the match the list has just
    // made.
    uint64_t m = static_cast<uint64_t>(lists[k].length());
    out.total_length += m;
    // Subdivision k has level value k + 3, the same index as its group in groups_of. The test can
    // only turn false as k grows, so the counted labels are the first ones of those read.
    if (static_cast<uint8_t>(depth) >= k + 3) {
      out.counted_length += m;
      *fields[k] = order->value();
    }
    p += m;
  }
  // Labels that were read but lie below the depth still give a result, with counted_length 0; only
  // a walk that moved nowhere gives none.
  if (p == i) return std::nullopt;
  return out;
}

}  // namespace kirto_core

namespace kirto_core {

namespace {

using tamsu::BexoPosKey;
using tamsu::BexoPosKeyDetailHss;
using tamsu::BexoPosKeyDetailJkgEx;
using tamsu::BexoPosKeyDetailSento;

// The level groups of a detail from the top; each group's first number says it is present.
using Groups = std::vector<std::vector<uint64_t*>>;

// The index of a group is the numeric value of its level: article, paragraph, item, then the four
// subdivisions at 3 to 6. The pointers lead into `d`, which must stay in place while the groups
// are used.
Groups groups_of(BexoPosKeyDetailJkgEx& d) {
  auto& j = d.jkg;
  return {{&j.jou_oya, &j.jou_eda1, &j.jou_eda2, &j.jou_eda3},
          {&j.kou_oya, &j.kou_eda},
          {&j.gou_oya, &j.gou_eda1, &j.gou_eda2},
          {&d.gou_saibun1},
          {&d.gou_saibun2},
          {&d.gou_saibun3},
          {&d.gou_saibun4}};
}

// Same layout as for articles, with five groups from hen at 0 to moku at 4; a main number comes
// before its branch numbers, so it decides a comparison first.
Groups groups_of(BexoPosKeyDetailHss& d) {
  return {{&d.hen_oya, &d.hen_eda1, &d.hen_eda2},
          {&d.syou_oya, &d.syou_eda1, &d.syou_eda2},
          {&d.setsu_oya, &d.setsu_eda1, &d.setsu_eda2},
          {&d.kan_oya, &d.kan_eda},
          {&d.moku_oya, &d.moku_eda}};
}

template <class D>
Groups groups_of(const D& d) {
  // The non-const argument selects one of the plain overloads above, so the call does not come
  // back to this template.
  return groups_of(const_cast<D&>(d));  // read only: the numbers are not written through
}

// Three-way comparison of the numbers of the chosen groups.
int32_t compare_groups(const Groups& a, const Groups& b, const std::vector<size_t>& which) {
  // The first differing number decides, in the order of `which`; groups not listed have no
  // influence. Article 3 branch 2 against plain article 3 compares 3 with 3, then 2 with 0, and
  // gives 1.
  for (size_t g : which) {
    for (size_t k = 0; k < a[g].size(); ++k) {
      if (*a[g][k] != *b[g][k]) return *a[g][k] < *b[g][k] ? -1 : 1;
    }
  }
  return 0;
}

// The numeric level is the last group taken: value 2 gives groups 0, 1 and 2. The bound of 5 keeps
// a larger value from indexing past moku and makes it mean all five groups.
std::vector<size_t> hss_groups_to(HssLevel level) {
  std::vector<size_t> out;
  for (size_t g = 0; g < 5 && g <= static_cast<size_t>(level); ++g) out.push_back(g);
  return out;
}

// Group 3 is compared at each level, also when paragraph or item is left out: Jou gives 0, 3, 4,
// 5, 6 and Kou gives 0, 1, 3, 4, 5, 6. From GouSaibun1 to GouSaibun3 the list ends at that
// subdivision; other levels take all seven groups.
std::vector<size_t> jkg_compare_groups(JkgLevel level) {
  std::vector<size_t> out = {0};
  if (level != JkgLevel::Jou) out.push_back(1);
  if (level != JkgLevel::Jou && level != JkgLevel::Kou) out.push_back(2);
  out.push_back(3);
  if (level != JkgLevel::GouSaibun1) out.push_back(4);
  if (level != JkgLevel::GouSaibun1 && level != JkgLevel::GouSaibun2) out.push_back(5);
  if (level != JkgLevel::GouSaibun1 && level != JkgLevel::GouSaibun2 &&
      level != JkgLevel::GouSaibun3) {
    out.push_back(6);
  }
  return out;
}

// Jou, kou and gou down to the level, for the distinct-position walks.
std::vector<size_t> jkg_position_groups(JkgLevel level) {
  // Subdivisions are left out at each level, so two keys that differ only in イ and ロ are one
  // position for the walks. Levels other than Jou and Kou give groups 0, 1 and 2.
  std::vector<size_t> out = {0};
  if (level != JkgLevel::Jou) out.push_back(1);
  if (level != JkgLevel::Jou && level != JkgLevel::Kou) out.push_back(2);
  return out;
}

std::optional<BexoPosKey> read_key(const ParagraphInfo& info) {
  const std::string& text = paragraph_key_text(info);
  if (text.empty()) return std::nullopt;
  return BexoPosKey::from_str(text);
}

// Only the main number of a group is looked at; a group with a branch number but main number 0
// counts as absent.
std::optional<size_t> first_present(const Groups& g) {
  for (size_t i = 0; i < g.size(); ++i) {
    if (*g[i][0] != 0) return i;
  }
  return std::nullopt;
}

template <class D>
bool fill_from(D& a, const D& b) {
  Groups ga = groups_of(a);
  Groups gb = groups_of(b);
  // A key that already has its top level is complete from above and is left as it is.
  if (*ga[0][0] != 0) return false;
  // Copying stops before the first group `a` has itself. With only an item number in `a`, stop is
  // 2, so article and paragraph come from `b` together with their branch numbers. If `a` has no
  // group at all, all but the last are copied.
  size_t stop = first_present(ga).value_or(ga.size() - 1);
  for (size_t g = 0; g < stop; ++g) {
    for (size_t k = 0; k < ga[g].size(); ++k) *ga[g][k] = *gb[g][k];
  }
  return true;
}

// Must choose the same groups as position_text, since scope tests use this function and the walks
// use the texts. A detail whose form does not fit the kind gives false, and a missing level is
// treated as None.
bool same_positions(const BexoPosKey& a, const BexoPosKey& b, PosKeyUseKbn kind,
                    std::optional<JkgLevel> jkg, std::optional<HssLevel> hss) {
  if (kind == PosKeyUseKbn::Hss) {
    const auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail);
    const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail);
    if (!x || !y) return false;
    return compare_groups(groups_of(*x), groups_of(*y),
                          hss_groups_to(hss.value_or(HssLevel::None))) == 0;
  }
  if (kind == PosKeyUseKbn::Jkg) {
    const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail);
    const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
    if (!x || !y) return false;
    return compare_groups(groups_of(*x), groups_of(*y),
                          jkg_position_groups(jkg.value_or(JkgLevel::None))) == 0;
  }
  const auto* x = std::get_if<BexoPosKeyDetailSento>(&a.detail);
  const auto* y = std::get_if<BexoPosKeyDetailSento>(&b.detail);
  return x && y && x->text == y->text;
}

}  // namespace

std::string_view kind_text(PosKeyUseKbn kind) {
  switch (kind) {
    case PosKeyUseKbn::None:
      return "0";
    case PosKeyUseKbn::Hss:
      return "1";
    case PosKeyUseKbn::Jkg:
      return "2";
    case PosKeyUseKbn::Sento:
      return "3";
    default:
      return "?";
  }
}

std::optional<std::string> position_text(const BexoPosKey& key, PosKeyUseKbn kind,
                                         std::optional<JkgLevel> jkg, std::optional<HssLevel> hss) {
  auto numbers = [](const Groups& groups, const std::vector<size_t>& which) {
    std::string out;
    for (size_t g : which) {
      // The dot after each number keeps different numbers apart: 1, 12 gives "1.12." and 11, 2
      // gives "11.2.". The text serves for equality only, between keys read with the same kind and
      // level; its string order is not the order of positions.
      for (const uint64_t* n : groups[g]) out += std::to_string(*n) + '.';
    }
    return out;
  };
  if (kind == PosKeyUseKbn::Hss) {
    const auto* d = std::get_if<BexoPosKeyDetailHss>(&key.detail);
    if (!d) return std::nullopt;
    return numbers(groups_of(*d), hss_groups_to(hss.value_or(HssLevel::None)));
  }
  if (kind == PosKeyUseKbn::Jkg) {
    const auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail);
    if (!d) return std::nullopt;
    return numbers(groups_of(*d), jkg_position_groups(jkg.value_or(JkgLevel::None)));
  }
  const auto* d = std::get_if<BexoPosKeyDetailSento>(&key.detail);
  if (!d) return std::nullopt;
  return d->text;
}

PosKeyUseKbn kind_of_text(std::string_view kind) {
  if (kind == "1") return PosKeyUseKbn::Hss;
  if (kind == "2") return PosKeyUseKbn::Jkg;
  if (kind == "3") return PosKeyUseKbn::Sento;
  // "0" also ends here and not at None, so scope_key and same_position reject keys of that kind.
  return PosKeyUseKbn::Unknown;
}

// The returned reference points into the record, so it is valid only as long as the record is
// unchanged.
const std::string& paragraph_key_text(const ParagraphInfo& info) {
  if (const auto* text = std::get_if<TextParagraph>(&info.paragraph)) return text->poskey;
  return std::get<CellGroup>(info.paragraph).poskey;
}

const std::vector<uint64_t>& ParagraphList::places(PosKeyUseKbn kind) const {
  static const std::vector<uint64_t> kNone;
  const auto k = static_cast<size_t>(kind);
  // Kinds without a slot in the table, such as Unknown, get an empty list instead of an index past
  // the array.
  if (k >= 4) return kNone;
  // One pass parses each key once and fills the lists of all four kinds, so a later search for
  // another kind costs no parsing.
  if (!places_) {
    places_.emplace();
    for (uint64_t i = 0; i < paragraphs_->size(); ++i) {
      const auto key = read_key((*paragraphs_)[i]);
      if (!key) continue;
      for (size_t c = 0; c < places_->size(); ++c) {
        // The slot number is cast back to a kind, so None to Sento must keep the values 0 to 3.
        // Since `i` rises, each list comes out ascending, which the binary searches depend on.
        if (key->kind == kind_text(static_cast<PosKeyUseKbn>(c))) (*places_)[c].push_back(i);
      }
    }
    for (auto& p : *places_) p.shrink_to_fit();
  }
  return (*places_)[k];
}

const ParagraphInfo* ParagraphList::at_or_before(PosKeyUseKbn kind, uint64_t i) const {
  const auto& places = this->places(kind);
  // upper_bound finds the first place beyond `i`, so the one before it is the answer. With places
  // 2, 5, 9 and i = 5 it stops at 9 and gives 5; with i = 1 it stops at the start and gives null.
  const auto it = std::upper_bound(places.begin(), places.end(), i);
  return it == places.begin() ? nullptr : &(*paragraphs_)[*std::prev(it)];
}

const ParagraphInfo* ParagraphList::after(PosKeyUseKbn kind, uint64_t i) const {
  const auto& places = this->places(kind);
  // Strictly after: with places 2, 5, 9 and i = 5 the result is 9, and from 9 on it is null.
  const auto it = std::upper_bound(places.begin(), places.end(), i);
  return it == places.end() ? nullptr : &(*paragraphs_)[*it];
}

const ParagraphList::Runs& ParagraphList::runs(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                                               std::optional<HssLevel> hss) const {
  // Only the level that belongs to the kind enters the cache key, so questions that differ just in
  // the other level share one entry, as do a missing level and None.
  uint8_t level = 0;
  if (kind == PosKeyUseKbn::Hss) level = static_cast<uint8_t>(hss.value_or(HssLevel::None));
  if (kind == PosKeyUseKbn::Jkg) level = static_cast<uint8_t>(jkg.value_or(JkgLevel::None));
  for (const auto& [of, runs] : runs_) {
    if (of == std::pair{kind, level}) return runs;
  }
  Runs r;
  std::optional<std::string> previous;
  for (uint64_t place : places(kind)) {
    const ParagraphInfo& info = (*paragraphs_)[place];
    // Excluded paragraphs are dropped before neighbours are compared, so a run can reach across
    // one.
    if (info.exclude) continue;
    // Dereferencing without a test holds because places() lists only paragraphs whose key could be
    // read.
    auto text = position_text(*read_key(info), kind, jkg, hss);
    const size_t i = r.places.size();
    r.places.push_back(place);
    // `first` and `last` hold indexes into r.places, not paragraph numbers. Positions A, A, B give
    // first 0, 0, 2 and last 1, 1, 2. A key without a position text joins no neighbour and forms a
    // run of its own.
    r.first.push_back(i > 0 && text && previous && *text == *previous ? r.first[i - 1] : i);
    previous = std::move(text);
  }
  r.last.resize(r.places.size());
  // Goes backward because each entry takes over the end already found for its right neighbour in
  // the same run.
  for (size_t i = r.places.size(); i-- > 0;) {
    const bool joined = i + 1 < r.places.size() && r.first[i + 1] == r.first[i];
    r.last[i] = joined ? r.last[i + 1] : i;
  }
  // The deque keeps references to its elements valid when more are appended, so callers may hold
  // on to the returned runs while other levels are asked for.
  return runs_.emplace_back(std::pair{kind, level}, std::move(r)).second;
}

const ParagraphInfo* ParagraphCursor::find_at_or_before(PosKeyUseKbn kind, uint64_t start) const {
  return paragraphs_->at_or_before(kind, start);
}

const ParagraphInfo* ParagraphCursor::find_prev(PosKeyUseKbn kind, uint64_t start) const {
  // Nothing comes before the first paragraph; without this test start - 1 would wrap to the
  // largest number and the search would give the last paragraph of the kind.
  if (start == 0) return nullptr;
  return find_at_or_before(kind, start - 1);
}

const ParagraphInfo* ParagraphCursor::find_next(PosKeyUseKbn kind, uint64_t start) const {
  return paragraphs_->after(kind, start);
}

std::optional<BexoPosKey> ParagraphCursor::own_key() const {
  if (current_ >= paragraphs_->size()) return std::nullopt;
  return read_key((*paragraphs_)[current_]);
}

std::optional<BexoPosKey> ParagraphCursor::own_hss_key() const {
  auto key = own_key();
  if (!key) return std::nullopt;
  // A heading answers with its own key; any other paragraph goes through the heading index in its
  // record, and an index that is unset or beyond the list gives none.
  if (key->kind == "1") return key;
  const auto& hss_index = (*paragraphs_)[current_].hss_index;
  if (!hss_index || *hss_index >= paragraphs_->size()) return std::nullopt;
  return read_key((*paragraphs_)[*hss_index]);
}

std::optional<BexoPosKey> ParagraphCursor::current_key(PosKeyUseKbn kind) const {
  auto own = own_key();
  // A paragraph with a key of kind "3" has no current heading or article, even if keyed ones stand
  // before it.
  if (own && own->kind == "3" && kind != PosKeyUseKbn::Sento) return std::nullopt;
  // Headings come from the paragraph's own record, not from the nearest heading before it. The
  // other kinds use the nearest keyed paragraph at or before, excluded ones included.
  if (kind == PosKeyUseKbn::Hss) return own_hss_key();
  const ParagraphInfo* p = find_at_or_before(kind, current_);
  if (p == nullptr) return std::nullopt;
  return read_key(*p);
}

BexoPosKey ParagraphCursor::current_key_or_default(PosKeyUseKbn kind) const {
  if (auto key = current_key(kind)) return *key;
  return BexoPosKey::from_str(kDefaultKeyText);
}

std::optional<BexoPosKey> ParagraphCursor::nth_key(PosKeyUseKbn kind, std::optional<JkgLevel> jkg,
                                                   std::optional<HssLevel> hss, uint64_t n,
                                                   bool forward) const {
  // Counting starts from the nearest paragraph of the kind at or before the current one, so the
  // current paragraph need not have such a key itself.
  const ParagraphInfo* p = find_at_or_before(kind, current_);
  if (p == nullptr) return std::nullopt;
  const auto from = read_key(*p);
  if (!from) return std::nullopt;
  // A run at a time: the paragraphs at the position last counted are passed over together.
  const ParagraphList::Runs& runs = paragraphs_->runs(kind, jkg, hss);
  const auto places = static_cast<ptrdiff_t>(runs.places.size());
  // Leaves the whole run of j. With positions A, A, B, C, C a forward step from 0 lands on 2 and a
  // backward step from 4 also on 2. The signed type lets a step before the start become -1, which
  // ends the walk.
  auto step = [&](ptrdiff_t j) {
    return forward ? static_cast<ptrdiff_t>(runs.last[static_cast<size_t>(j)]) + 1
                   : static_cast<ptrdiff_t>(runs.first[static_cast<size_t>(j)]) - 1;
  };
  // The search relies on a record's index being its place in the list, since runs.places holds
  // such places.
  const auto at = std::lower_bound(runs.places.begin(), runs.places.end(), p->index);
  const ptrdiff_t i = at - runs.places.begin();
  // For a start that is in no run, `i` is the first counted place after it, so the nearest
  // candidate is `i` going forward and i - 1 going backward.
  ptrdiff_t j = forward ? i : i - 1;
  if (at != runs.places.end() && *at == p->index) {
    j = step(i);
  } else if (j >= 0 && j < places) {
    // An excluded paragraph is in no run: its neighbour is compared with it.
    const auto a = position_text(*from, kind, jkg, hss);
    const auto b = position_text(*read_key((*paragraphs_)[runs.places[static_cast<size_t>(j)]]),
                                 kind, jkg, hss);
    // A neighbour at the position of the excluded start is not yet a new position, so its run is
    // passed over without being counted.
    if (a && b && *a == *b) j = step(j);
  }
  // `j` already stands on the first new position, so n = 1 returns it, and n = 0 does the same.
  // Going backward, `j` is the end of a run, so the key comes from the last paragraph at that
  // position.
  for (uint64_t count = 1; j >= 0 && j < places; ++count) {
    if (count >= n) return read_key((*paragraphs_)[runs.places[static_cast<size_t>(j)]]);
    j = step(j);
  }
  return std::nullopt;
}

std::optional<BexoPosKey> ParagraphCursor::nth_prev_key(PosKeyUseKbn kind,
                                                        std::optional<JkgLevel> jkg,
                                                        std::optional<HssLevel> hss,
                                                        uint64_t n) const {
  return nth_key(kind, jkg, hss, n, false);
}

std::optional<BexoPosKey> ParagraphCursor::nth_next_key(PosKeyUseKbn kind,
                                                        std::optional<JkgLevel> jkg,
                                                        std::optional<HssLevel> hss,
                                                        uint64_t n) const {
  return nth_key(kind, jkg, hss, n, true);
}

std::optional<BexoPosKey> ParagraphCursor::scope_key(std::string_view kind) const {
  auto own = own_key();
  if (!own) return std::nullopt;
  if (kind == "1") return own_hss_key();
  // The Unknown test refuses "0" even when the paragraph's own key is of that kind.
  if (kind_of_text(kind) == PosKeyUseKbn::Unknown || own->kind != kind) return std::nullopt;
  return own;
}

bool ParagraphCursor::same_position(const BexoPosKey& key, JkgLevel jkg, HssLevel hss) const {
  const PosKeyUseKbn kind = kind_of_text(key.kind);
  if (kind == PosKeyUseKbn::Unknown) return false;
  auto current = scope_key(key.kind);
  return current && same_positions(key, *current, kind, jkg, hss);
}

// Both ends are included, and each is compared at its own level. From article 3 to article 5 at
// Jou, a paragraph keyed article 5 paragraph 2 without subdivisions equals the upper end and lies
// inside. The kind of `from` chooses the branch; `to` only has to have a detail of the same form.
bool ParagraphCursor::in_range(const BexoPosKey& from, const BexoPosKey& to, JkgLevel from_jkg,
                               HssLevel from_hss, JkgLevel to_jkg, HssLevel to_hss) const {
  auto own = own_key();
  if (!own) return false;
  if (from.kind == "1") {
    auto cur = own_hss_key();
    // The forms are tested first because the comparison returns 0 for other forms, which would
    // count here as lying inside the range.
    if (!cur || !std::holds_alternative<BexoPosKeyDetailHss>(cur->detail) ||
        !std::holds_alternative<BexoPosKeyDetailHss>(from.detail) ||
        !std::holds_alternative<BexoPosKeyDetailHss>(to.detail)) {
      return false;
    }
    return compare_hss_detail(from, *cur, from_hss) <= 0 &&
           compare_hss_detail(*cur, to, to_hss) <= 0;
  }
  if (from.kind == "2") {
    if (!std::holds_alternative<BexoPosKeyDetailJkgEx>(own->detail) ||
        !std::holds_alternative<BexoPosKeyDetailJkgEx>(from.detail) ||
        !std::holds_alternative<BexoPosKeyDetailJkgEx>(to.detail)) {
      return false;
    }
    return compare_jkg_detail(from, *own, from_jkg) <= 0 &&
           compare_jkg_detail(*own, to, to_jkg) <= 0;
  }
  if (from.kind == "3") {
    const auto* f = std::get_if<BexoPosKeyDetailSento>(&from.detail);
    const auto* t = std::get_if<BexoPosKeyDetailSento>(&to.detail);
    const auto* c = std::get_if<BexoPosKeyDetailSento>(&own->detail);
    // The texts are compared by string order, with both ends included.
    return f && t && c && f->text <= c->text && c->text <= t->text;
  }
  return false;
}

// 0 means equal as well as not comparable, so a caller that must tell these apart has to check the
// detail forms first, as in_range does.
int32_t compare_hss_detail(const BexoPosKey& a, const BexoPosKey& b, HssLevel level) {
  const auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail);
  const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail);
  if (!x || !y) return 0;
  return compare_groups(groups_of(*x), groups_of(*y), hss_groups_to(level));
}

int32_t compare_jkg_detail(const BexoPosKey& a, const BexoPosKey& b, JkgLevel level) {
  const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail);
  const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
  if (!x || !y) return 0;
  return compare_groups(groups_of(*x), groups_of(*y), jkg_compare_groups(level));
}

int32_t compare_from_leading_level(const BexoPosKey& a, const BexoPosKey& b) {
  Groups ga, gb;
  if (const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
    if (!y) return 0;
    ga = groups_of(*x);
    gb = groups_of(*y);
  } else if (const auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail);
    if (!y) return 0;
    ga = groups_of(*x);
    gb = groups_of(*y);
  } else {
    return 0;
  }
  // Levels above b's first present one are ignored. If `b` holds only paragraph 2, then article 3
  // paragraph 2 gives 0 and article 3 paragraph 1 gives -1. A `b` without any level gives 0.
  auto first = first_present(gb);
  if (!first) return 0;
  std::vector<size_t> which;
  for (size_t g = *first; g < gb.size(); ++g) which.push_back(g);
  return compare_groups(ga, gb, which);
}

tamsu::BexoPosKey truncate_to_hss_level(const BexoPosKey& key, HssLevel level) {
  // The round trip through the key text builds a separate key, so zeroing through the group
  // pointers leaves `key` untouched.
  BexoPosKey out = BexoPosKey::from_str(key.to_poskey_string());
  if (auto* d = std::get_if<BexoPosKeyDetailHss>(&out.detail)) {
    Groups g = groups_of(*d);
    // The group at the level itself is kept and those below it are cleared, branch numbers
    // included: value 1 keeps groups 0 and 1. A level past the last group clears nothing.
    for (size_t i = static_cast<size_t>(level) + 1; i < g.size(); ++i) {
      for (auto* n : g[i]) *n = 0;
    }
  }
  return out;
}

tamsu::BexoPosKey truncate_to_jkg_level(const BexoPosKey& key, JkgLevel level) {
  BexoPosKey out = BexoPosKey::from_str(key.to_poskey_string());
  if (auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&out.detail)) {
    // The same rule over seven groups: truncating article 3 paragraph 2 item 1 at value 0 leaves
    // article 3 alone.
    Groups g = groups_of(*d);
    for (size_t i = static_cast<size_t>(level) + 1; i < g.size(); ++i) {
      for (auto* n : g[i]) *n = 0;
    }
  }
  return out;
}

// Changes `a` only when both details have the same form; the numbers `a` already has from its
// first present level downward are kept.
void fill_leading_levels(BexoPosKey& a, const BexoPosKey& b) {
  if (auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail)) {
    if (const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail)) fill_from(*x, *y);
  } else if (auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail)) {
    if (const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail)) fill_from(*x, *y);
  }
}

// Tells whether `a` has a number at b's first present level. If `b` starts at paragraph 2, article
// 3 paragraph 1 gives true and article 3 alone false. A `b` of the same form without any level
// gives false, while details of different forms, or a form without levels, give true.
bool has_leading_level_of(const BexoPosKey& a, const BexoPosKey& b) {
  auto test = [](const Groups& ga, const Groups* gb) {
    if (gb == nullptr) return true;
    auto first = first_present(*gb);
    return first && *ga[*first][0] != 0;
  };
  if (const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
    Groups gb = y ? groups_of(*y) : Groups{};
    return test(groups_of(*x), y ? &gb : nullptr);
  }
  if (const auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail);
    Groups gb = y ? groups_of(*y) : Groups{};
    return test(groups_of(*x), y ? &gb : nullptr);
  }
  return true;
}

// Unlike same_positions, this compares the whole detail, subdivisions included, with no level to
// cut it off. Only kind and detail take part, and two empty texts do not count as the same
// position.
bool same_position_key(const BexoPosKey& a, const BexoPosKey& b) {
  if (a.kind != b.kind) return false;
  if (const auto* x = std::get_if<BexoPosKeyDetailHss>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailHss>(&b.detail);
    return y && *x == *y;
  }
  if (const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail)) {
    const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
    return y && x->jkg == y->jkg && x->gou_saibun1 == y->gou_saibun1 &&
           x->gou_saibun2 == y->gou_saibun2 && x->gou_saibun3 == y->gou_saibun3 &&
           x->gou_saibun4 == y->gou_saibun4;
  }
  const auto* x = std::get_if<BexoPosKeyDetailSento>(&a.detail);
  const auto* y = std::get_if<BexoPosKeyDetailSento>(&b.detail);
  return x && y && !x->text.empty() && x->text == y->text;
}

// For Kou the parent is the article with its branch numbers, for Gou also the paragraph. Items 2
// and 5 of article 3 paragraph 1 share a parent, while item 5 of paragraph 2 does not. Other
// levels and keys of kind "3" set no condition and give true.
bool same_parent(const BexoPosKey& a, const BexoPosKey& b, JkgLevel level) {
  if (a.kind == "3" || b.kind == "3") return true;
  if (level != JkgLevel::Gou && level != JkgLevel::Kou) return true;
  const auto* x = std::get_if<BexoPosKeyDetailJkgEx>(&a.detail);
  const auto* y = std::get_if<BexoPosKeyDetailJkgEx>(&b.detail);
  if (!x || !y) return false;
  bool article = x->jkg.jou_oya == y->jkg.jou_oya && x->jkg.jou_eda1 == y->jkg.jou_eda1 &&
                 x->jkg.jou_eda2 == y->jkg.jou_eda2 && x->jkg.jou_eda3 == y->jkg.jou_eda3;
  if (level == JkgLevel::Kou) return article;
  return article && x->jkg.kou_oya == y->jkg.kou_oya && x->jkg.kou_eda == y->jkg.kou_eda;
}

JkgLevel deepest_jkg_level(const BexoPosKey& key) {
  const auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail);
  if (!d) return JkgLevel::None;
  // A subdivision counts as Gou even when the item number is 0.
  if (d->jkg.gou_oya != 0 || d->gou_saibun1 != 0 || d->gou_saibun2 != 0 || d->gou_saibun3 != 0 ||
      d->gou_saibun4 != 0) {
    return JkgLevel::Gou;
  }
  // Jou is the floor for this detail form: it is returned even when the article number is 0.
  return d->jkg.kou_oya != 0 ? JkgLevel::Kou : JkgLevel::Jou;
}

JkgLevel deepest_jkg_level_ex(const BexoPosKey& key) {
  const auto* d = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail);
  if (!d) return JkgLevel::None;
  // Tested from the deepest up, so a gap does not matter: with gou_saibun3 set and gou_saibun2 at
  // 0 the result is GouSaibun3.
  if (d->gou_saibun4 != 0) return JkgLevel::GouSaibun4;
  if (d->gou_saibun3 != 0) return JkgLevel::GouSaibun3;
  if (d->gou_saibun2 != 0) return JkgLevel::GouSaibun2;
  if (d->gou_saibun1 != 0) return JkgLevel::GouSaibun1;
  return deepest_jkg_level(key);
}

}  // namespace kirto_core
