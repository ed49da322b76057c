/*
 * Finds the first position in a law text and turns it into a key detail with a char span. parse()
 * clears the old result, collects the numerals and hands both to a PositionWalk, which notes the
 * numeral covering each char and scans for a unit char such as 条 or 章. From there unit() looks
 * back for the numeral and forward for branches, lower units and labels, calling itself for the
 * next unit and filling jkg_ or hss_ on the way. Only finish() copies a result into the parser, so
 * a failed parse leaves it cleared.
 */
#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"

#include "legal/tamsu/bexo_jpn_number_matcher.hpp"
#include "legal/tamsu/bexo_str_util.hpp"
#include "legal/tamsu/chars.hpp"

namespace tamsu {

// One parse: the text's chars, which numeral covers each char, and the records being filled.
class PositionWalk {
 public:
  // cover_ is sized from t_, so t_ must stay declared before it. The numerals are held by
  // reference and must outlive the walk.
  PositionWalk(BexoPosJkgHssParser& parser, std::string_view text,
               const std::vector<JpnNumber>& numbers)
      : parser_(parser), t_(text), numbers_(numbers), cover_(t_.size(), -1) {
    for (size_t k = 0; k < numbers.size(); ++k) {
      // Numeral positions count chars, the same unit as the indexes of t_, so no byte conversion
      // is needed here.
      for (uint64_t i = numbers[k].char_index; i < numbers[k].char_index + numbers[k].char_len;
           ++i) {
        cover_[i] = static_cast<int>(k);
      }
    }
  }

  bool run();

 private:
  // Half-open range of char indexes: end is one past the last char.
  struct Span {
    size_t start, end;
  };
  // Levels that were not matched keep the ordinal 0.
  struct Subdivisions {
    Span span;
    uint64_t ordinals[4] = {};
  };

  size_t skip(size_t i) const { return t_.skip_spacing(i); }
  // Each char of a numeral leads to the whole numeral, so callers may arrive from its left or
  // right end. An index past the end gives null.
  const JpnNumber* numeral_at(size_t i) const {
    return i < t_.size() && cover_[i] >= 0 ? &numbers_[cover_[i]] : nullptr;
  }

  std::optional<Subdivisions> subdivisions(size_t c);
  std::optional<Span> unit(size_t u, char32_t unit_char);
  // The oya and eda fields of a unit, its maximum number of branches and its follow-ups.
  bool fields(char32_t unit_char, uint64_t*& oya, uint64_t* (&eda)[3], int& max_branches,
              std::u32string_view& follow_ups, bool& then_subdivisions);
  void finish(Span span, bool is_jkg);

  BexoPosJkgHssParser& parser_;
  const Chars t_;
  const std::vector<JpnNumber>& numbers_;
  std::vector<int> cover_;
  BexoPosKeyDetailJkgEx jkg_;
  BexoPosKeyDetailHss hss_;
};

// Maps a unit char to the fields it fills. The follow-ups list only lower units of the same
// family, from high to low, which keeps the recursion in unit() finite and stops a position from
// mixing jkg_ and hss_. Entries of eda beyond max_branches stay null and must not be written.
bool PositionWalk::fields(char32_t unit_char, uint64_t*& oya, uint64_t* (&eda)[3],
                          int& max_branches, std::u32string_view& follow_ups,
                          bool& then_subdivisions) {
  BexoPosKeyDetailJkg& j = jkg_.jkg;
  then_subdivisions = false;
  switch (unit_char) {
    case U'条':
      oya = &j.jou_oya, eda[0] = &j.jou_eda1, eda[1] = &j.jou_eda2, eda[2] = &j.jou_eda3;
      max_branches = 3, follow_ups = U"項号", then_subdivisions = true;
      return true;
    case U'項':
      oya = &j.kou_oya, eda[0] = &j.kou_eda, max_branches = 1;
      follow_ups = U"号", then_subdivisions = true;
      return true;
    case U'号':
      oya = &j.gou_oya, eda[0] = &j.gou_eda1, eda[1] = &j.gou_eda2, max_branches = 2;
      follow_ups = U"", then_subdivisions = true;
      return true;
    case U'編':
      oya = &hss_.hen_oya, eda[0] = &hss_.hen_eda1, eda[1] = &hss_.hen_eda2, max_branches = 2;
      follow_ups = U"章節款目";
      return true;
    case U'章':
      oya = &hss_.syou_oya, eda[0] = &hss_.syou_eda1, eda[1] = &hss_.syou_eda2;
      max_branches = 2, follow_ups = U"節款目";
      return true;
    case U'節':
      oya = &hss_.setsu_oya, eda[0] = &hss_.setsu_eda1, eda[1] = &hss_.setsu_eda2;
      max_branches = 2, follow_ups = U"款目";
      return true;
    case U'款':
      oya = &hss_.kan_oya, eda[0] = &hss_.kan_eda, max_branches = 1, follow_ups = U"目";
      return true;
    case U'目':
      oya = &hss_.moku_oya, eda[0] = &hss_.moku_eda, max_branches = 1, follow_ups = U"";
      return true;
    default:
      return false;
  }
}

// Matches labels from char c on, with spacing allowed before each. The first level is required; a
// deeper one is tried only directly after its parent matched.
std::optional<PositionWalk::Subdivisions> PositionWalk::subdivisions(size_t c) {
  const size_t i = skip(c);
  if (i >= t_.size()) return std::nullopt;
  LabelOrder* order = parser_.label_lists_[0].match_at(t_.cps, i);
  if (order == nullptr) return std::nullopt;
  Subdivisions s;
  s.span = {i, i + static_cast<size_t>(parser_.label_lists_[0].length())};
  s.ordinals[0] = order->value();
  for (size_t level = 1; level < 4; ++level) {
    LabelMatcherList& list = parser_.label_lists_[level];
    // A level without matchers ends the chain, even if a deeper level has some.
    if (list.empty()) break;
    const size_t j = skip(s.span.end);
    order = list.match_at(t_.cps, j);
    if (order == nullptr) break;
    s.ordinals[level] = order->value();
    s.span.end = j + static_cast<size_t>(list.length());
  }
  return s;
}

// Reads the position whose unit char is at index u. For 第三条の二第一項 and u = 2 it stores 3, then の二 as
// branch 2 and moves the end to 5; the numeral at 6 is followed by 項 at 7, so the nested call
// extends the end to 8.
std::optional<PositionWalk::Span> PositionWalk::unit(size_t u, char32_t unit_char) {
  uint64_t* oya = nullptr;
  uint64_t* eda[3] = {};
  int max_branches = 0;
  std::u32string_view follow_ups;
  bool then_subdivisions = false;
  if (!fields(unit_char, oya, eda, max_branches, follow_ups, then_subdivisions)) {
    return std::nullopt;
  }
  size_t j = u;
  while (j > 0 && bexo_str_util::is_space_code_point(t_.cps[j - 1])) --j;
  const JpnNumber* number = j > 0 ? numeral_at(j - 1) : nullptr;
  if (number == nullptr) return std::nullopt;
  *oya = number->value;
  // A 第 before the numeral, with or without spacing between, belongs to the span; otherwise the
  // span starts at the numeral itself.
  size_t k = number->char_index;
  while (k > 0 && bexo_str_util::is_space_code_point(t_.cps[k - 1])) --k;
  Span span{k > 0 && t_.cps[k - 1] == U'第' ? k - 1 : static_cast<size_t>(number->char_index),
            u + 1};

  // The end moves only once a numeral follows the marker. In 第三条の規定 the の is therefore left
  // outside the span.
  for (int b = 0; b < max_branches; ++b) {
    const size_t p = skip(span.end);
    if (p >= t_.size() || numeral_at(p) != nullptr) break;
    const char32_t marker = t_.cps[p];
    if (marker != U'の' && marker != U'ノ' && marker != U'ﾉ') break;
    const JpnNumber* branch = numeral_at(skip(p + 1));
    if (branch == nullptr) break;
    *eda[b] = branch->value;
    span.end = branch->char_index + branch->char_len;
  }

  // Levels may be skipped, as in 第三条第二号. The first follow-up that fits ends the loop, because the
  // nested call reads its own branches, lower units and labels.
  for (char32_t next : follow_ups) {
    size_t p = skip(span.end);
    if (p < t_.size() && t_.cps[p] == U'第') p = skip(p + 1);
    const JpnNumber* n = numeral_at(p);
    if (n == nullptr) continue;
    const size_t a = skip(n->char_index + n->char_len);
    if (a >= t_.size() || t_.cps[a] != next) continue;
    if (auto sub = unit(a, next)) span.end = sub->end;
    return span;
  }
  // Reached only when no lower unit followed, so the labels attach to the last unit read.
  if (then_subdivisions) {
    if (auto s = subdivisions(span.end)) {
      jkg_.gou_saibun1 = s->ordinals[0], jkg_.gou_saibun2 = s->ordinals[1];
      jkg_.gou_saibun3 = s->ordinals[2], jkg_.gou_saibun4 = s->ordinals[3];
      span.end = s->span.end;
    }
  }
  return span;
}

void PositionWalk::finish(Span span, bool is_jkg) {
  parser_.start_ = span.start;
  parser_.length_ = span.end - span.start;
  parser_.is_jkg_ = is_jkg;
  if (is_jkg) {
    parser_.detail_ = jkg_;
  } else {
    parser_.detail_ = hss_;
  }
}

// Scans for a label and a unit char at once. The first label is only remembered, since a unit
// found later may still overlap it and win.
bool PositionWalk::run() {
  std::optional<Subdivisions> found;
  // Every index of a spacing run tries the label after the run: try it once.
  size_t tried_up_to = 0;
  for (size_t k = 0; k < t_.size(); ++k) {
    if (!found && !parser_.label_lists_[0].empty() && k >= tried_up_to) {
      found = subdivisions(k);
      tried_up_to = skip(k) + 1;
    }
    const char32_t c = t_.cps[k];
    const bool article = c == U'条' || c == U'項' || c == U'号';
    const bool part = c == U'編' || c == U'章' || c == U'節' || c == U'款' || c == U'目';
    if (!article && !part) continue;
    jkg_ = {};
    hss_ = {};
    const auto span = unit(k, c);
    // The first unit char decides: when no numeral stands before it, the scan ends and only a
    // label found earlier can be the result.
    if (!span) break;
    // A label that ends before the unit starts comes first in the text and wins. If a label
    // matcher accepts 三, then in 第三条 it covers 1 to 2 while the unit starts at 0, so the unit
    // wins.
    if (found && span->start >= found->span.end) break;
    finish(*span, article);
    return true;
  }
  if (!found) return false;
  // A unit that was tried and dropped may have left numbers in the record.
  jkg_ = {};
  jkg_.gou_saibun1 = found->ordinals[0], jkg_.gou_saibun2 = found->ordinals[1];
  jkg_.gou_saibun3 = found->ordinals[2], jkg_.gou_saibun4 = found->ordinals[3];
  finish(found->span, true);
  return true;
}

void BexoPosJkgHssParser::set_level(size_t level, std::vector<std::optional<LabelMatcher>> m) {
  if (m.empty()) {
    label_lists_[level].clear();
  } else {
    label_lists_[level].assign(std::move(m));
  }
}

void BexoPosJkgHssParser::set_label_matchers_1(std::vector<std::optional<LabelMatcher>> m) {
  set_level(0, std::move(m));
}
void BexoPosJkgHssParser::set_label_matchers_2(std::vector<std::optional<LabelMatcher>> m) {
  set_level(1, std::move(m));
}
void BexoPosJkgHssParser::set_label_matchers_3(std::vector<std::optional<LabelMatcher>> m) {
  set_level(2, std::move(m));
}
void BexoPosJkgHssParser::set_label_matchers_4(std::vector<std::optional<LabelMatcher>> m) {
  set_level(3, std::move(m));
}

// The result is cleared before the early returns, so false goes with an empty detail and a zero
// span.
bool BexoPosJkgHssParser::parse(std::string_view text) {
  start_ = 0;
  length_ = 0;
  is_jkg_ = false;
  detail_ = poskey_detail::None{};
  if (text.empty()) return false;
  const auto numbers = bexo_jpn_number_matcher::find_numbers(text, false);
  // A text with labels but no numeral at all ends here, before labels are looked at.
  if (!numbers) return false;
  PositionWalk walk(*this, text, *numbers);
  return walk.run();
}

}  // namespace tamsu
