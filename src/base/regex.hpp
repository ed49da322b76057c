// Compiled PCRE2 patterns (UTF + UCP, JIT when available). A Regex is immutable and may be shared
// by threads; each thread keeps its own match data. Offsets are byte offsets into the subject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace base {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
  bool extended = false;
  bool anchored = false;
  bool dollar_endonly = false;  // "$" only at the very end, not before a final line feed
  bool ucp = true;
  uint32_t match_limit = 10'000'000;
};

class RegexMatch {
 public:
  size_t begin() const { return spans_[0].first; }
  size_t end() const { return spans_[0].second; }
  std::string_view str() const { return group(0); }
  // Unset groups give an empty view and `has_group` false.
  bool has_group(size_t i) const { return i < spans_.size() && spans_[i].first != kUnset; }
  std::string_view group(size_t i) const;
  std::pair<size_t, size_t> span(size_t i) const { return spans_[i]; }
  size_t group_count() const { return spans_.size(); }

  static constexpr size_t kUnset = static_cast<size_t>(-1);

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<size_t, size_t>> spans_;
};

// While it lives, `text` is known to be well-formed UTF-8 on this thread: searches over it, or
// over any part of it that begins and ends on character boundaries, skip the UTF-8 check that
// would otherwise run on every call. The text must not change meanwhile. Scopes nest.
class CheckedUtf8Scope {
 public:
  explicit CheckedUtf8Scope(std::string_view text);
  ~CheckedUtf8Scope();
  CheckedUtf8Scope(const CheckedUtf8Scope&) = delete;
  CheckedUtf8Scope& operator=(const CheckedUtf8Scope&) = delete;

  // Whether `subject` lies in the text of the innermost scope on character boundaries.
  static bool covers(std::string_view subject);

 private:
  std::string_view previous_;
};

class Regex {
 public:
  static expected<Regex, std::string> compile(std::string_view pattern, RegexOptions options = {});
  // For patterns fixed in the program: a pattern that does not compile is a programming error.
  static Regex must(std::string_view pattern, RegexOptions options = {});

  // First match at or after byte `start` (which must be a character boundary). A subject that is
  // not well-formed UTF-8 from `start` on has no match.
  std::optional<RegexMatch> search(std::string_view subject, size_t start = 0) const;
  // The match that begins at byte `start`, if one does: what search gives when its first match
  // begins there, without looking further.
  std::optional<RegexMatch> match_at(std::string_view subject, size_t start) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match from left to right (an empty match advances one character).
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // The matches find_all gives, handed to `take` (called with a RegexMatch&) one at a time, none
  // kept.
  template <class Take>
  void for_each_match(std::string_view subject, Take&& take) const {
    if (!all_searchable(subject)) return;
    for (size_t pos = 0; auto m = next_match(subject, pos);) take(*m);
  }
  // Replaces every match; in `replacement`, $N and ${N} name groups, $$ is a dollar.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  int group_index(std::string_view name) const;
  uint32_t capture_count() const;
  const std::string& pattern() const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::optional<RegexMatch> search_checked(std::string_view subject, size_t start, bool check_utf,
                                           bool anchored = false) const;
  // Whether `subject` may be searched without a check on every step: well-formed UTF-8.
  static bool all_searchable(std::string_view subject);
  // The next match of a walk over `subject` from `pos`, which it moves past the match (an empty
  // match one character on); none at the end.
  std::optional<RegexMatch> next_match(std::string_view subject, size_t& pos) const;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace base
