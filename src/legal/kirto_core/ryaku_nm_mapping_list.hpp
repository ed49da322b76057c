// The abbreviation mapping list: which abbreviation definitions of a document are in force at a
// paragraph. Built once per parse of a document from the recorded definitions, resolving their
// scope wordings (この条, 次条, 第三条から第五条まで …) to positions; entered paragraph by
// paragraph afterwards. A definition that has come into force stays a candidate for every later
// paragraph (subject to its scope). The candidates are kept by abbreviation as they come; the
// scoped ones as the spans of paragraphs their positions, ranges and exclusions cover, which
// bring a definition into its abbreviation's scope and take it out where they begin and end, so
// that entering a paragraph costs the spans that begin or end there, not the definitions in
// force. Entering the paragraphs in ascending order costs each span once; going back sweeps the
// spans again from the start. One owner, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <queue>
#include <set>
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

  const std::vector<RyakuNmDef>& defs() const { return defs_; }
  // The scopes of definition i, resolved when the list resolved them.
  const std::vector<Scope>& scopes_of(size_t i) const;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  class CoverIndex;
  // Paragraphs first … last hold places a scope of the definition covers (or an exclusion of
  // one leaves out) next to each other among those of their class, and every one of the class
  // between: the article paragraphs for a range of articles, else the keyed ones.
  struct Span {
    uint64_t first, last;
    size_t def;
    bool article, exclusion;
    auto operator<=>(const Span&) const = default;
  };
  // What a paragraph lies on: no span (it has no key), the spans not of article ranges, or the
  // spans of both kinds (its key has the article form).
  static constexpr uint8_t kKeyless = 0, kKeyed = 1, kArticle = 2;
  static constexpr uint64_t kStale = static_cast<uint64_t>(-1);
  // A limited definition in force: its place in its abbreviation's in_force, and the spans
  // counting for it now by kind (not of article ranges, of article ranges).
  struct Limited {
    size_t place = 0;
    std::array<uint32_t, 2> cover{}, exclude{};
  };
  // The candidates of one abbreviation.
  struct Name {
    std::vector<size_t> in_force;    // in the order they came into force
    std::vector<size_t> whole;       // places in whole_, in their order
    size_t first_unlimited = kNone;  // the first place in in_force not limited to scopes
    // The places in in_force of the limited definitions in scope by their spans at a keyed
    // paragraph and at an article paragraph.
    std::array<std::set<size_t>, 2> in_scope;
  };
  // Resolves a limited definition's scopes and files it under the first paragraph they cover at
  // or after its own (none when they cover none), and its scopes and exclusions as spans.
  void file_limited(size_t def, CoverIndex& cover);
  // Brings the spans watched up to the paragraph.
  void sweep_to(uint64_t paragraph);
  Name& name_of(size_t def);
  void come_into_force(size_t def);
  bool limited(size_t def) const;
  uint8_t class_of(uint64_t paragraph) const;
  // The spans counting for the definition cover a paragraph of the class.
  static bool spans_cover(const Limited& l, uint8_t paragraph_class);
  // A span begins or ends: the definition enters or leaves its abbreviation's in_scope.
  void count_span(const Span& span, bool begins);
  // A definition sharing an abbreviation or title with a whole-document one enters or leaves
  // the scope of paragraphs of the class.
  void count_shadow(size_t def, uint8_t paragraph_class, bool in);
  const RyakuNmDef* in_force(const Name& name) const;
  // The title of a definition's law, when it has one.
  const std::string* title_of(size_t def) const;
  // Which whole-document definitions stand at the paragraph entered: one is left out when an
  // earlier candidate in force there has its abbreviation or its title.
  void admit_whole();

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
  uint8_t class_ = kKeyless;  // of paragraph_
  // The whole-document definitions, and what of theirs may leave them out: the abbreviations
  // and titles in force that they share, the limited definitions sharing one, and of those the
  // abbreviations and titles in scope at keyed and at article paragraphs (how many each, and a
  // version that changes with the set). Whether each whole-document definition stands at
  // keyless, keyed and article paragraphs, and the version that was found at.
  std::vector<size_t> whole_;
  std::unordered_set<std::string_view> whole_names_, whole_titles_, forced_names_, forced_titles_;
  std::unordered_set<size_t> limited_shadows_;
  std::array<std::unordered_map<std::string_view, int64_t>, 2> shadow_names_, shadow_titles_;
  std::array<uint64_t, 2> shadow_versions_{};
  std::array<std::vector<bool>, 3> admitted_;
  std::array<uint64_t, 3> admitted_at_{};
  bool admit_again_ = true;
  // The spans by their first paragraphs, those begun, and of those the ones not yet ended (by
  // last paragraph, place in spans_).
  std::vector<Span> spans_;
  size_t spans_begun_ = 0;
  uint64_t swept_ = 0;
  std::priority_queue<std::pair<uint64_t, size_t>, std::vector<std::pair<uint64_t, size_t>>,
                      std::greater<>>
      span_ends_;
  std::unordered_map<size_t, Limited> limited_;
  tamsu::BexoPosJkgHssParser position_parser_;
};

// Levels of pos_from and pos_to from their keys.
void set_from_to_levels(Scope& scope);

}  // namespace kirto_core
