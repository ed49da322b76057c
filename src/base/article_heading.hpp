// Whether the words right after an article number (第十九条, 第三条の二) go on with a sentence:
// then the paragraph begins with a reference, not with an article heading, which is followed by
// a caption, white space or the end of the paragraph.
#pragma once

#include <string_view>

#include "base/kanji_numeral.hpp"
#include "base/utf.hpp"

namespace base {

inline bool continues_sentence_after_article(std::string_view rest) {
  for (const std::string_view word :
       {"の", "に", "を", "は", "及び", "若しくは", "又は", "から", "まで", "、", "，", ","}) {
    if (rest.starts_with(word)) return true;
  }
  // A deeper level (第十五条第三項) names a paragraph of the article.
  constexpr std::string_view kDai = "第";
  if (!rest.starts_with(kDai) || rest.size() == kDai.size()) return false;
  size_t i = kDai.size();
  const char32_t c = utf::next(rest, i);
  return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || kanji_digit_value(c) > 0 ||
         kanji_unit_value(c) > 0;
}

}  // namespace base
