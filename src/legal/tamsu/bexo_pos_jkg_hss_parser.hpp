// Reads the first written position of a Japanese text: article, paragraph and item with branch
// numbers and item subdivisions (第三条の二第一項第二号イ), or part, chapter, section, subsection
// and division (第一編第二章). Which list labels are item subdivisions of which level is set by
// the caller. Parsing changes the parser: one owner, one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "legal/tamsu/bexo_poskey.hpp"
#include "legal/tamsu/label_matcher.hpp"

namespace tamsu {

class BexoPosJkgHssParser {
 public:
  // A non-empty list replaces the matchers of that subdivision level; an empty one removes them.
  void set_label_matchers_1(std::vector<std::optional<LabelMatcher>> matchers);
  void set_label_matchers_2(std::vector<std::optional<LabelMatcher>> matchers);
  void set_label_matchers_3(std::vector<std::optional<LabelMatcher>> matchers);
  void set_label_matchers_4(std::vector<std::optional<LabelMatcher>> matchers);

  // True when a position was found; the result is then in detail(), start(), length(), is_jkg().
  bool parse(std::string_view text);

  const BexoPosKeyDetail& detail() const { return detail_; }
  uint64_t start() const { return start_; }
  uint64_t length() const { return length_; }
  bool is_jkg() const { return is_jkg_; }
  const LabelMatcherList& label_list(size_t level) const { return label_lists_[level]; }

 private:
  void set_level(size_t level, std::vector<std::optional<LabelMatcher>> matchers);

  std::array<LabelMatcherList, 4> label_lists_;
  BexoPosKeyDetail detail_;
  uint64_t start_ = 0;
  uint64_t length_ = 0;
  bool is_jkg_ = false;

  friend class PositionWalk;
};

}  // namespace tamsu
