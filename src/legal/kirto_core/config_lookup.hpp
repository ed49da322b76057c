// Look-ups into a jurisdiction's law master and the set-up step that builds its look-up tables.
#pragma once

#include <cstdint>

#include "legal/kirto_core/config.hpp"

namespace kirto_core {

// The law at a place of hourei_list, or null outside the list.
const Hourei* law_at(const Jititai& jititai, uint64_t law);
// The title version (law, title), or null when either place lies outside its list.
const HouName* title_at(const Jititai& jititai, uint64_t law, uint64_t title);

// Enters every law of hourei_list into hou_cd_hourei_map (the last law with a code wins) and,
// unless its kind code is listed in ex_hou_sbt_list, its matching names and title into
// hou_nm_tree; lists every external abbreviation under its tekiyou_hou_cd in hou_cd_gaibu_map.
// Adds to what the maps hold.
void build_lookup_tables(Jititai& jititai);

}  // namespace kirto_core
