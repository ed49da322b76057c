// The item-subdivision label matchers installed into position parsers: イ, (1), (i) for
// vertical writing and ア, (ア), a, (a) for horizontal writing. Works with any parser that has
// set_label_matchers_1 to _4.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "legal/tamsu/label_matcher.hpp"
#include "legal/tamsu/label_order.hpp"
#include "legal/tamsu/tiru_order.hpp"

namespace kirto_core::label_sets {

using Matchers = std::vector<std::optional<tamsu::LabelMatcher>>;

// A label without brackets, both letter cases unless `case_filter` says otherwise.
template <class Order>
tamsu::LabelMatcher bare(uint8_t case_filter = 3) {
  return tamsu::LabelMatcher::with_brackets(std::make_unique<Order>(), 3, tamsu::LabelBracket::Bare,
                                            case_filter);
}
// A label in half-width or full-width parentheses.
template <class Order>
tamsu::LabelMatcher bracketed() {
  return tamsu::LabelMatcher::with_bracket_sets(
      std::make_unique<Order>(), std::nullopt,
      {tamsu::LabelBracket::Paren, tamsu::LabelBracket::ZenkakuParen}, 3);
}
// No restriction: the private-use orders carry their brackets in the character.
template <class Order>
tamsu::LabelMatcher any() {
  return tamsu::LabelMatcher(std::make_unique<Order>());
}

template <class... M>
Matchers list(M&&... m) {
  Matchers out;
  (out.emplace_back(std::forward<M>(m)), ...);
  return out;
}

template <class Parser>
void install_vertical(Parser& p) {
  p.set_label_matchers_1(list(bare<tamsu::BexoOrderIrohaKata>()));
  p.set_label_matchers_2(
      list(any<tamsu::YovaTiruOrderKakkoNumber>(), bracketed<tamsu::YovaTiruOrderNumber>()));
  p.set_label_matchers_3(
      list(any<tamsu::YovaTiruOrderKakkoRoman>(), bracketed<tamsu::BexoOrderRoman>()));
}

template <class Parser>
void install_horizontal(Parser& p) {
  p.set_label_matchers_1(list(bare<tamsu::BexoOrderGojuonKata>()));
  p.set_label_matchers_2(
      list(any<tamsu::YovaTiruOrderKakkoGojuonKata>(), bracketed<tamsu::BexoOrderGojuonKata>()));
  p.set_label_matchers_3(list(bare<tamsu::BexoOrderAlphabet>(0)));
  p.set_label_matchers_4(
      list(any<tamsu::YovaTiruOrderKakkoAlphabet>(), bracketed<tamsu::BexoOrderAlphabet>()));
}

}  // namespace kirto_core::label_sets
