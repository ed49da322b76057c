/*
 * Gives numbering types and text directions their names and sorts numbering types into article
 * headings and paragraph numbers. The names come from tables indexed by the enumerator's value, so
 * tables and enums must keep the same order and length.
 */
#include "word/ooxml_parser/model.hpp"

namespace ooxml_parser {

namespace {

// A type added to NumberingType needs its name at the same place here; otherwise the later types
// take their neighbour's name and the last one reads past the end.
constexpr const char* kTypeNames[] = {
    "ParagraphDecimal",
    "ParenDecimal",
    "CircledNumber",
    "ParenRepeatedLowerLetter",
    "ParenRepeatedUpperLetter",
    "ParenLowerRoman",
    "ParenUpperRoman",
    "ParenAiueo",
    "ParenIroha",
    "ParenLowerRomanTrailing",
    "ParenUpperRomanTrailing",
    "ParenAiueoTrailing",
    "ParenIrohaTrailing",
    "ParenLowerLetterTrailing",
    "ParenUpperLetterTrailing",
    "ParenDecimalTrailing",
    "BareLowerRoman",
    "BareUpperRoman",
    "BareAiueo",
    "BareIroha",
    "BareLowerLetter",
    "BareUpperLetter",
    "EnglishArticleDecimal",
    "EnglishArticleRoman",
    "EnglishChapterDecimal",
    "EnglishChapterRoman",
    "EnglishSectionDecimal",
    "EnglishSectionRoman",
    "Jou",
    "Shou",
    "Setu",
    "Kou",
    "Moku",
    "JouBranch",
    "JouKanjiBranch",
    "JouKanji",
    "ShouKanji",
    "SetuKanji",
    "KouKanji",
    "MokuKanji",
    "JouNoSuffix",
    "JouKanjiNoSuffix",
    "JapaneseKanjiNumber",
    "ParagraphLevel1",
    "ParagraphLevel2",
    "ParagraphLevel3",
    "ParagraphLevel4",
    "ParagraphLevel5",
    "ParagraphLevel6",
    "ParagraphLevel7",
    "NoNumberingFirstParagraph",
};

// In the order of TextDirection, under the same rule as the table above.
constexpr const char* kDirectionNames[] = {"LrTb",  "TbRl",  "TbLr",  "BtLr",
                                           "LrTbV", "TbRlV", "TbLrV", "BtLrV"};

}  // namespace

// The value must be a declared enumerator, as the index is not checked.
const char* numbering_type_name(NumberingType t) { return kTypeNames[static_cast<size_t>(t)]; }

const char* text_direction_name(TextDirection d) { return kDirectionNames[static_cast<size_t>(d)]; }

// Covers articles in digits and in kanji, with a branch or without 条; chapters and other divisions
// are not included.
bool is_article_heading(NumberingType t) {
  using T = NumberingType;
  return t == T::Jou || t == T::JouBranch || t == T::JouNoSuffix || t == T::JouKanjiBranch ||
         t == T::JouKanji || t == T::JouKanjiNoSuffix;
}

// Circled numbers and dotted levels such as 1.2 do not count as paragraph numbers here.
bool is_paragraph_number(NumberingType t) {
  using T = NumberingType;
  return t == T::ParagraphDecimal || t == T::ParenDecimal || t == T::ParenDecimalTrailing ||
         t == T::JapaneseKanjiNumber;
}

}  // namespace ooxml_parser
