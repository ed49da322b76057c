// The clause-heading matcher: 41 ordered patterns for the clause and list labels that begin a
// line (第1条, 1.2, (1), ①, (a), (ア), Article 1, …), each anchored at the start and holding
// the label in capture group 1. One process-wide matcher, built on first use; any thread may
// call it at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace shared {

inline constexpr size_t kHeadingPatternCount = 41;

// The pattern texts, in list order (RE2 syntax).
const std::vector<std::string>& heading_patterns();

class HeadingMatcher {
 public:
  // Positions of every pattern that matches `text` (one line without its break), ascending.
  static std::vector<size_t> matching_patterns(std::string_view text);
  // The compiled pattern at `position` (below kHeadingPatternCount).
  static const re2::RE2& expression(size_t position);
};

// The byte range of the label of the lowest-numbered matching pattern, if any.
std::optional<std::pair<size_t, size_t>> find_heading(std::string_view line);

}  // namespace shared
