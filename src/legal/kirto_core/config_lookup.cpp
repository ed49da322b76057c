/*
 * Fills the look-up tables of a Jititai from its own lists and turns stored places back into
 * records. build_lookup_tables keeps indexes, not pointers, and law_at and title_at resolve such
 * indexes, giving null for a place outside its list.
 */
#include "legal/kirto_core/config_lookup.hpp"

#include "legal/tamsu/bexo_hou_cd.hpp"

namespace kirto_core {

const Hourei* law_at(const Jititai& j, uint64_t law) {
  if (!j.hourei_list || law >= j.hourei_list->size()) return nullptr;
  return &(*j.hourei_list)[law];
}

const HouName* title_at(const Jititai& j, uint64_t law, uint64_t title) {
  const Hourei* h = law_at(j, law);
  if (!h || !h->hou_name_list || title >= h->hou_name_list->size()) return nullptr;
  return &(*h->hou_name_list)[title];
}

namespace {

bool excluded_kind(const Jititai& j, const Hourei& h) {
  if (!j.ex_hou_sbt_list) return false;
  const auto pieces = tamsu::BexoHouCd::split(h.hou_cd);
  // The kind code is the third piece of the split code, so a code with two pieces or fewer is
  // never excluded.
  if (pieces.size() <= 2) return false;
  for (const auto& code : *j.ex_hou_sbt_list) {
    if (code == pieces[2]) return true;
  }
  return false;
}

}  // namespace

void build_lookup_tables(Jititai& j) {
  if (j.hourei_list) {
    for (uint64_t i = 0; i < j.hourei_list->size(); ++i) {
      const Hourei& h = (*j.hourei_list)[i];
      j.hou_cd_hourei_map[h.hou_cd] = i;
      // The code map is filled before this test, so an excluded law can still be found by its code
      // while its names stay out of the tree.
      if (excluded_kind(j, h) || !h.hou_name_list) continue;
      for (uint64_t t = 0; t < h.hou_name_list->size(); ++t) {
        const HouName& name = (*h.hou_name_list)[t];
        if (name.hou_nm_matching_list) {
          for (const auto& m : *name.hou_nm_matching_list) j.hou_nm_tree.insert(m, {i, t});
        }
        j.hou_nm_tree.insert(name.hou_nm, {i, t});
      }
    }
  }
  if (j.gaibu_ryaku_list) {
    for (uint64_t k = 0; k < j.gaibu_ryaku_list->size(); ++k) {
      j.hou_cd_gaibu_map[(*j.gaibu_ryaku_list)[k].tekiyou_hou_cd].push_back(k);
    }
  }
}

}  // namespace kirto_core
