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

// A scope of a range, and one whose from position is of the article form.
bool range(const Scope& s) { return s.pos.empty() && !s.pos_from.empty() && !s.pos_to.empty(); }
bool article_range(const Scope& s) {
  return range(s) && BexoPosKey::from_str(s.pos_from).kind == "2";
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
// those between the bisections of its bounds' article numbers. Other ranges: the places each
// covers with their ranks among the keyed paragraphs, by the range, while they hold a few times
// the paragraphs. Positions: by kind and levels, the paragraphs by the hash of the position
// text they compare (then by place).
class RyakuNmMappingList::CoverIndex {
 public:
  explicit CoverIndex(const ParagraphList& paragraphs) : paragraphs_(paragraphs) {}

  // The (place, rank) of the paragraphs the range covers, ascending: the rank among the article
  // paragraphs for an article range, else among the keyed paragraphs (a range covers only those).
  std::vector<std::pair<uint64_t, uint64_t>> covered(const Scope& s) {
    if (!article_range(s)) return places(s);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (!articles_) read_articles();
    const BexoPosKey from = BexoPosKey::from_str(s.pos_from);
    const BexoPosKey to = BexoPosKey::from_str(s.pos_to);
    const auto low = article_numbers(from);
    const auto high = article_numbers(to);
    if (!low || !high || *high < *low) return out;
    const auto first =
        std::lower_bound(articles_->begin(), articles_->end(), *low,
                         [](const Article& e, const ArticleNumbers& n) { return e.numbers < n; });
    const auto last =
        std::upper_bound(first, articles_->end(), *high,
                         [](const ArticleNumbers& n, const Article& e) { return n < e.numbers; });
    for (auto e = first; e != last; ++e) {
      const ParagraphCursor cursor(paragraphs_, e->place);
      if (cursor.in_range(from, to, s.jkg_level_from, s.hss_level_from, s.jkg_level_to,
                          s.hss_level_to)) {
        out.emplace_back(e->place, e->rank);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The first paragraph at or after `from` at the position a scope names.
  std::optional<uint64_t> first_at_position(const Scope& s, uint64_t from) {
    const BexoPosKey key = BexoPosKey::from_str(s.pos);
    const PosKeyUseKbn kind = kind_of_text(key.kind);
    const auto text = kind == PosKeyUseKbn::Unknown
                          ? std::nullopt
                          : position_text(key, kind, s.jkg_level, s.hss_level);
    if (!text) return std::nullopt;
    const auto& places = positions(key.kind, s.jkg_level, s.hss_level).places;
    const size_t hash = std::hash<std::string>()(*text);
    for (auto at = std::lower_bound(places.begin(), places.end(), std::pair{hash, from});
         at != places.end() && at->first == hash; ++at) {
      if (covers(s, ParagraphCursor(paragraphs_, at->second))) return at->second;
    }
    return std::nullopt;
  }

 private:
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
      if (auto numbers = article_numbers(BexoPosKey::from_str(text))) {
        articles_->push_back({*numbers, i, articles_->size()});
      }
    }
    std::stable_sort(articles_->begin(), articles_->end(),
                     [](const Article& a, const Article& b) { return a.numbers < b.numbers; });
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

  // The (place, rank) of the paragraphs a range other than of articles covers.
  const std::vector<std::pair<uint64_t, uint64_t>>& places(const Scope& s) {
    const std::string range = s.pos_from + '\0' + s.pos_to + '\0' +
                              static_cast<char>(s.jkg_level_from) +
                              static_cast<char>(s.hss_level_from) +
                              static_cast<char>(s.jkg_level_to) + static_cast<char>(s.hss_level_to);
    if (const auto known = ranges_.find(range); known != ranges_.end()) return known->second;
    std::vector<std::pair<uint64_t, uint64_t>> places;
    uint64_t rank = 0;
    for (uint64_t j = 0; j < paragraphs_.size(); ++j) {
      if (paragraph_key_text(paragraphs_[j]).empty()) continue;
      if (covers(s, ParagraphCursor(paragraphs_, j))) places.emplace_back(j, rank);
      ++rank;
    }
    held_ += places.size();
    if (held_ > 4 * paragraphs_.size()) {
      ranges_.clear();
      held_ = places.size();
    }
    return ranges_.emplace(range, std::move(places)).first->second;
  }

  const ParagraphList& paragraphs_;
  std::optional<std::vector<Article>> articles_;
  std::deque<Positions> positions_;
  std::unordered_map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> ranges_;
  size_t held_ = 0;  // places in ranges_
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
  admitted_.assign(whole_.size(), false);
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
  // The first paragraph covered at or after the definition's: of the ranges by their index; of
  // the positions by testing the paragraphs next to it, and beyond them by their index.
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> covered;
  std::vector<const Scope*> others;
  uint64_t start = paragraphs_.size();
  for (const Scope& s : scopes) {
    if (!range(s)) {
      others.push_back(&s);
      continue;
    }
    const auto& c = covered.emplace_back(cover.covered(s));
    const auto at = std::lower_bound(c.begin(), c.end(), std::pair<uint64_t, uint64_t>{index, 0});
    if (at != c.end()) start = std::min(start, at->first);
  }
  const uint64_t near = std::min(start, index + kNearParagraphs);
  bool found = false;
  for (uint64_t j = index; j < near && !others.empty() && !found; ++j) {
    const ParagraphCursor cursor(paragraphs_, j);
    found = std::any_of(others.begin(), others.end(),
                        [&](const Scope* s) { return covers(*s, cursor); });
    if (found) start = j;
  }
  for (size_t k = 0; k < others.size() && !found; ++k) {
    if (const auto j = cover.first_at_position(*others[k], near)) start = std::min(start, *j);
  }
  if (start >= paragraphs_.size()) return;
  starts_.emplace_back(start, def);
  // A span runs over covered paragraphs next to each other by their ranks, on one side of the
  // start: those before it count once the definition is in force and they are entered again.
  for (const auto& c : covered) {
    for (auto at = c.begin(); at != c.end(); ++at) {
      if (at == c.begin() || at[-1].second + 1 != at->second ||
          (at[-1].first < start) != (at->first < start)) {
        spans_.push_back({at->first, at->first, def});
      } else {
        spans_.back().last = at->first;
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

bool RyakuNmMappingList::scopes_contain(const std::vector<Scope>& scopes,
                                        uint64_t paragraph) const {
  if (paragraph >= paragraphs_.size()) return false;
  const ParagraphCursor cursor(paragraphs_, paragraph);
  return std::any_of(scopes.begin(), scopes.end(),
                     [&](const Scope& s) { return covers(s, cursor); });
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

bool RyakuNmMappingList::in_scope(size_t def) const {
  const std::vector<Scope>& scopes = scopes_of(def);
  return scopes_contain(scopes, paragraph_) &&
         std::none_of(scopes.begin(), scopes.end(),
                      [&](const Scope& s) { return scopes_contain(s.exclude_list, paragraph_); });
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
    place_[def] = n.in_force.size() - 1;
    index_scopes(def);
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

void RyakuNmMappingList::index_scopes(size_t def) {
  for (const Scope& s : scopes_of(def)) {
    if (s.pos.empty()) continue;
    const BexoPosKey key = BexoPosKey::from_str(s.pos);
    const PosKeyUseKbn kind = kind_of_text(key.kind);
    if (kind == PosKeyUseKbn::Unknown) continue;
    const auto text = position_text(key, kind, s.jkg_level, s.hss_level);
    if (!text) continue;
    auto scopes = std::find_if(position_scopes_.begin(), position_scopes_.end(), [&](auto& p) {
      return p.kind == key.kind && p.jkg == s.jkg_level && p.hss == s.hss_level;
    });
    if (scopes == position_scopes_.end()) {
      scopes = position_scopes_.insert(scopes, {key.kind, s.jkg_level, s.hss_level, {}});
    }
    scopes->defs[*text].push_back(def);
  }
}

std::vector<size_t> RyakuNmMappingList::limited_in_scope() const {
  // A definition covers the paragraph only where one of its scopes names the paragraph's
  // position, or through a range: those are the ones to test.
  std::vector<size_t> found;
  for (const auto& [def, spans] : watched_) found.push_back(def);
  const ParagraphCursor cursor(paragraphs_, paragraph_);
  for (const PositionScopes& p : position_scopes_) {
    const auto key = cursor.scope_key(p.kind);
    const auto text = key ? position_text(*key, kind_of_text(p.kind), p.jkg, p.hss) : std::nullopt;
    const auto defs = text ? p.defs.find(*text) : p.defs.end();
    if (defs != p.defs.end()) found.insert(found.end(), defs->second.begin(), defs->second.end());
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::erase_if(found, [&](size_t def) { return !in_scope(def); });
  return found;
}

void RyakuNmMappingList::admit_whole(const std::vector<size_t>& in_scope) {
  std::vector<size_t> in_scope_now;
  for (size_t def : in_scope) {
    if (limited_shadows_.contains(def)) in_scope_now.push_back(def);
  }
  if (in_scope_now != shadows_in_scope_) {
    shadows_in_scope_ = std::move(in_scope_now);
    admit_again_ = true;
  }
  if (!admit_again_) return;
  admit_again_ = false;
  std::unordered_set<std::string_view> names, titles;
  auto take = [&](size_t def) {
    names.insert(defs_[def].ryaku_nm);
    if (const std::string* title = title_of(def)) titles.insert(*title);
  };
  for (size_t def : shadows_in_scope_) take(def);
  for (size_t k = 0; k < whole_.size(); ++k) {
    const std::string& name = defs_[whole_[k]].ryaku_nm;
    const std::string* title = title_of(whole_[k]);
    admitted_[k] = !forced_names_.contains(name) && !names.contains(name) &&
                   !(title && (forced_titles_.contains(*title) || titles.contains(*title)));
    if (admitted_[k]) take(whole_[k]);
  }
}

void RyakuNmMappingList::enter(uint64_t paragraph) {
  paragraph_ = paragraph;
  ++entered_;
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
  const std::vector<size_t> in_scope = limited_in_scope();
  for (size_t def : in_scope) {
    Name& n = names_.at(defs_[def].ryaku_nm);
    if (n.in_scope_at != entered_) n.in_scope_first = kNone;
    n.in_scope_at = entered_;
    n.in_scope_first = std::min(n.in_scope_first, place_.at(def));
  }
  if (!whole_.empty()) admit_whole(in_scope);
}

void RyakuNmMappingList::sweep_to(uint64_t paragraph) {
  if (paragraph < swept_) {
    spans_begun_ = 0;
    span_ends_ = {};
    watched_.clear();
  }
  swept_ = paragraph;
  for (; spans_begun_ < spans_.size() && spans_[spans_begun_].first <= paragraph; ++spans_begun_) {
    const Span& span = spans_[spans_begun_];
    if (!place_.contains(span.def)) continue;  // not in force, nor until the span has ended
    ++watched_[span.def];
    span_ends_.emplace(span.last, span.def);
  }
  while (!span_ends_.empty() && span_ends_.top().first < paragraph) {
    const auto watched = watched_.find(span_ends_.top().second);
    if (--watched->second == 0) watched_.erase(watched);
    span_ends_.pop();
  }
}

const RyakuNmDef* RyakuNmMappingList::in_force(const Name& name) const {
  size_t first = name.first_unlimited;
  if (name.in_scope_at == entered_) first = std::min(first, name.in_scope_first);
  if (first != kNone) return &defs_[name.in_force[first]];
  for (size_t k : name.whole) {
    if (admitted_[k]) return &defs_[whole_[k]];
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
