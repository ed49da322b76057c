/*
 * Small helpers around law-name matches: they attach a check result, look for a kind of
 * abbreviation definition, choose a link's initial delete flag and start a definition record.
 */
#include "legal/kirto_core/hou_nm_match.hpp"

namespace kirto_core {

void set_error_info(HouNmMatch& match, std::string_view code, std::string_view message) {
  match.error_info = ErrorInfo{std::string(code), std::string(message)};
}

bool has_definition_kind(const std::vector<HouNmMatch>& matches, uint8_t kind) {
  for (const auto& m : matches) {
    if (m.ryaku_def_kind == kind) return true;
  }
  return false;
}

bool link_starts_deleted(const HouNmMatch& match) {
  // Without error_info a Hatsurei match follows the rule of its type below.
  if (match.link_type == LinkType::Hatsurei && match.error_info) return false;
  return starts_deleted(match.link_type);
}

RyakuNmDef make_ryaku_nm_def(uint64_t index, std::string_view jtt_cd, const HouNmMatch& match,
                             const Link& link) {
  RyakuNmDef def;
  def.law = match.law;
  def.link = link;
  def.jtt_cd = jtt_cd;
  def.index = index;
  return def;
}

}  // namespace kirto_core
