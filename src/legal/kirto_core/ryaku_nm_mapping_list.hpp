// The abbreviation mapping list: which abbreviation definitions of a document are in force at a
// paragraph. Built once per parse of a document from the recorded definitions, resolving their
// scope wordings (この条, 次条, 第三条から第五条まで …) to positions; entered paragraph by
// paragraph afterwards. A definition that has come into force stays a candidate for every later
// paragraph (subject to its scope). The candidates are kept by abbreviation as they come, the
// scoped ones by the positions their scopes name, and those of ranges as the spans of paragraphs
// the ranges cover, so that entering a paragraph costs the definitions that start or
// apply there, not all those in force. Entering the paragraphs in ascending order costs each span
// once; going back sweeps the spans again from the start. One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class RyakuNmMappingList {
 public:
  // Refers to the definitions and the rest, which must outlive the list; the scopes it resolves
  // are its own.
  RyakuNmMappingList(const Config& config, const std::vector<RyakuNmDef>& defs,
                     const ParagraphList& paragraphs,
                     const std::vector<tamsu::BexoPosKey>& free_text_keys);

  // Moves to the paragraph: the definitions that have come into force by then join the
  // candidates.
  void enter(uint64_t paragraph);
  // False when no definition can be in force at any paragraph entered so far.
  bool has_candidates() const { return !names_.empty(); }
  // The definition in force at the paragraph entered whose abbreviation starts `text` (`first`
  // its first character): the longest abbreviation; of one abbreviation, the definition that came
  // into force first, else a whole-document one. None when there is none.
  const RyakuNmDef* find_use(char32_t first, std::string_view text) const;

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
  static constexpr size_t kNone = static_cast<size_t>(-1);
  class CoverIndex;
  // The paragraphs from a definition's own on that are tested for the first its scopes cover
  // before their index is read.
  static constexpr uint64_t kNearParagraphs = 64;
  // Paragraphs first … last hold the places a range of the definition covers.
  struct Span {
    uint64_t first, last;
    size_t def;
    auto operator<=>(const Span&) const = default;
  };
  // The candidates of one abbreviation.
  struct Name {
    std::vector<size_t> in_force;    // in the order they came into force
    std::vector<size_t> whole;       // places in whole_, in their order
    size_t first_unlimited = kNone;  // the first place in in_force not limited to scopes
    uint64_t in_scope_at = 0;        // the entry at which in_scope_first holds
    size_t in_scope_first = kNone;   // the first place in in_force in scope there
  };
  // The key kind and levels a position scope compares, and the positions of the limited
  // definitions in force with such a scope, by their position texts.
  struct PositionScopes {
    std::string kind;
    JkgLevel jkg;
    HssLevel hss;
    std::unordered_map<std::string, std::vector<size_t>> defs;
  };
  // Resolves a limited definition's scopes and files it under the first paragraph they cover at
  // or after its own (none when they cover none), and its ranges as spans.
  void file_limited(size_t def, CoverIndex& cover);
  // Brings the spans watched up to the paragraph.
  void sweep_to(uint64_t paragraph);
  Name& name_of(size_t def);
  void come_into_force(size_t def);
  bool limited(size_t def) const;
  // Files a limited definition under the positions of its scopes.
  void index_scopes(size_t def);
  // A definition limited to its scopes covers the paragraph entered.
  bool in_scope(size_t def) const;
  // The limited definitions in force that cover the paragraph entered, ascending.
  std::vector<size_t> limited_in_scope() const;
  const RyakuNmDef* in_force(const Name& name) const;
  // The title of a definition's law, when it has one.
  const std::string* title_of(size_t def) const;
  // Which whole-document definitions stand at the paragraph entered: one is left out when an
  // earlier candidate in force there has its abbreviation or its title.
  void admit_whole(const std::vector<size_t>& in_scope);

  const Config& config_;
  const ParagraphList& paragraphs_;
  const std::vector<tamsu::BexoPosKey>& free_text_keys_;
  const std::vector<RyakuNmDef>& defs_;
  std::unordered_map<size_t, std::vector<Scope>> resolved_scopes_;
  std::vector<std::pair<uint64_t, size_t>> starts_;  // (first paragraph, definition), ascending
  size_t started_ = 0;                               // the starts passed
  std::unordered_map<std::string_view, Name> names_;
  // Distinct byte lengths of the candidates' abbreviations by first character, longest first.
  std::unordered_map<char32_t, std::vector<size_t>> lengths_;
  uint64_t paragraph_ = 0;
  uint64_t entered_ = 0;  // entries so far
  // The whole-document definitions, whether each stands, and what of theirs may leave them out:
  // the abbreviations and titles in force that they share, and the limited definitions sharing one.
  std::vector<size_t> whole_;
  std::vector<bool> admitted_;
  std::unordered_set<std::string_view> whole_names_, whole_titles_, forced_names_, forced_titles_;
  std::unordered_set<size_t> limited_shadows_;
  std::vector<size_t> shadows_in_scope_;
  // The limited definitions in force by the positions of their scopes.
  std::vector<PositionScopes> position_scopes_;
  // The spans by their first paragraphs, those begun, and of those the ones not yet
  // ended (by last paragraph) with the definitions they watch (how many spans each).
  std::vector<Span> spans_;
  size_t spans_begun_ = 0;
  uint64_t swept_ = 0;
  std::priority_queue<std::pair<uint64_t, size_t>, std::vector<std::pair<uint64_t, size_t>>,
                      std::greater<>>
      span_ends_;
  std::map<size_t, uint32_t> watched_;
  std::unordered_map<size_t, size_t> place_;  // a limited definition's place in its in_force
  bool admit_again_ = true;
  tamsu::BexoPosJkgHssParser position_parser_;
};

// Levels of pos_from and pos_to from their keys.
void set_from_to_levels(Scope& scope);

}  // namespace kirto_core
