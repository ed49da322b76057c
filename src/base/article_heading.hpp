// Whether a paragraph that opens with a numbered provision (第十九条, 第三条の二, 第二編) is
// headed by it or goes on with a sentence: then it begins with a reference, not with a heading,
// which is followed by a caption, white space, the clause's text or the end of the paragraph.
// The one rule of every reader of headings.
#pragma once

#include <span>
#include <string_view>

#include "base/kanji_numeral.hpp"
#include "base/utf.hpp"

namespace base {

// A blank inside a reference or after a heading's number: space, tab, U+00A0 or U+3000.
inline bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000; }

namespace article_heading_detail {

inline bool is_numeral(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || is_kanji_numeral(c);
}

// The units of provisions and of their parts.
inline constexpr std::u32string_view kUnits = U"条項号文編章節款目";

// What goes on with a sentence after a provision and its asides: particles and signs.
inline constexpr std::string_view kRunOn[] = {"の", "に", "を", "は", "、", "，", ","};
// What goes on with it right after the number (第五条が, 第五条等, 第五条中「…」を,
// 第五条中…の改正規定); after a caption these begin the clause's text (第10条（中途解約）中途解約
// の場合, 第3条（通知）もっとも).
inline constexpr std::string_view kRunOnAfterNumber[] = {"が", "で",   "と", "も",
                                                         "へ", "より", "中", "等"};
// The joins of a list or a range of provisions, in kanji and in kana; 各号 and 各項 name a
// provision's items and paragraphs.
inline constexpr std::string_view kJoins[] = {
    "及び", "若しくは", "又は",   "並びに", "および", "もしくは", "または", "ならびに",
    "から", "まで",     "ないし", "乃至",   "・第",   "各号",     "各項"};
// A part of the provision's text: 第十一条本文, 第五条ただし書, 第九条前段. Written after a blank
// they are the clause's text (第 3 条 本文).
inline constexpr std::string_view kParts[] = {"本文", "ただし書", "但書", "但し書", "前段", "後段"};
// Particles that begin no word of a caption or a clause's text before a kanji or a sign, and
// phrases of them.
inline constexpr std::string_view kParticles[] = {"の", "に", "を", "は", "が", "で", "と", "も"};
inline constexpr std::string_view kSpacedRunOn[] = {"にかかわらず", "によ", "につ", "にお",
                                                    "をもって"};

inline bool starts_with_any(std::string_view s, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (s.starts_with(word)) return true;
  }
  return false;
}

inline bool is_kana(char32_t c) {
  return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC ||
         (c >= 0xFF66 && c <= 0xFF9D);
}

// The bytes of the blanks that open `s`.
inline size_t blank_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!is_blank(utf::next(s, next))) break;
    i = next;
  }
  return i;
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
  if (kUnits.find(unit) == std::u32string_view::npos) return false;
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

// Whether a paragraph that opens with a provision's number goes on with a sentence after it.
// `rest` follows the number and its unit (第十九条, 第三条の二, 第二編).
inline bool continues_sentence_after_article(std::string_view rest) {
  using namespace article_heading_detail;
  // Deeper levels and brackets may stand first: 第二編第一章（…）の規定は, 第6条（禁止事項）第3項.
  // A paragraph, item or sentence named after the provision makes a reference of it
  // (第十五条第三項, 第十条第二文).
  size_t i = 0;
  for (int step = 0; step < 8; ++step) {
    char32_t unit = 0;
    if (skip_level(rest, i, unit)) {
      if (unit == U'項' || unit == U'号' || unit == U'文') return true;
      continue;
    }
    if (i < rest.size() && (rest.substr(i).starts_with("（") || rest[i] == '(')) {
      if (!skip_bracket(rest, i)) return false;
      continue;
    }
    break;
  }
  const std::string_view after = rest.substr(i);
  const size_t blanks = blank_length(after);
  if (blanks == 0) {
    return starts_with_any(after, kRunOn) || starts_with_any(after, kJoins) ||
           starts_with_any(after, kParts) || (i == 0 && starts_with_any(after, kRunOnAfterNumber));
  }
  // Past blanks, as text read from a PDF spaces words out (第 3 条 の規定), only what no caption
  // or clause text begins with: a join, or a particle before no kana (の規定, に定める, は、).
  const std::string_view spaced = after.substr(blanks);
  // Each of them begins with a hiragana or with one of these (a clause's text mostly does not).
  size_t first = 0;
  const char32_t c = spaced.empty() ? 0 : utf::next(spaced, first);
  if (!(c >= 0x3041 && c <= 0x3096) &&
      std::u32string_view(U"及若又並乃各・").find(c) == std::u32string_view::npos) {
    return false;
  }
  if (starts_with_any(spaced, kJoins) || starts_with_any(spaced, kSpacedRunOn)) return true;
  for (const std::string_view particle : kParticles) {
    if (!spaced.starts_with(particle)) continue;
    size_t next = particle.size();
    return next < spaced.size() && !is_kana(utf::next(spaced, next));
  }
  return false;
}

// Whether the letters right after 第 and a number with no unit make a word of them (第三者,
// 第一審, 第三国, 第1回): the paragraph opens with that word, not with a numbered division.
// `rest` follows the number.
inline bool begins_word_after_number(std::string_view rest) {
  using namespace article_heading_detail;
  if (rest.empty()) return false;
  size_t next = 0;
  const char32_t c = utf::next(rest, next);
  if (kUnits.find(c) != std::u32string_view::npos) return false;
  return is_kana(c) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == U'々' ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}

}  // namespace base
