// Reads the first position expression of a text: article, paragraph and item with branch numbers
// and item subdivisions (第三条の二第一項第四号イ), or part to division (第一編第二章), within the
// depths a jurisdiction cites. Reports where the expression starts, its length, the length that
// lies within the depths, its kind and its numbers. Parsing changes the object: one owner, one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/bexo_poskey.hpp"
#include "legal/tamsu/label_matcher.hpp"

namespace kirto_core {

class PosJkgHssParser {
 public:
  // Back to a fresh parser without label matchers.
  void reset() { *this = PosJkgHssParser{}; }

  // Item-subdivision labels of level 1 to 4; an empty list clears the level.
  void set_label_matchers_1(std::vector<std::optional<tamsu::LabelMatcher>> m);
  void set_label_matchers_2(std::vector<std::optional<tamsu::LabelMatcher>> m);
  void set_label_matchers_3(std::vector<std::optional<tamsu::LabelMatcher>> m);
  void set_label_matchers_4(std::vector<std::optional<tamsu::LabelMatcher>> m);
  std::array<tamsu::LabelMatcherList, 4>& label_lists() { return label_lists_; }

  // True when an expression was read; the results below then describe it (reset otherwise).
  bool parse(std::string_view text, JkgLevel jkg_depth, HssLevel hss_depth);

  const std::optional<tamsu::BexoPosKeyDetail>& detail() const { return detail_; }
  uint64_t start() const { return start_; }
  uint64_t length() const { return length_; }
  uint64_t limited_length() const { return limited_length_; }
  bool is_jkg() const { return is_jkg_; }

 private:
  std::array<tamsu::LabelMatcherList, 4> label_lists_;
  std::optional<tamsu::BexoPosKeyDetail> detail_;
  uint64_t start_ = 0;
  uint64_t length_ = 0;
  uint64_t limited_length_ = 0;
  bool is_jkg_ = false;
};

}  // namespace kirto_core
