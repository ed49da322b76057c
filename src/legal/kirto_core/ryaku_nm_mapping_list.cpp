#include "legal/kirto_core/ryaku_nm_mapping_list.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>

#include "base/utf.hpp"
#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/config_lookup.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/poskey_builder.hpp"

namespace kirto_core {

namespace {

using tamsu::BexoPosKey;

std::optional<BexoPosKey> read_key(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return BexoPosKey::from_str(text);
}

JkgLevel article_level(const BexoPosKey& key) { return deepest_jkg_level_ex(key); }

bool supplementary_kind(std::string_view part_kind) { return part_kind == "s" || part_kind == "k"; }

std::string_view after_chars(std::string_view s, uint64_t n) {
  size_t b = 0;
  for (uint64_t k = 0; k < n && b < s.size(); ++k) base::utf::next(s, b);
  return s.substr(b);
}

// A scope of a range, and those whose from position is of the article form or of a heading.
bool range(const Scope& s) { return s.pos.empty() && !s.pos_from.empty() && !s.pos_to.empty(); }
bool article_range(const Scope& s) {
  return range(s) && BexoPosKey::from_str(s.pos_from).kind == "2";
}
bool heading_range(const Scope& s) {
  return range(s) && BexoPosKey::from_str(s.pos_from).kind == "1";
}

// True when the scope covers the cursor's paragraph.
bool covers(const Scope& s, const ParagraphCursor& cursor) {
  if (!s.pos.empty()) {
    return cursor.same_position(BexoPosKey::from_str(s.pos), s.jkg_level, s.hss_level);
  }
  if (s.pos_from.empty() || s.pos_to.empty()) return false;
  return cursor.in_range(BexoPosKey::from_str(s.pos_from), BexoPosKey::from_str(s.pos_to),
                         s.jkg_level_from, s.hss_level_from, s.jkg_level_to, s.hss_level_to);
}

using ArticleNumbers = std::array<uint64_t, 4>;

std::optional<ArticleNumbers> article_numbers(const BexoPosKey& key) {
  const auto* d = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&key.detail);
  if (!d) return std::nullopt;
  return ArticleNumbers{d->jkg.jou_oya, d->jkg.jou_eda1, d->jkg.jou_eda2, d->jkg.jou_eda3};
}

}  // namespace

// Which paragraphs scopes cover, read once per parse for the scopes of many definitions.
// Articles: the paragraphs whose own key has the article form, by their article numbers (then by
// place), each with its rank among them in document order. An article range compares a
// paragraph's article numbers first, whatever its levels, so the paragraphs it can cover are
// those between the bisections of its bounds' article numbers. Other ranges cover only keyed
// paragraphs. A range is read as the runs of the paragraphs it covers next to each other among
// those of its class (the article paragraphs, or the keyed ones), once for every definition of
// it, while the runs held stay a few times the paragraphs. Positions: by kind and levels, the
// paragraphs by the hash of the position text they compare (then by place).
class RyakuNmMappingList::CoverIndex {
 public:
  // Ranks first … last among the paragraphs of a range's class.
  struct Run {
    uint64_t first, last;
  };

  explicit CoverIndex(const ParagraphList& paragraphs) : paragraphs_(paragraphs) {}

  // The places of the paragraphs of the class, in document order: the article paragraphs, or
  // the keyed ones.
  const std::vector<uint64_t>& class_places(bool article) {
    if (!articles_) read_articles();
    return article ? article_places_ : keyed_places_;
  }

  // The runs of the paragraphs the scope covers (at its position, or in its range), ascending.
  std::vector<Run> runs(const Scope& s) {
    const std::string scope =
        !s.pos.empty()
            ? s.pos + '\0' + static_cast<char>(s.jkg_level) + static_cast<char>(s.hss_level)
            : s.pos_from + '\0' + s.pos_to + '\0' + static_cast<char>(s.jkg_level_from) +
                  static_cast<char>(s.hss_level_from) + static_cast<char>(s.jkg_level_to) +
                  static_cast<char>(s.hss_level_to);
    if (const auto known = ranges_.find(scope); known != ranges_.end()) return known->second;
    std::vector<Run> out = !s.pos.empty()     ? position_runs(s)
                           : article_range(s) ? article_runs(s)
                           : heading_range(s) ? heading_runs(s)
                           : range(s)         ? keyed_runs(s)
                                              : std::vector<Run>{};
    held_ += out.size();
    if (held_ > 4 * paragraphs_.size()) {
      ranges_.clear();
      held_ = out.size();
    }
    return ranges_.emplace(scope, std::move(out)).first->second;
  }

 private:
  // Ranks first … last after those of the runs.
  static void add_ranks(std::vector<Run>& runs, uint64_t first, uint64_t last) {
    if (!runs.empty() && runs.back().last + 1 == first) {
      runs.back().last = last;
    } else {
      runs.push_back({first, last});
    }
  }
  static void add_rank(std::vector<Run>& runs, uint64_t rank) { add_ranks(runs, rank, rank); }

  struct Article {
    ArticleNumbers numbers;
    uint64_t place, rank;
  };
  struct Positions {
    std::string kind;
    JkgLevel jkg;
    HssLevel hss;
    std::vector<std::pair<size_t, uint64_t>> places;  // (hash of the position text, place)
  };

  void read_articles() {
    articles_.emplace();
    for (uint64_t i = 0; i < paragraphs_.size(); ++i) {
      const std::string& text = paragraph_key_text(paragraphs_[i]);
      if (text.empty()) continue;
      keyed_places_.push_back(i);
      if (auto numbers = article_numbers(BexoPosKey::from_str(text))) {
        if (numbers_.empty() || *numbers < numbers_.back()) rising_.push_back(numbers_.size());
        articles_->push_back({*numbers, i, articles_->size()});
        article_places_.push_back(i);
        numbers_.push_back(*numbers);
      }
    }
    std::stable_sort(articles_->begin(), articles_->end(),
                     [](const Article& a, const Article& b) { return a.numbers < b.numbers; });
  }

  // The runs of the article paragraphs an article range covers. Where the article numbers do not
  // fall in document order, those between the bounds' numbers lie next to each other and are
  // covered whatever their levels; those at the bounds' numbers compare their levels. Where
  // they fall more often than the range has candidates, the candidates are tested instead.
  std::vector<Run> article_runs(const Scope& s) {
    std::vector<Run> out;
    if (!articles_) read_articles();
    const BexoPosKey from = BexoPosKey::from_str(s.pos_from);
    const BexoPosKey to = BexoPosKey::from_str(s.pos_to);
    const auto low = article_numbers(from);
    const auto high = article_numbers(to);
    if (!low || !high || *high < *low) return out;
    auto covered = [&](uint64_t rank) {
      return ParagraphCursor(paragraphs_, article_places_[rank])
          .in_range(from, to, s.jkg_level_from, s.hss_level_from, s.jkg_level_to, s.hss_level_to);
    };
    auto add = [&](uint64_t first, uint64_t last) { add_ranks(out, first, last); };
    const auto first =
        std::lower_bound(articles_->begin(), articles_->end(), *low,
                         [](const Article& e, const ArticleNumbers& n) { return e.numbers < n; });
    const auto last =
        std::upper_bound(first, articles_->end(), *high,
                         [](const ArticleNumbers& n, const Article& e) { return n < e.numbers; });
    if (static_cast<size_t>(last - first) <= rising_.size()) {
      std::vector<uint64_t> ranks;
      for (auto e = first; e != last; ++e) {
        if (covered(e->rank)) ranks.push_back(e->rank);
      }
      std::sort(ranks.begin(), ranks.end());
      for (uint64_t rank : ranks) add(rank, rank);
      return out;
    }
    const ArticleNumbers* numbers = numbers_.data();
    for (size_t k = 0; k < rising_.size(); ++k) {
      const ArticleNumbers* end =
          numbers + (k + 1 < rising_.size() ? rising_[k + 1] : numbers_.size());
      const ArticleNumbers* at_low = std::lower_bound(numbers + rising_[k], end, *low);
      const ArticleNumbers* past = std::upper_bound(at_low, end, *high);
      const ArticleNumbers* inner = std::upper_bound(at_low, past, *low);
      const ArticleNumbers* at_high = std::lower_bound(inner, past, *high);
      for (const ArticleNumbers* n = at_low; n < inner; ++n) {
        if (covered(n - numbers)) add(n - numbers, n - numbers);
      }
      if (inner < at_high) add(inner - numbers, at_high - numbers - 1);
      for (const ArticleNumbers* n = std::max(inner, at_high); n < past; ++n) {
        if (covered(n - numbers)) add(n - numbers, n - numbers);
      }
    }
    return out;
  }

  // The runs of the keyed paragraphs at the position a scope names (a position covers only
  // those).
  std::vector<Run> position_runs(const Scope& s) {
    std::vector<Run> out;
    const BexoPosKey key = BexoPosKey::from_str(s.pos);
    const PosKeyUseKbn kind = kind_of_text(key.kind);
    const auto text = kind == PosKeyUseKbn::Unknown
                          ? std::nullopt
                          : position_text(key, kind, s.jkg_level, s.hss_level);
    if (!text) return out;
    const std::vector<uint64_t>& keyed = class_places(false);
    const auto& places = positions(key.kind, s.jkg_level, s.hss_level).places;
    const size_t hash = std::hash<std::string>()(*text);
    for (auto at = std::lower_bound(places.begin(), places.end(), std::pair{hash, uint64_t{0}});
         at != places.end() && at->first == hash; ++at) {
      if (!covers(s, ParagraphCursor(paragraphs_, at->second))) continue;
      add_rank(out, std::lower_bound(keyed.begin(), keyed.end(), at->second) - keyed.begin());
    }
    return out;
  }

  // The runs of the keyed paragraphs a range of headings covers. Where the headings of the
  // paragraphs do not fall in document order, those covered lie next to each other: from the
  // first whose heading is not before the range's start to the first whose heading is past its
  // end, each compared down to the bound's level.
  std::vector<Run> heading_runs(const Scope& s) {
    std::vector<Run> out;
    const BexoPosKey from = BexoPosKey::from_str(s.pos_from);
    const BexoPosKey to = BexoPosKey::from_str(s.pos_to);
    if (!std::holds_alternative<tamsu::BexoPosKeyDetailHss>(from.detail) ||
        !std::holds_alternative<tamsu::BexoPosKeyDetailHss>(to.detail)) {
      return out;
    }
    if (!rising_headings_) read_headings();
    const std::vector<uint64_t>& keyed = class_places(false);
    auto heading = [&](uint64_t rank) {
      return *ParagraphCursor(paragraphs_, keyed[rank]).own_hss_key();
    };
    // The first rank of first … end - 1 where the test holds, which holds from there on.
    auto first_where = [](uint64_t first, uint64_t end, const auto& holds) {
      while (first < end) {
        const uint64_t mid = first + (end - first) / 2;
        if (holds(mid)) {
          end = mid;
        } else {
          first = mid + 1;
        }
      }
      return first;
    };
    for (const auto& [first, end] : *rising_headings_) {
      const uint64_t from_rank = first_where(first, end, [&](uint64_t r) {
        return compare_hss_detail(from, heading(r), s.hss_level_from) <= 0;
      });
      const uint64_t past = first_where(from_rank, end, [&](uint64_t r) {
        return compare_hss_detail(heading(r), to, s.hss_level_to) > 0;
      });
      if (from_rank < past) add_ranks(out, from_rank, past - 1);
    }
    return out;
  }

  // The runs of ranks (first, end) of the keyed paragraphs with a heading over which the
  // headings do not fall.
  void read_headings() {
    rising_headings_.emplace();
    const std::vector<uint64_t>& keyed = class_places(false);
    std::optional<BexoPosKey> last;
    for (uint64_t rank = 0; rank < keyed.size(); ++rank) {
      auto key = ParagraphCursor(paragraphs_, keyed[rank]).own_hss_key();
      if (!key || !std::holds_alternative<tamsu::BexoPosKeyDetailHss>(key->detail)) {
        last.reset();
        continue;
      }
      if (!last || compare_hss_detail(*last, *key, HssLevel::None) > 0) {
        rising_headings_->emplace_back(rank, rank + 1);
      } else {
        rising_headings_->back().second = rank + 1;
      }
      last = std::move(key);
    }
  }

  // The runs of the keyed paragraphs a range other than of articles covers.
  std::vector<Run> keyed_runs(const Scope& s) {
    std::vector<Run> out;
    const std::vector<uint64_t>& keyed = class_places(false);
    for (uint64_t rank = 0; rank < keyed.size(); ++rank) {
      if (covers(s, ParagraphCursor(paragraphs_, keyed[rank]))) add_rank(out, rank);
    }
    return out;
  }

  const Positions& positions(const std::string& kind, JkgLevel jkg, HssLevel hss) {
    for (const Positions& p : positions_) {
      if (p.kind == kind && p.jkg == jkg && p.hss == hss) return p;
    }
    Positions& p = positions_.emplace_back(Positions{kind, jkg, hss, {}});
    for (uint64_t j = 0; j < paragraphs_.size(); ++j) {
      const auto key = ParagraphCursor(paragraphs_, j).scope_key(kind);
      const auto text = key ? position_text(*key, kind_of_text(kind), jkg, hss) : std::nullopt;
      if (text) p.places.emplace_back(std::hash<std::string>()(*text), j);
    }
    std::sort(p.places.begin(), p.places.end());
    return p;
  }

  const ParagraphList& paragraphs_;
  std::optional<std::vector<Article>> articles_;
  std::vector<uint64_t> article_places_, keyed_places_;
  // The article paragraphs' numbers by rank, and the ranks from which they rise again.
  std::vector<ArticleNumbers> numbers_;
  std::vector<uint64_t> rising_;
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> rising_headings_;
  std::deque<Positions> positions_;
  std::unordered_map<std::string, std::vector<Run>> ranges_;
  size_t held_ = 0;  // runs in ranges_
};

void set_from_to_levels(Scope& scope) {
  if (auto from = read_key(scope.pos_from)) {
    if (from->kind == "1") scope.hss_level_from = poskey_builder::heading_level(from->detail);
    if (from->kind == "2") scope.jkg_level_from = article_level(*from);
  }
  if (auto to = read_key(scope.pos_to)) {
    if (to->kind == "1") scope.hss_level_to = poskey_builder::heading_level(to->detail);
    if (to->kind == "2") scope.jkg_level_to = article_level(*to);
  }
}

RyakuNmMappingList::RyakuNmMappingList(const Config& config, const std::vector<RyakuNmDef>& defs,
                                       const ParagraphList& paragraphs,
                                       const std::vector<BexoPosKey>& free_text_keys)
    : config_(config), paragraphs_(paragraphs), free_text_keys_(free_text_keys), defs_(defs) {
  CoverIndex cover(paragraphs_);
  for (size_t i = 0; i < defs_.size(); ++i) {
    const RyakuNmDef& d = defs_[i];
    if (d.ryaku_nm.empty() || !d.scope_info.error_message.empty()) continue;
    const bool inside = d.index < paragraphs_.size();
    if (inside) {
      const auto key = read_key(paragraph_key_text(paragraphs_[d.index]));
      if (key && supplementary_kind(key->part_kind)) continue;
    }
    switch (d.scope_info.scope_type) {
      case ScopeType::All:
        whole_.push_back(i);
        break;
      case ScopeType::From:
        starts_.emplace_back(d.index, i);
        break;
      default:
        if (!d.scope_info.scope_list.empty() && inside) file_limited(i, cover);
        break;
    }
  }
  std::sort(starts_.begin(), starts_.end());
  std::sort(spans_.begin(), spans_.end());
  for (std::vector<bool>& admitted : admitted_) admitted.assign(whole_.size(), false);
  for (size_t k = 0; k < whole_.size(); ++k) {
    name_of(whole_[k]).whole.push_back(k);
    whole_names_.insert(defs_[whole_[k]].ryaku_nm);
    if (const std::string* title = title_of(whole_[k])) whole_titles_.insert(*title);
  }
}

void RyakuNmMappingList::file_limited(size_t def, CoverIndex& cover) {
  const uint64_t index = defs_[def].index;
  std::vector<Scope>& scopes = resolved_scopes_[def] = defs_[def].scope_info.scope_list;
  for (Scope& s : scopes) resolve_scope(s, index);
  // The runs of the scopes and of their exclusions; the first paragraph the scopes cover at or
  // after the definition's.
  struct Runs {
    bool article, exclusion;
    std::vector<CoverIndex::Run> runs;
  };
  std::vector<Runs> runs;
  uint64_t start = paragraphs_.size();
  for (const Scope& s : scopes) {
    for (const Scope& e : s.exclude_list) runs.push_back({article_range(e), true, cover.runs(e)});
    const Runs& r = runs.emplace_back(Runs{article_range(s), false, cover.runs(s)});
    const std::vector<uint64_t>& places = cover.class_places(r.article);
    const uint64_t from = std::lower_bound(places.begin(), places.end(), index) - places.begin();
    const auto at =
        std::lower_bound(r.runs.begin(), r.runs.end(), from,
                         [](const CoverIndex::Run& run, uint64_t rank) { return run.last < rank; });
    if (at != r.runs.end()) start = std::min(start, places[std::max(at->first, from)]);
  }
  if (start >= paragraphs_.size()) return;
  starts_.emplace_back(start, def);
  // A span runs over a run on one side of the start: the paragraphs before it count once the
  // definition is in force and they are entered again.
  for (const Runs& r : runs) {
    const std::vector<uint64_t>& places = cover.class_places(r.article);
    const uint64_t split = std::lower_bound(places.begin(), places.end(), start) - places.begin();
    for (const CoverIndex::Run& run : r.runs) {
      if (run.first < split && split <= run.last) {
        spans_.push_back({places[run.first], places[split - 1], def, r.article, r.exclusion});
        spans_.push_back({places[split], places[run.last], def, r.article, r.exclusion});
      } else {
        spans_.push_back({places[run.first], places[run.last], def, r.article, r.exclusion});
      }
    }
  }
}

const std::vector<Scope>& RyakuNmMappingList::scopes_of(size_t i) const {
  auto it = resolved_scopes_.find(i);
  return it != resolved_scopes_.end() ? it->second : defs_[i].scope_info.scope_list;
}

void RyakuNmMappingList::resolve_scope(Scope& s, uint64_t paragraph) {
  if (!s.scope_text.empty()) {
    if (auto k = resolve_scope_text(s.scope_text, paragraph)) {
      s.pos = k->to_poskey_string();
      if (k->kind == "1") s.hss_level = poskey_builder::heading_level(k->detail);
      if (k->kind == "2") {
        s.jkg_level = article_level(*k);
        if (s.scope_text.size() > 5 && s.scope_text.ends_with("各号")) {
          Scope each;
          each.pos = s.pos;
          each.jkg_level = JkgLevel::Gou;
          s.exclude_list.push_back(std::move(each));
        }
      }
    }
  } else if (!s.scope_text_from.empty()) {
    auto from = resolve_scope_text(s.scope_text_from, paragraph);
    auto to = resolve_scope_text(s.scope_text_to, paragraph);
    if (from && to) {
      s.pos_from = from->to_poskey_string();
      s.pos_to = to->to_poskey_string();
      set_from_to_levels(s);
    }
  } else if (!s.scope_text_to.empty()) {
    if (auto to = resolve_scope_text(s.scope_text_to, paragraph)) {
      const std::string& own = paragraph_key_text(paragraphs_[paragraph]);
      if (!own.empty()) s.pos_from = own;
      s.pos_to = to->to_poskey_string();
      set_from_to_levels(s);
    }
  }
  for (Scope& e : s.exclude_list) resolve_scope(e, paragraph);
}

std::optional<BexoPosKey> RyakuNmMappingList::resolve_scope_text(std::string_view x,
                                                                 uint64_t paragraph) {
  if (x.empty() || paragraph >= paragraphs_.size()) return std::nullopt;
  const std::string& own_text = paragraph_key_text(paragraphs_[paragraph]);
  if (own_text.empty()) return std::nullopt;
  const ParagraphCursor cursor(paragraphs_, paragraph);
  std::optional<BexoPosKey> key;
  uint64_t used = 0;
  for (std::string_view prefix : {"この", "本"}) {
    if (key || !x.starts_with(prefix)) continue;
    const std::string_view r = x.substr(prefix.size());
    const uint64_t prefix_chars = base::utf::count_code_points(prefix);
    const JkgLevel jkg = jkg_level_of_keyword(r);
    const HssLevel hss = hss_level_of_keyword(r);
    if (jkg != JkgLevel::None) {
      if (auto k = cursor.current_key(PosKeyUseKbn::Jkg)) {
        key = truncate_to_jkg_level(*k, jkg);
        used = prefix_chars + 1;
      }
    }
    if (!key && hss != HssLevel::None) {
      if (auto k = cursor.current_key(PosKeyUseKbn::Hss)) {
        key = truncate_to_hss_level(*k, hss);
        used = prefix_chars + 1;
      }
    }
    if (!key && jkg == JkgLevel::None && hss == HssLevel::None) {
      BexoPosKey own = BexoPosKey::from_str(own_text);
      if (own.kind == "3" && ((own.part_kind == "b" && r.starts_with("別表")) ||
                              (own.part_kind == "y" && r.starts_with("様式")))) {
        key = own;
        used = prefix_chars + 2;
      }
    }
  }
  if (!key && x.starts_with("次")) {
    const std::string_view r = x.substr(std::string_view("次").size());
    const JkgLevel jkg = jkg_level_of_keyword(r);
    const HssLevel hss = hss_level_of_keyword(r);
    if (jkg != JkgLevel::None) {
      if (auto k = cursor.nth_next_key(PosKeyUseKbn::Jkg, jkg, std::nullopt, 1)) {
        key = truncate_to_jkg_level(*k, jkg);
      }
    } else if (hss != HssLevel::None) {
      if (auto k = cursor.nth_next_key(PosKeyUseKbn::Hss, std::nullopt, hss, 1)) {
        key = truncate_to_hss_level(*k, hss);
      }
    }
    if (key) used = 2;
  }
  if (!key) {
    key = BexoPosKey::from_str(own_text);
    used = 0;
  }
  std::string_view r = after_chars(x, used);
  if (r.size() >= 6 && (r.starts_with("附則") || r.starts_with("付則"))) {
    key->part_kind = "s";
    used += 2;
    r = after_chars(x, used);
  }
  if (r.empty()) return key;
  if (position_parser_.parse(r)) {
    BexoPosKey n;
    n.part = "h";
    n.part_kind = key->part_kind;
    n.part_code = "___";
    if (position_parser_.is_jkg()) {
      if (const auto* d = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&position_parser_.detail())) {
        tamsu::BexoPosKeyDetailJkgEx detail = *d;
        if (detail.jkg.jou_oya != 0 && detail.jkg.gou_oya != 0 && detail.jkg.kou_oya == 0) {
          detail.jkg.kou_oya = 1;
        }
        n.kind = "2";
        n.detail = detail;
      }
    } else if (std::holds_alternative<tamsu::BexoPosKeyDetailHss>(position_parser_.detail())) {
      n.kind = "1";
      n.detail = position_parser_.detail();
    }
    fill_leading_levels(n, *key);
    return n;
  }
  const uint64_t chars = base::utf::count_code_points(r);
  for (uint64_t len = chars; len-- > 1;) {
    const std::string_view prefix = r.substr(0, r.size() - after_chars(r, len).size());
    if (auto found = find_appendix_key(free_text_keys_, prefix)) return found;
  }
  return std::nullopt;
}

const std::string* RyakuNmMappingList::title_of(size_t def) const {
  const RyakuNmDef& d = defs_[def];
  if (!d.law) return nullptr;
  const Jititai* j = config_.find_jititai(d.jtt_cd);
  const HouName* title = j ? title_at(*j, d.law->first, d.law->second) : nullptr;
  return title ? &title->hou_nm : nullptr;
}

bool RyakuNmMappingList::limited(size_t def) const {
  const ScopeType type = defs_[def].scope_info.scope_type;
  return type == ScopeType::Single || type == ScopeType::Multiple;
}

RyakuNmMappingList::Name& RyakuNmMappingList::name_of(size_t def) {
  const auto [it, added] = names_.try_emplace(defs_[def].ryaku_nm);
  if (added) {
    const std::string_view name = it->first;
    size_t b = 0;
    std::vector<size_t>& lengths = lengths_[base::utf::next(name, b)];
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), name.size(), std::greater<>());
    if (at == lengths.end() || *at != name.size()) lengths.insert(at, name.size());
  }
  return it->second;
}

void RyakuNmMappingList::come_into_force(size_t def) {
  Name& n = name_of(def);
  n.in_force.push_back(def);
  if (!limited(def)) {
    if (n.first_unlimited == kNone) n.first_unlimited = n.in_force.size() - 1;
  } else {
    limited_[def].place = n.in_force.size() - 1;
  }
  const std::string& name = defs_[def].ryaku_nm;
  const std::string* title = title_of(def);
  const bool shares_name = whole_names_.contains(name);
  const bool shares_title = title != nullptr && whole_titles_.contains(*title);
  if (!shares_name && !shares_title) return;
  if (limited(def)) {
    limited_shadows_.insert(def);
    return;
  }
  if (shares_name && forced_names_.insert(name).second) admit_again_ = true;
  if (shares_title && forced_titles_.insert(*title).second) admit_again_ = true;
}

uint8_t RyakuNmMappingList::class_of(uint64_t paragraph) const {
  if (paragraph >= paragraphs_.size()) return kKeyless;
  const std::string& text = paragraph_key_text(paragraphs_[paragraph]);
  if (text.empty()) return kKeyless;
  const BexoPosKey key = BexoPosKey::from_str(text);
  return std::holds_alternative<tamsu::BexoPosKeyDetailJkgEx>(key.detail) ? kArticle : kKeyed;
}

bool RyakuNmMappingList::spans_cover(const Limited& l, uint8_t paragraph_class) {
  // An article paragraph lies on the spans of both kinds, any other keyed one on those of
  // ranges other than of articles.
  if (paragraph_class == kArticle) {
    return l.cover[0] + l.cover[1] > 0 && l.exclude[0] + l.exclude[1] == 0;
  }
  return paragraph_class == kKeyed && l.cover[0] > 0 && l.exclude[0] == 0;
}

void RyakuNmMappingList::admit_whole() {
  // The standing of the whole-document definitions follows from the abbreviations and titles of
  // the limited ones sharing one that are in scope: one is kept for each kind of paragraph while
  // those stay the same.
  if (admit_again_) {
    admitted_at_.fill(kStale);
    admit_again_ = false;
  }
  const uint64_t version = class_ == kKeyless ? 0 : shadow_versions_[class_ - 1];
  if (admitted_at_[class_] == version) return;
  admitted_at_[class_] = version;
  std::unordered_set<std::string_view> names, titles;
  if (class_ != kKeyless) {
    for (const auto& [name, count] : shadow_names_[class_ - 1]) names.insert(name);
    for (const auto& [title, count] : shadow_titles_[class_ - 1]) titles.insert(title);
  }
  std::vector<bool>& admitted = admitted_[class_];
  for (size_t k = 0; k < whole_.size(); ++k) {
    const std::string& name = defs_[whole_[k]].ryaku_nm;
    const std::string* title = title_of(whole_[k]);
    admitted[k] = !forced_names_.contains(name) && !names.contains(name) &&
                  !(title && (forced_titles_.contains(*title) || titles.contains(*title)));
    if (!admitted[k]) continue;
    names.insert(name);
    if (title) titles.insert(*title);
  }
}

void RyakuNmMappingList::enter(uint64_t paragraph) {
  paragraph_ = paragraph;
  class_ = class_of(paragraph);
  const size_t from = started_;
  while (started_ < starts_.size() && starts_[started_].first <= paragraph) ++started_;
  if (started_ > from) {
    // Definitions that come into force together join last one first.
    std::vector<size_t> defs;
    for (size_t k = from; k < started_; ++k) defs.push_back(starts_[k].second);
    std::sort(defs.begin(), defs.end(), std::greater<>());
    for (size_t def : defs) come_into_force(def);
  }
  sweep_to(paragraph);
  if (!whole_.empty()) admit_whole();
}

void RyakuNmMappingList::sweep_to(uint64_t paragraph) {
  if (paragraph < swept_) {
    spans_begun_ = 0;
    span_ends_ = {};
    for (auto& [def, l] : limited_) l.cover = l.exclude = {};
    for (auto& [name, n] : names_) n.in_scope = {};
    for (size_t c = 0; c < 2; ++c) {
      shadow_names_[c].clear();
      shadow_titles_[c].clear();
      ++shadow_versions_[c];
    }
  }
  swept_ = paragraph;
  for (; spans_begun_ < spans_.size() && spans_[spans_begun_].first <= paragraph; ++spans_begun_) {
    const Span& span = spans_[spans_begun_];
    if (!limited_.contains(span.def)) continue;  // not in force, nor until the span has ended
    count_span(span, true);
    span_ends_.emplace(span.last, spans_begun_);
  }
  while (!span_ends_.empty() && span_ends_.top().first < paragraph) {
    count_span(spans_[span_ends_.top().second], false);
    span_ends_.pop();
  }
}

void RyakuNmMappingList::count_span(const Span& span, bool begins) {
  Limited& l = limited_.at(span.def);
  const bool was[] = {spans_cover(l, kKeyed), spans_cover(l, kArticle)};
  uint32_t& count = (span.exclusion ? l.exclude : l.cover)[span.article ? 1 : 0];
  count = begins ? count + 1 : count - 1;
  for (const uint8_t c : {kKeyed, kArticle}) {
    if (spans_cover(l, c) == was[c - 1]) continue;
    Name& n = names_.at(defs_[span.def].ryaku_nm);
    if (was[c - 1]) {
      n.in_scope[c - 1].erase(l.place);
    } else {
      n.in_scope[c - 1].insert(l.place);
    }
    if (limited_shadows_.contains(span.def)) count_shadow(span.def, c, !was[c - 1]);
  }
}

void RyakuNmMappingList::count_shadow(size_t def, uint8_t paragraph_class, bool in) {
  auto count = [&](std::unordered_map<std::string_view, int64_t>& counts, std::string_view key) {
    int64_t& n = counts[key];
    n += in ? 1 : -1;
    if (n == (in ? 1 : 0)) ++shadow_versions_[paragraph_class - 1];
    if (n == 0) counts.erase(key);
  };
  count(shadow_names_[paragraph_class - 1], defs_[def].ryaku_nm);
  if (const std::string* title = title_of(def)) count(shadow_titles_[paragraph_class - 1], *title);
}

const RyakuNmDef* RyakuNmMappingList::in_force(const Name& name) const {
  size_t first = name.first_unlimited;
  if (class_ != kKeyless && !name.in_scope[class_ - 1].empty()) {
    first = std::min(first, *name.in_scope[class_ - 1].begin());
  }
  if (first != kNone) return &defs_[name.in_force[first]];
  const std::vector<bool>& admitted = admitted_[class_];
  for (size_t k : name.whole) {
    if (admitted[k]) return &defs_[whole_[k]];
  }
  return nullptr;
}

const RyakuNmDef* RyakuNmMappingList::find_use(char32_t first, std::string_view text) const {
  const auto lengths = lengths_.find(first);
  if (lengths == lengths_.end()) return nullptr;
  for (size_t length : lengths->second) {
    if (length > text.size()) continue;
    const auto name = names_.find(text.substr(0, length));
    if (name == names_.end()) continue;
    if (const RyakuNmDef* def = in_force(name->second)) return def;
  }
  return nullptr;
}

}  // namespace kirto_core
