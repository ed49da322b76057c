// One law-name match of the law-name matcher: a cited law title or promulgation number, with the
// abbreviation it defines, its check result and link type. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace kirto_core {

struct HouNmMatch {
  // (place in hourei_list, place in the law's hou_name_list); absent for a number alone.
  std::optional<std::pair<uint64_t, uint64_t>> law;
  std::string ryaku_nm;
  std::string jtt_cd;
  ScopeInfo scope_info;
  std::optional<std::string> hou_cd;
  std::optional<ErrorInfo> error_info;
  uint64_t offset = 0;  // chars
  uint64_t length = 0;  // chars
  // 0 none, 1 in the parentheses after the citation, 2 definition item, 3 definition article
  uint8_t ryaku_def_kind = 0;
  LinkType link_type = LinkType::None;
};

// Replaces the match's check result with a fresh one.
void set_error_info(HouNmMatch& match, std::string_view code, std::string_view message);
// True when some match defines an abbreviation of that kind (1, 2 or 3).
bool has_definition_kind(const std::vector<HouNmMatch>& matches, uint8_t kind);

// Whether the link made for the match starts flagged for deletion: as its type says, except that
// a promulgation number that carries its check result (9210) is delivered, so that the client
// sees the result.
bool link_starts_deleted(const HouNmMatch& match);

// The definition record of a match of paragraph `index`: law and jurisdiction from the match, a
// copy of its link, no abbreviation and no scope yet.
RyakuNmDef make_ryaku_nm_def(uint64_t index, std::string_view jtt_cd, const HouNmMatch& match,
                             const Link& link);

}  // namespace kirto_core
