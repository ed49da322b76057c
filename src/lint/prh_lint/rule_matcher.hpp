// Applies prh-style rules to lines of text. The rule patterns come from the client, so they are
// compiled with RE2 (linear-time matching, bounded memory): one multi-pattern set tells which
// patterns match a line at all, and only those are run again for their places and groups.
// RE2's \w, \d, \s and \b are ASCII-only, unlike the Unicode classes of our own patterns.
// Not thread-safe: a matcher compiles single patterns lazily, on their first match.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lint/prh_lint/rules.hpp"

namespace prh_lint {

// What a match of a rule tells: the rule's `expected` with its group references filled from the
// match, and the rule's message. The matches of a rule whose `expected` comes out as written share
// one.
struct RuleTexts {
  std::string expected;
  std::optional<std::string> message;
};

// One place where a rule wants other text; offsets are bytes of the line, end exclusive: the
// matched text is the line's from `begin` to `end`.
struct RuleMatch {
  size_t begin = 0;
  size_t end = 0;
  std::shared_ptr<const RuleTexts> texts;
};

// The byte offsets of a line at which one of its tokens starts or ends: a bit a byte.
class TokenBoundaries {
 public:
  TokenBoundaries() = default;
  TokenBoundaries(std::initializer_list<size_t> offsets) {
    for (const size_t offset : offsets) add(offset);
  }
  void reserve(size_t line_bytes) { at_.reserve(line_bytes + 1); }
  void add(size_t offset) {
    if (offset >= at_.size()) at_.resize(offset + 1);
    at_[offset] = true;
  }
  bool contains(size_t offset) const { return offset < at_.size() && at_[offset]; }

 private:
  std::vector<bool> at_;
};

class RuleMatcher {
 public:
  // Fails with the engine's message when a pattern does not compile or the set is too large,
  // and when a `regexpMustEmpty` names no group.
  static base::expected<RuleMatcher, std::string> create(std::vector<ProofreadItem> rules);
  RuleMatcher(RuleMatcher&&) noexcept;
  RuleMatcher& operator=(RuleMatcher&&) noexcept;
  ~RuleMatcher();

  // The line's matches by pattern order, then by position. `boundaries` holds the start and end
  // offsets of the line's tokens, for the rules that want whole tokens.
  std::vector<RuleMatch> match_line(std::string_view text, const TokenBoundaries& boundaries);

 private:
  struct Impl;
  explicit RuleMatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The source pattern a rule without patterns gets from its `expected`: each Latin letter matches
// itself in either case and in full width, other characters match themselves.
std::string pattern_from_expected(std::string_view expected);

}  // namespace prh_lint
