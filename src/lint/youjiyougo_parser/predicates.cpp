/*
 * Decides whether a single token satisfies a condition, either by comparing its surface with a set
 * of literals under the current match mode or by comparing its features with required values. A
 * large set of literals is searched with an automaton built on first need; smaller sets, and those
 * that admit no automaton, are compared one by one with the same answers. Each predicate also
 * reports the surfaces a match can begin with, and the feature test reports which features it
 * reads.
 */
#include "lint/youjiyougo_parser/predicates.hpp"

namespace youjiyougo_parser {
namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// form_ is computed from literals_, so literals_ must be declared before it in the class. An empty
// set takes the list form.
Enum::Enum(std::vector<std::string> literals)
    : literals_(std::move(literals)),
      form_(literals_.size() == 1             ? Form::Single
            : literals_.size() > kMaxListForm ? Form::Automaton
                                              : Form::List) {}

Enum::~Enum() = default;

std::string Enum::debug() const {
  std::string out = "Enum([";
  for (size_t i = 0; i < literals_.size(); ++i) {
    if (i > 0) out += ", ";
    out += in_quotes(literals_[i]);
  }
  return out + "])";
}

// Built on first use; null when the literals admit no automaton (empty ones), in which case the
// list comparisons give the same answers.
const aho_corasick::Automaton* Enum::automaton() const {
  // Concurrent tests share one build, and a build that gave no automaton isn't tried again.
  std::call_once(built_, [this] {
    auto built =
        aho_corasick::Automaton::build(literals_, aho_corasick::MatchKind::leftmost_longest);
    if (built) automaton_ = std::make_unique<aho_corasick::Automaton>(std::move(*built));
  });
  return automaton_.get();
}

// Calls `f` with the leftmost-longest matches in s, for a large list, and gives true; false when
// the lists are compared instead. The matches are not kept: a long token has one at almost every
// character.
bool Enum::each_automaton_match(std::string_view s,
                                const std::function<void(const aho_corasick::Match&)>& f) const {
  if (form_ != Form::Automaton) return false;
  const auto* ac = automaton();
  if (ac == nullptr) return false;
  ac->for_each_match(s, f);
  return true;
}

// Complemental accepts a token that the literals can't fill from end to end: with "a" and "b",
// "ab" is rejected and "abc" accepted.
bool Enum::test(const Token& token, MatchMode mode) const {
  const std::string_view s = token.surface_text();
  switch (mode) {
    case MatchMode::Exact:
      return exact(s);
    case MatchMode::Partial:
      return partial(s);
    case MatchMode::Complemental:
      break;
  }
  return !s.empty() && !covered(s);
}

bool Enum::exact(std::string_view s) const {
  bool first = true, whole = false;
  // Only the first match matters. If s is a literal, the leftmost-longest match starts at 0 and
  // takes all of it: with "ab" and "abc", the surface "abc" gives 0 to 3, not 0 to 2.
  if (each_automaton_match(s, [&](const aho_corasick::Match& m) {
        if (first) whole = m.start == 0 && m.end == s.size();
        first = false;
      })) {
    return whole;
  }
  for (const std::string& literal : literals_) {
    if (literal == s) return true;
  }
  return false;
}

bool Enum::partial(std::string_view s) const {
  bool any = false;
  if (each_automaton_match(s, [&](const aho_corasick::Match&) { any = true; })) return any;
  for (const std::string& literal : literals_) {
    // An empty literal is found in every surface, so a set containing one accepts every token
    // here.
    if (s.find(literal) != std::string_view::npos) return true;
  }
  return false;
}

// Gives 0 when no literal fits; an empty literal never counts, so covered can take 0 as the sign
// to stop. `pos` must not exceed the size of s, or substr throws.
size_t Enum::longest_at(std::string_view s, size_t pos) const {
  size_t best = 0;
  const std::string_view rest = s.substr(pos);
  for (const std::string& literal : literals_) {
    if (literal.size() > best && literal.size() <= rest.size() && rest.starts_with(literal)) {
      best = literal.size();
    }
  }
  return best;
}

// Greedy: the longest literal at each position, never reconsidered.
bool Enum::covered(std::string_view s) const {
  size_t pos = 0;
  bool gap = false;
  if (each_automaton_match(s, [&](const aho_corasick::Match& m) {
        // Matches come in order without overlap, so one that starts beyond the end of the last
        // leaves characters uncovered. Those after the final match show as `pos` short of the
        // size.
        gap = gap || m.start != pos;
        pos = m.end;
      })) {
    return !gap && pos == s.size();
  }
  pos = 0;
  while (pos < s.size()) {
    const size_t step = longest_at(s, pos);
    if (step == 0) return false;
    pos += step;
  }
  return true;
}

// Whole literals, which bounds Exact matching only; ModeWrapper reports no restriction for this
// reason.
FirstTokens Enum::first_tokens() const {
  FirstTokens f;
  f.surfaces.insert(literals_.begin(), literals_.end());
  return f;
}

Class::Class(std::map<std::string, std::string> definition) : definition_(std::move(definition)) {
  for (const auto& [name, value] : definition_) {
    auto index = tokenizer::feature_index(name);
    if (!index) {
      // An unknown feature name is no error here: the predicate then rejects every token. The
      // known names are still added, so fields_read reports them.
      unmatchable_ = true;
      continue;
    }
    tests_.emplace_back(*index, value);
  }
}

std::string Class::debug() const {
  std::string out = "Class({";
  bool first = true;
  for (const auto& [name, value] : definition_) {
    if (!first) out += ", ";
    first = false;
    out += in_quotes(name) + ": " + in_quotes(value);
  }
  return out + "})";
}

// The match mode plays no part; values must be equal in full. An empty definition accepts every
// token.
bool Class::test(const Token& token, MatchMode) const {
  if (unmatchable_) return false;
  for (const auto& [index, value] : tests_) {
    std::string_view actual;
    if (index == tokenizer::kSurfaceFeature) {
      actual = token.surface_text();
    } else if (token.features && index < token.features->size()) {
      actual = (*token.features)[index];
    } else {
      // A feature the token doesn't have fails the test, even when the required value is empty.
      return false;
    }
    if (actual != value) return false;
  }
  return true;
}

FirstTokens Class::first_tokens() const { return FirstTokens::unrestricted(); }

FieldMask Class::fields_read() const {
  FieldMask fields = 0;
  // One bit per feature index, so tests on features 1 and 4 give 2 + 16 = 18. An index must stay
  // below the width of FieldMask.
  for (const auto& test : tests_) fields |= static_cast<FieldMask>(FieldMask{1} << test.first);
  return fields;
}

}  // namespace youjiyougo_parser
