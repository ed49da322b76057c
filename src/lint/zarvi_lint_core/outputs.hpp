// The typed outputs of the lints, which the check dispatcher folds into one CheckOutput, and
// the rule records that some lints are built from. Plain data: built field by field, copied in
// full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lint/zarvi_lint_core/lint.hpp"
#include "lint/zarvi_lint_core/lint_list.hpp"

namespace zarvi_lint_core {

// Output of "ng_word" and "ngword_en": a compact list, since a run of numerals can hold a
// placeholder mark every few characters.
struct NgWordOutput {
  LintList lints;
  bool operator==(const NgWordOutput&) const = default;
};

struct InconsistentItem {
  std::string text;
  std::vector<Span> spans;
  uint64_t count = 0;
  bool operator==(const InconsistentItem&) const = default;
};

struct Inconsistency {
  std::string key;
  std::vector<InconsistentItem> items;
  bool operator==(const Inconsistency&) const = default;
};

// Output of "oversight" and "unamiously"; the member's name is spelled as on the wire.
struct InconsistencyOutput {
  std::vector<Inconsistency> inconsisitencies;
  bool operator==(const InconsistencyOutput&) const = default;
};

struct Referrer {
  std::string text;
  Span span;
  bool operator==(const Referrer&) const = default;
};

struct Referee {
  std::string text;
  Span span;
  bool operator==(const Referee&) const = default;
};

struct UndefinedReferrer {
  std::string text;
  Span span;
  bool operator==(const UndefinedReferrer&) const = default;
};

struct Definition {
  Referrer referrer;
  Referee referee;
  std::vector<Span> referrer_occurrence;
  std::vector<Span> referee_occurrence;
  bool operator==(const Definition&) const = default;
};

// Output of both "reference_resolver" lints.
struct ReferenceResolverOutput {
  std::vector<Definition> definitions;
  std::vector<UndefinedReferrer> undefined_referrers;
  bool operator==(const ReferenceResolverOutput&) const = default;
};

// Output of "youjiyougo": its findings in a compact list, since a text of many short lines can
// give one for every few characters.
struct YoujiYougoOutput {
  LintList lints;
  bool operator==(const YoujiYougoOutput&) const = default;
};

struct NotationUnifyMatch {
  std::optional<std::string> id;
  Span span;
  std::string from;
  std::string to;
  std::string message;
  bool operator==(const NotationUnifyMatch&) const = default;
};

// Output of "notation_unify".
struct NotationUnifyOutput {
  std::vector<NotationUnifyMatch> matches;
  bool operator==(const NotationUnifyOutput&) const = default;
};

// Output of "passive_voice" and "active_voice".
struct VoiceLintOutput {
  std::vector<Lint> lints;
  bool operator==(const VoiceLintOutput&) const = default;
};

struct LawNameSuggestion {
  std::string original;
  std::string suggestion;
  std::string message;
  Span span;
  bool operator==(const LawNameSuggestion&) const = default;
};

// Output of "law_name".
struct LawNameOutput {
  std::vector<LawNameSuggestion> suggestions;
  bool operator==(const LawNameOutput&) const = default;
};

// One notation rule: where `from` is written, `to` is the notation to use.
struct NotationUnifyRule {
  std::optional<std::string> id;
  std::string from;
  std::string to;
  std::string message;
  bool operator==(const NotationUnifyRule&) const = default;
};

// A text the reading-pair lint leaves unreported; the pairs' meaning is that lint's matter.
struct IgnoreTextRule {
  std::pair<uint64_t, uint64_t> from;
  std::pair<uint64_t, uint64_t> to;
  std::string text;
  auto operator<=>(const IgnoreTextRule&) const = default;
};

}  // namespace zarvi_lint_core
