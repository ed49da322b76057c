/*
 * Finds the first level keyword in a text and reads outward from it: back to its numeral and an
 * optional 第, forward over branch numbers and lower levels. parse decodes the text and locates its
 * numerals once, then hands both to a Walk, which fills the number fields and returns positions
 * that parse turns into start and lengths. Positions are character indices, not bytes. The label
 * lists outlive a parse and are used for the subdivisions of items.
 */
#include "legal/kirto_core/pos_jkg_hss_parser.hpp"

#include <string>

#include "base/log.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"

namespace kirto_core {

namespace {

constexpr std::string_view kLogTarget = "kirto_core::poskey::pos_jkg_hss_parser";

bool is_space(char32_t c) { return c == U' ' || c == U'\n' || c == U'\r' || c == U'\u3000'; }

// One level keyword: its level value on its scale, branch limit and the fields it fills.
struct Level {
  char32_t keyword;
  bool jkg;
  // Compared with the requested depth; articles and headings each count from 0. Item subdivisions
  // continue the article scale at 3 to 6.
  uint8_t value;
  // Must stay below the number of pointers fields_of returns for the keyword, since read_level
  // indexes them with it.
  int branches;
};

constexpr Level kLevels[] = {
    {U'条', true, 0, 3},  {U'項', true, 1, 1},  {U'号', true, 2, 2},  {U'編', false, 0, 2},
    {U'章', false, 1, 2}, {U'節', false, 2, 2}, {U'款', false, 3, 1}, {U'目', false, 4, 1},
};

const Level* level_of(char32_t c) {
  for (const auto& l : kLevels) {
    if (l.keyword == c) return &l;
  }
  return nullptr;
}

// The levels that may follow a keyword, in the order they are tried.
std::u32string_view lower_levels(char32_t keyword) {
  // 条 lists 号 after 項 because an item can follow an article directly, as in 第三条第四号.
  switch (keyword) {
    case U'条':
      return U"項号";
    case U'項':
      return U"号";
    case U'編':
      return U"章節款目";
    case U'章':
      return U"節款目";
    case U'節':
      return U"款目";
    case U'款':
      return U"目";
    default:
      return U"";
  }
}

// Half-open character range; limited_end closes the part that lies within the requested depth.
struct LevelMatch {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t limited_end = 0;
};

class Walk {
 public:
  Walk(std::string_view text, std::u32string chars, std::vector<tamsu::JpnNumber> numbers,
       std::array<tamsu::LabelMatcherList, 4>& lists)
      : text_(text), chars_(std::move(chars)), numbers_(std::move(numbers)), lists_(lists) {}

  // Reads the level whose keyword stands at k and recurses into the lower ones. For 第三条の二第一項 at
  // depth 0, 条 stores 3 and branch 2 and ends at 5; 項 is read too, moving end to 8, but its number
  // is not stored and limited_end stays 5.
  std::optional<LevelMatch> read_level(const Level& level, uint64_t k, uint8_t depth) {
    if (k == 0) return std::nullopt;
    const tamsu::JpnNumber* number = lookup(k - 1);
    if (number == nullptr) return std::nullopt;
    LevelMatch m;
    m.start = number->char_index;
    if (m.start > 0) {
      if (auto dai = dai_before(m.start - 1)) m.start = *dai;
    }
    bool within = depth >= level.value;
    std::vector<uint64_t*> fields = fields_of(level.keyword);
    if (within) *fields[0] = number->value;
    m.end = k + 1;
    uint64_t p = k + 1;
    for (int b = 0; b < level.branches; ++b) {
      auto value = branch_at(p);
      if (!value) break;
      if (within) *fields[1 + b] = value->first;
      p = value->second;
      m.end = p;
    }
    // A level below the depth contributes nothing to the limited length, though its branches are
    // still walked so that end covers them.
    m.limited_end = within ? m.end : m.start;
    if (level.keyword == U'号') {
      read_subdivisions(m, depth);
      return m;
    }
    for (char32_t lower : lower_levels(level.keyword)) {
      auto at = next_level(m.end, lower);
      if (!at) continue;
      const Level& sub = *level_of(lower);
      auto inner = read_level(sub, *at, depth);
      if (inner) {
        m.end = inner->end;
        // A level outside the depth reports its own start as limited_end; taking that over would
        // add the spaces before it to the limited part.
        if (depth >= sub.value) m.limited_end = inner->limited_end;
      }
      // One lower level is enough here, because the recursive call has already read whatever
      // follows it.
      break;
    }
    return m;
  }

  tamsu::BexoPosKeyDetailJkgEx jkg;
  tamsu::BexoPosKeyDetailHss hss;

 private:
  bool valid(uint64_t k) const { return k < chars_.size(); }
  bool last(uint64_t k) const { return k + 1 == chars_.size(); }

  const tamsu::JpnNumber* covering(uint64_t k) const {
    for (const auto& n : numbers_) {
      // Relies on the numerals being in ascending order of position.
      if (n.char_index > k) break;
      if (k < n.char_index + n.char_len) return &n;
    }
    return nullptr;
  }

  // Steps back over spaces, so a gap between numeral and keyword is accepted; any other character
  // ends the search. The byte offsets serve the debug log only.
  const tamsu::JpnNumber* lookup(uint64_t k) {
    if (numbers_.empty() || !valid(k)) return nullptr;
    bool log = base::log::enabled(base::log::Level::Debug, kLogTarget);
    std::vector<uint64_t> offsets;
    if (log) {
      offsets = char_byte_offsets(text_);
      std::string lengths = "[";
      for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (i > 0) lengths += ", ";
        lengths += std::to_string(offsets[i + 1] - offsets[i]);
      }
      base::log::debug(kLogTarget, lengths + "]");
    }
    uint64_t from = k;
    while (true) {
      if (const auto* n = covering(k)) return n;
      if (log) {
        base::log::debug(kLogTarget, std::to_string(from) + ", " + std::to_string(k) + ", " +
                                         std::to_string(offsets[k]) + ", " +
                                         std::to_string(offsets[k + 1] - offsets[k]));
      }
      if (is_space(chars_[k]) && k > 0) {
        --k;
      } else {
        return nullptr;
      }
    }
  }

  std::optional<uint64_t> dai_before(uint64_t k) const {
    if (!valid(k)) return std::nullopt;
    while (true) {
      // Another numeral in between ends the search, so its 第 is not claimed for this one.
      if (covering(k)) return std::nullopt;
      if (chars_[k] == U'第') return k;
      if (is_space(chars_[k]) && k > 0) {
        --k;
      } else {
        return std::nullopt;
      }
    }
  }

  std::optional<uint64_t> word_at(uint64_t p, std::u32string_view words) const {
    if (!valid(p)) return std::nullopt;
    while (true) {
      if (covering(p)) return std::nullopt;
      if (words.find(chars_[p]) != std::u32string_view::npos) return p;
      if (is_space(chars_[p]) && !last(p)) {
        ++p;
      } else {
        return std::nullopt;
      }
    }
  }

  // Returns the index of the keyword if a numeral, with at most one 第 before it, comes next and
  // the keyword follows it. Spaces may stand between the parts; a different keyword gives none,
  // and the caller tries its next level.
  std::optional<uint64_t> next_level(uint64_t p, char32_t keyword) const {
    if (!valid(p)) return std::nullopt;
    bool dai_skipped = false;
    while (true) {
      if (const auto* n = covering(p)) {
        return word_at(n->char_index + n->char_len, std::u32string_view(&keyword, 1));
      }
      if (chars_[p] == U'第' && !dai_skipped && !last(p)) {
        dai_skipped = true;
        ++p;
      } else if (is_space(chars_[p]) && !last(p)) {
        ++p;
      } else {
        return std::nullopt;
      }
    }
  }

  // One branch number (の二) from p: its value and the index after it.
  std::optional<std::pair<uint64_t, uint64_t>> branch_at(uint64_t p) const {
    if (numbers_.empty()) return std::nullopt;
    auto marker = word_at(p, U"のノﾉ");
    if (!marker) return std::nullopt;
    uint64_t q = *marker + 1;
    // The marker counts only with a numeral after it: in 第三条の規定 the expression ends at 条.
    while (valid(q)) {
      if (const auto* n = covering(q)) return std::pair{n->value, n->char_index + n->char_len};
      if (!is_space(chars_[q])) return std::nullopt;
      ++q;
    }
    return std::nullopt;
  }

  // Subdivisions have no keyword, so labels are matched directly at the end of the item, level by
  // level. The first level without labels or without a match stops the reading, so a deeper one is
  // never read alone. With イ as a level 1 label, 第四号イ at depth 2 has end 4 and limited_end 3, and
  // the subdivision field stays 0.
  void read_subdivisions(LevelMatch& m, uint8_t depth) {
    uint64_t* fields[] = {&jkg.gou_saibun1, &jkg.gou_saibun2, &jkg.gou_saibun3, &jkg.gou_saibun4};
    for (size_t j = 0; j < 4; ++j) {
      if (lists_[j].empty()) return;
      uint64_t q = m.end;
      while (valid(q) && is_space(chars_[q])) ++q;
      if (!valid(q)) return;
      tamsu::LabelOrder* order = lists_[j].match_at(chars_, q);
      if (order == nullptr) return;
      bool within = depth >= j + 3;
      if (within) *fields[j] = order->value();
      m.end = q + static_cast<uint64_t>(lists_[j].length());
      if (within) m.limited_end = m.end;
    }
  }

  // Main number first, then the branches in order; read_level depends on this layout. The pointers
  // lead into this object's own jkg and hss.
  std::vector<uint64_t*> fields_of(char32_t keyword) {
    switch (keyword) {
      case U'条':
        return {&jkg.jkg.jou_oya, &jkg.jkg.jou_eda1, &jkg.jkg.jou_eda2, &jkg.jkg.jou_eda3};
      case U'項':
        return {&jkg.jkg.kou_oya, &jkg.jkg.kou_eda};
      case U'号':
        return {&jkg.jkg.gou_oya, &jkg.jkg.gou_eda1, &jkg.jkg.gou_eda2};
      case U'編':
        return {&hss.hen_oya, &hss.hen_eda1, &hss.hen_eda2};
      case U'章':
        return {&hss.syou_oya, &hss.syou_eda1, &hss.syou_eda2};
      case U'節':
        return {&hss.setsu_oya, &hss.setsu_eda1, &hss.setsu_eda2};
      case U'款':
        return {&hss.kan_oya, &hss.kan_eda};
      default:
        return {&hss.moku_oya, &hss.moku_eda};
    }
  }

  std::string_view text_;
  std::u32string chars_;
  std::vector<tamsu::JpnNumber> numbers_;
  std::array<tamsu::LabelMatcherList, 4>& lists_;
};

}  // namespace

// parse clears only its results, so labels set here serve later texts until they are replaced or
// reset() drops them.
void PosJkgHssParser::set_label_matchers_1(std::vector<std::optional<tamsu::LabelMatcher>> m) {
  label_lists_[0].assign(std::move(m));
}
void PosJkgHssParser::set_label_matchers_2(std::vector<std::optional<tamsu::LabelMatcher>> m) {
  label_lists_[1].assign(std::move(m));
}
void PosJkgHssParser::set_label_matchers_3(std::vector<std::optional<tamsu::LabelMatcher>> m) {
  label_lists_[2].assign(std::move(m));
}
void PosJkgHssParser::set_label_matchers_4(std::vector<std::optional<tamsu::LabelMatcher>> m) {
  label_lists_[3].assign(std::move(m));
}

bool PosJkgHssParser::parse(std::string_view text, JkgLevel jkg_depth, HssLevel hss_depth) {
  // Cleared before the early returns, so a failed parse leaves no results of the previous text.
  detail_.reset();
  start_ = length_ = limited_length_ = 0;
  is_jkg_ = false;
  std::u32string chars = decode_chars(text);
  if (chars.empty()) return false;
  auto numbers = tamsu::bexo_jpn_number_matcher::find_numbers(text, false);
  if (!numbers) return false;
  const Level* level = nullptr;
  uint64_t k = 0;
  // The first keyword character settles whether articles or headings are read, and it is the only
  // one tried as the outermost level.
  for (; k < chars.size(); ++k) {
    level = level_of(chars[k]);
    if (level != nullptr) break;
  }
  if (level == nullptr) return false;
  // Has to follow the keyword search, as chars is moved away here. level points into the static
  // table and k is an index, so both stay usable.
  Walk walk(text, std::move(chars), std::move(*numbers), label_lists_);
  // The enum values are used directly on the scale of kLevels, so the two have to agree.
  uint8_t depth = level->jkg ? static_cast<uint8_t>(jkg_depth) : static_cast<uint8_t>(hss_depth);
  auto m = walk.read_level(*level, k, depth);
  if (!m) return false;
  start_ = m->start;
  length_ = m->end - m->start;
  // An expression that begins at 節 or 款 counts in full whatever the depth, though numbers beyond
  // the depth are still left out of the detail.
  limited_length_ =
      level->keyword == U'節' || level->keyword == U'款' ? length_ : m->limited_end - m->start;
  is_jkg_ = level->jkg;
  if (is_jkg_) {
    detail_ = tamsu::BexoPosKeyDetail{walk.jkg};
  } else {
    detail_ = tamsu::BexoPosKeyDetail{walk.hss};
  }
  return true;
}

}  // namespace kirto_core
