// Whether the words right after a numbered provision at the start of a paragraph (第十九条,
// 第三条の二, 第二編) go on with a sentence: then the paragraph begins with a reference, not with a
// heading, which is followed by a caption, white space, the clause's text or the end of the
// paragraph.
#pragma once

#include <string_view>

#include "base/kanji_numeral.hpp"
#include "base/utf.hpp"

namespace base {

namespace article_heading_detail {

inline bool is_numeral(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || kanji_digit_value(c) > 0 ||
         kanji_unit_value(c) > 0;
}

// Past a deeper level written after the provision (第三項, 第一章) that starts at i, with its unit.
inline bool skip_level(std::string_view rest, size_t& i, char32_t& unit) {
  constexpr std::string_view kDai = "第";
  if (rest.substr(i).substr(0, kDai.size()) != kDai) return false;
  size_t j = i + kDai.size();
  size_t digits = 0;
  while (j < rest.size()) {
    size_t next = j;
    if (!is_numeral(utf::next(rest, next))) break;
    j = next;
    ++digits;
  }
  if (digits == 0 || j >= rest.size()) return false;
  unit = utf::next(rest, j);
  if (std::u32string_view(U"条項号編章節款目").find(unit) == std::u32string_view::npos)
    return false;
  i = j;
  return true;
}

// Past the bracket that opens at i and its nested brackets; false when it does not close.
inline bool skip_bracket(std::string_view rest, size_t& i) {
  int depth = 0;
  for (size_t j = i; j < rest.size();) {
    const char32_t c = utf::next(rest, j);
    if (c == U'（' || c == U'(') {
      ++depth;
    } else if ((c == U'）' || c == U')') && --depth == 0) {
      i = j;
      return true;
    }
    if (depth == 0) return false;
  }
  return false;
}

}  // namespace article_heading_detail

inline bool continues_sentence_after_article(std::string_view rest) {
  using namespace article_heading_detail;
  // Deeper levels and brackets may stand first: 第二編第一章（…）の規定は, 第6条（禁止事項）第3項.
  // A paragraph or item named after the provision makes a reference of it (第十五条第三項).
  size_t i = 0;
  for (int step = 0; step < 8; ++step) {
    char32_t unit = 0;
    if (skip_level(rest, i, unit)) {
      if (unit == U'項' || unit == U'号') return true;
      continue;
    }
    if (i < rest.size() && (rest.substr(i).starts_with("（") || rest[i] == '(')) {
      if (!skip_bracket(rest, i)) return false;
      continue;
    }
    break;
  }
  const std::string_view after = rest.substr(i);
  // The words that continue a sentence after a provision's number; 各号 and 各項 name its items
  // and paragraphs.
  for (const std::string_view word : {"の", "に", "を", "は", "及び", "若しくは", "又は", "並びに",
                                      "から", "まで", "、", "，", ",", "各号", "各項"}) {
    if (after.starts_with(word)) return true;
  }
  return false;
}

}  // namespace base
