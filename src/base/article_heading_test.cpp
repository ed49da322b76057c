#include "base/article_heading.hpp"

#include <gtest/gtest.h>

#include "base/kanji_numeral.hpp"

namespace base {
namespace {

// What follows a provision's number and unit at the start of a paragraph: true when the paragraph
// goes on with a sentence (a reference), false when the number heads it.
TEST(ArticleHeading, WhatFollowsTheNumberDecides) {
  const std::pair<std::string_view, bool> cases[] = {
      // A heading: a caption, blanks, the clause's text or nothing.
      {"", false},
      {"（目的）", false},
      {"(目的)", false},
      {"　この法律は", false},
      {" 甲は乙に", false},
      {"\t本契約は", false},
      {"本契約は", false},
      {"　（負担付遺贈）", false},
      {"（第三者への委託）", false},
      {"　第三十九条第一項の規定による公示は", false},  // the text opens with a reference
      {"　本文", false},                                // 第 3 条 本文: the clause's text
      {"　前段", false},
      {"　はじめに", false},  // a caption in kana
      {"　のれん", false},
      {"　等級", false},
      {"　中途解約", false},
      {"　所定労働時間", false},
      {"（", false},                            // an unclosed bracket is no aside
      {"（中途解約）中途解約の場合は", false},  // the clause's text after its caption
      {"（等級）等級は", false},
      {"（通知）もっとも、", false},
      {"（期間）より長い期間は", false},
      // Particles and reference words.
      {"の規定にかかわらず、", true},
      {"に定める委託料は、", true},
      {"にかかわらず", true},
      {"を準用する。", true},
      {"は、適用しない。", true},
      {"が定める", true},
      {"で定める", true},
      {"と同様とする", true},
      {"も同様とする", true},
      {"より前に", true},
      {"等の規定", true},
      {"中「甲」を「乙」に改める。", true},
      {"中公認会計士法第四条第二号の改正規定", true},
      {"、第十三条", true},
      {"，第13条", true},
      {",第13条", true},
      // Joins of lists and ranges, kanji and kana.
      {"及び第五条", true},
      {"若しくは第五条", true},
      {"又は第五条", true},
      {"並びに第五条", true},
      {"および第5条", true},
      {"もしくは第5条", true},
      {"または第5条", true},
      {"ならびに第5条", true},
      {"から第五条まで", true},
      {"まで", true},
      {"ないし第5条", true},
      {"乃至第5条", true},
      {"・第5条", true},
      {"各号に掲げる", true},
      {"各項の規定", true},
      // Parts of the provision's text.
      {"本文に規定する原因が消滅したときは", true},
      {"ただし書に規定する場合には", true},
      {"但書の規定", true},
      {"但し書の場合", true},
      {"前段の場合において", true},
      {"後段に規定する", true},
      // Deeper levels, sentences and asides.
      {"第三項の規定", true},
      {"第２号に掲げる", true},
      {"第2文及び第4項", true},
      {"第一章（第二十七条を除く。）の規定は", true},
      {"（第四項及び第五項を除く。）の規定は", true},
      {"（禁止事項）第3項", true},
      {"(禁止事項)の規定", true},
      // Past blanks (text read from a PDF), only what no caption begins with.
      {" の規定にかかわらず", true},
      {"　に定める", true},
      {"\u3000にかかわらず、", true},
      {" により", true},
      {" について", true},
      {" において準用する", true},
      {" を準用する", true},
      {" は、", true},
      {"　及び第五条", true},
      {"　または第5条", true},
      {" から第5条まで", true},
  };
  for (const auto& [rest, want] : cases) {
    EXPECT_EQ(continues_sentence_after_article(rest), want) << rest;
  }
}

TEST(ArticleHeading, LettersAfterABareNumberMakeAWord) {
  const std::pair<std::string_view, bool> cases[] = {
      {"者に対して", true}, {"審の判決", true},  {"国の法令", true}, {"回", true},
      {"ａ", true},         {"a", true},         {"々", true},       {"カテゴリ", true},
      {"条", false},        {"編　総則", false}, {"項", false},      {"号", false},
      {"　目的", false},    {"（目的）", false}, {"", false},        {"、", false},
  };
  for (const auto& [rest, want] : cases) EXPECT_EQ(begins_word_after_number(rest), want) << rest;
}

TEST(KanjiNumeral, Readings) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"一", 1},
      {"十", 10},
      {"十一", 11},
      {"二十三", 23},
      {"百", 100},
      {"百五", 105},
      {"三百", 300},
      {"百十", 110},
      {"千", 1000},
      {"千二", 1002},
      {"千五十", 1050},
      {"二千三百四十五", 2345},
      {"九千九百九十九", 9999},
      {"一万二千", 12000},
      {"万", 10000},
      {"〇", 0},
      {"零", 0},
      {"一〇", 10},
      {"二三", 23},
      {"二〇二三", 2023},
      {"十千", 1010},
      {"", std::nullopt},
      {"条", std::nullopt},
      {"十条", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(kanji_numeral_value(text), want) << text;
  // A run of digits past any count is no number, however long.
  std::string long_run;
  for (int n = 0; n < 40; ++n) long_run += "一";
  EXPECT_FALSE(kanji_numeral_value(long_run));

  // A numeral that opens a text, read over a bounded number of characters.
  size_t i = 0;
  EXPECT_EQ(read_kanji_numeral("千二条の三", i, 8), 1002u);
  EXPECT_EQ(i, std::string_view("千二").size());
  i = 0;
  EXPECT_EQ(read_kanji_numeral("一二三四", i, 2), 12u);
  i = 0;
  EXPECT_FALSE(read_kanji_numeral("第一条", i, 8));
  EXPECT_EQ(i, 0u);
}

}  // namespace
}  // namespace base
