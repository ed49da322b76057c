// Label matchers: a label order plus the bracket forms, widths and letter case that a caller
// accepts; a list tries its matchers in order and records where the last label stood.
// Matching writes the orders' state: one owner, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "legal/tamsu/label_order.hpp"

namespace tamsu {

class LabelMatcher {
 public:
  // No restriction.
  explicit LabelMatcher(std::unique_ptr<LabelOrder> order);
  // Widths absent or empty: any width; brackets empty: any bracket. case_filter: 0 refuses
  // upper case, 1 refuses lower case, 2 and 3 accept both.
  static LabelMatcher with_bracket_sets(std::unique_ptr<LabelOrder> order,
                                        const std::optional<std::vector<uint8_t>>& widths,
                                        const std::vector<LabelBracket>& brackets,
                                        uint8_t case_filter);
  // One width (3: any) and one bracket.
  static LabelMatcher with_brackets(std::unique_ptr<LabelOrder> order, uint8_t width,
                                    LabelBracket bracket, uint8_t case_filter);

  // Length in chars of an accepted label at char `index`, or -1.
  int64_t match_at(std::u32string_view text, uint64_t index);
  LabelOrder& order() { return *order_; }

 private:
  std::unique_ptr<LabelOrder> order_;
  std::set<LabelBracket> brackets_;
  std::set<uint8_t> widths_;
  uint8_t case_filter_ = 2;
};

class LabelMatcherList {
 public:
  // The order of the first matcher that accepts a label at `index`, or null; records start and
  // length (-1 and 0 when none). An empty list leaves them as they were.
  LabelOrder* match_at(std::u32string_view text, uint64_t index);
  // Keeps the given matchers up to the first absent one.
  void assign(std::vector<std::optional<LabelMatcher>> matchers);
  void clear() { matchers_.clear(); }
  bool empty() const { return matchers_.empty(); }

  int32_t start() const { return start_; }
  int32_t length() const { return length_; }

 private:
  std::vector<LabelMatcher> matchers_;
  int32_t start_ = -1;
  int32_t length_ = 0;
};

}  // namespace tamsu
