/*
 * Filters what a label order reads: the order parses first, then the matcher may refuse the label
 * by bracket, width or letter case. A list asks its matchers in turn and stops at the first hit,
 * so their sequence sets the priority. The value of the label is then read from the returned
 * order.
 */
#include "legal/tamsu/label_matcher.hpp"

namespace tamsu {

LabelMatcher::LabelMatcher(std::unique_ptr<LabelOrder> order) : order_(std::move(order)) {}

LabelMatcher LabelMatcher::with_bracket_sets(std::unique_ptr<LabelOrder> order,
                                             const std::optional<std::vector<uint8_t>>& widths,
                                             const std::vector<LabelBracket>& brackets,
                                             uint8_t case_filter) {
  LabelMatcher m(std::move(order));
  if (widths) m.widths_.insert(widths->begin(), widths->end());
  m.brackets_.insert(brackets.begin(), brackets.end());
  m.case_filter_ = case_filter;
  return m;
}

LabelMatcher LabelMatcher::with_brackets(std::unique_ptr<LabelOrder> order, uint8_t width,
                                         LabelBracket bracket, uint8_t case_filter) {
  LabelMatcher m(std::move(order));
  if (width != 3) m.widths_.insert(width);
  m.brackets_.insert(bracket);
  m.case_filter_ = case_filter;
  return m;
}

int64_t LabelMatcher::match_at(std::u32string_view text, uint64_t index) {
  // Parsing writes the order's state before the filters run, so after a refusal it may still hold
  // the refused label.
  const uint64_t n = order_->parse_at(text, index);
  if (n == 0) return -1;
  // A filter applies just to orders that have the property; one without brackets passes whatever
  // the set holds.
  if (order_->has_bracket() && !brackets_.empty() && !brackets_.contains(order_->bracket())) {
    return -1;
  }
  if (order_->has_width() && !widths_.empty() && !widths_.contains(order_->width())) return -1;
  if (order_->has_case() && case_filter_ < 2 &&
      order_->letter_case() == (case_filter_ == 1 ? 1 : 0)) {
    return -1;
  }
  return static_cast<int64_t>(n);
}

LabelOrder* LabelMatcherList::match_at(std::u32string_view text, uint64_t index) {
  if (matchers_.empty()) return nullptr;
  start_ = -1;
  length_ = 0;
  if (index >= text.size()) return nullptr;
  for (LabelMatcher& m : matchers_) {
    const int64_t n = m.match_at(text, index);
    if (n >= 1) {
      start_ = static_cast<int32_t>(index);
      length_ = static_cast<int32_t>(n);
      // The pointer is borrowed: the matcher owns the order, so assign or clear ends its life, and
      // a later match may change its value.
      return &m.order();
    }
  }
  return nullptr;
}

void LabelMatcherList::assign(std::vector<std::optional<LabelMatcher>> matchers) {
  matchers_.clear();
  for (auto& m : matchers) {
    if (!m) break;
    matchers_.push_back(std::move(*m));
  }
}

}  // namespace tamsu
