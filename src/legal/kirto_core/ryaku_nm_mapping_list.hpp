// The abbreviation mapping list: which abbreviation definitions of a document are in force at a
// paragraph. Built once per parse of a document from the recorded definitions, resolving their
// scope wordings (この条, 次条, 第三条から第五条まで …) to positions; asked paragraph by
// paragraph afterwards. A definition that has come into force stays a candidate for every later
// question (subject to its scope). One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class RyakuNmMappingList {
 public:
  // Refers to the definitions and the rest, which must outlive the list; the scopes it resolves
  // are its own.
  RyakuNmMappingList(const Config& config, const std::vector<RyakuNmDef>& defs,
                     const std::vector<ParagraphInfo>& paragraphs,
                     const std::vector<tamsu::BexoPosKey>& free_text_keys);

  // The definitions in force at the paragraph: longer abbreviations first, equal lengths in byte
  // order, empty abbreviations last. Pointers into the list.
  std::vector<const RyakuNmDef*> active_defs(uint64_t paragraph);

  // Fills the scope's positions (and those of its exceptions) as seen from the paragraph.
  void resolve_scope(Scope& scope, uint64_t paragraph);
  // The position a scope wording names as seen from the paragraph, or none.
  std::optional<tamsu::BexoPosKey> resolve_scope_text(std::string_view text, uint64_t paragraph);
  // True when some scope covers the paragraph.
  bool scopes_contain(const std::vector<Scope>& scopes, uint64_t paragraph) const;

  const std::vector<RyakuNmDef>& defs() const { return defs_; }
  // The scopes of definition i, resolved when the list resolved them.
  const std::vector<Scope>& scopes_of(size_t i) const;

 private:
  bool same_title(const RyakuNmDef& a, const RyakuNmDef& b) const;
  // The order of active_defs: empty abbreviations last, longer first, then byte order.
  bool before(size_t a, size_t b) const;
  // Inserts the definition after the equal ones of the sorted list.
  void insert_sorted(std::vector<size_t>& list, size_t def) const;

  const Config& config_;
  const std::vector<ParagraphInfo>& paragraphs_;
  const std::vector<tamsu::BexoPosKey>& free_text_keys_;
  const std::vector<RyakuNmDef>& defs_;
  std::unordered_map<size_t, std::vector<Scope>> resolved_scopes_;
  std::vector<size_t> all_scope_;
  std::vector<std::pair<size_t, uint64_t>> starts_;  // (definition, first paragraph)
  std::vector<size_t> waiting_;                      // places in starts_
  std::vector<size_t> in_force_;                     // kept in the order of active_defs
  std::vector<size_t> name_chars_;
  tamsu::BexoPosJkgHssParser position_parser_;
};

// Levels of pos_from and pos_to from their keys.
void set_from_to_levels(Scope& scope);

}  // namespace kirto_core
