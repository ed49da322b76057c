#include "legal/kirto_core/ryaku_nm_mapping_list.hpp"

#include <algorithm>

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

}  // namespace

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
                                       const std::vector<ParagraphInfo>& paragraphs,
                                       const std::vector<BexoPosKey>& free_text_keys)
    : config_(config), paragraphs_(paragraphs), free_text_keys_(free_text_keys), defs_(defs) {
  for (const RyakuNmDef& d : defs_) name_chars_.push_back(base::utf::count_code_points(d.ryaku_nm));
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
        all_scope_.push_back(i);
        break;
      case ScopeType::From:
        starts_.emplace_back(i, d.index);
        break;
      default:
        if (d.scope_info.scope_list.empty() || !inside) break;
        std::vector<Scope>& scopes = resolved_scopes_[i] = d.scope_info.scope_list;
        for (Scope& s : scopes) resolve_scope(s, d.index);
        for (uint64_t j = d.index; j < paragraphs_.size(); ++j) {
          if (scopes_contain(scopes, j)) {
            starts_.emplace_back(i, j);
            break;
          }
        }
        break;
    }
  }
  for (size_t k = 0; k < starts_.size(); ++k) waiting_.push_back(k);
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
  for (const Scope& s : scopes) {
    if (!s.pos.empty()) {
      if (cursor.same_position(BexoPosKey::from_str(s.pos), s.jkg_level, s.hss_level)) {
        return true;
      }
    } else if (!s.pos_from.empty() && !s.pos_to.empty()) {
      if (cursor.in_range(BexoPosKey::from_str(s.pos_from), BexoPosKey::from_str(s.pos_to),
                          s.jkg_level_from, s.hss_level_from, s.jkg_level_to, s.hss_level_to)) {
        return true;
      }
    }
  }
  return false;
}

bool RyakuNmMappingList::same_title(const RyakuNmDef& a, const RyakuNmDef& b) const {
  if (!a.law || !b.law) return false;
  const Jititai* ja = config_.find_jititai(a.jtt_cd);
  const Jititai* jb = config_.find_jititai(b.jtt_cd);
  const HouName* ta = ja ? title_at(*ja, a.law->first, a.law->second) : nullptr;
  const HouName* tb = jb ? title_at(*jb, b.law->first, b.law->second) : nullptr;
  return ta && tb && ta->hou_nm == tb->hou_nm;
}

bool RyakuNmMappingList::before(size_t a, size_t b) const {
  const std::string& x = defs_[a].ryaku_nm;
  const std::string& y = defs_[b].ryaku_nm;
  if (x.empty() != y.empty()) return y.empty();
  if (name_chars_[a] != name_chars_[b]) return name_chars_[a] > name_chars_[b];
  return x < y;
}

void RyakuNmMappingList::insert_sorted(std::vector<size_t>& list, size_t def) const {
  const auto at = std::upper_bound(list.begin(), list.end(), def,
                                   [&](size_t a, size_t b) { return before(a, b); });
  list.insert(at, def);
}

std::vector<const RyakuNmDef*> RyakuNmMappingList::active_defs(uint64_t paragraph) {
  for (size_t k = waiting_.size(); k-- > 0;) {
    const auto& [def, first] = starts_[waiting_[k]];
    if (first <= paragraph) {
      insert_sorted(in_force_, def);
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  // The in-force list is kept sorted (stably, in the order the definitions came), so that the
  // sort of the candidates only has to place the all-scope definitions.
  std::vector<size_t> out;
  out.reserve(in_force_.size() + all_scope_.size());
  for (size_t i : in_force_) {
    const RyakuNmDef& d = defs_[i];
    const bool limited = d.scope_info.scope_type == ScopeType::Single ||
                         d.scope_info.scope_type == ScopeType::Multiple;
    const std::vector<Scope>& scopes = scopes_of(i);
    if (limited && (!scopes_contain(scopes, paragraph) ||
                    std::any_of(scopes.begin(), scopes.end(), [&](const Scope& s) {
                      return scopes_contain(s.exclude_list, paragraph);
                    }))) {
      continue;
    }
    out.push_back(i);
  }
  for (size_t i : all_scope_) {
    const RyakuNmDef& d = defs_[i];
    const bool shadowed = std::any_of(out.begin(), out.end(), [&](size_t c) {
      return defs_[c].ryaku_nm == d.ryaku_nm || same_title(defs_[c], d);
    });
    if (!shadowed) insert_sorted(out, i);
  }
  std::vector<const RyakuNmDef*> defs;
  defs.reserve(out.size());
  for (size_t i : out) defs.push_back(&defs_[i]);
  return defs;
}

}  // namespace kirto_core
