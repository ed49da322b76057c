/*
 * Checks heading detection in three ways: a table of single paragraphs, short runs of paragraphs
 * that share one DetectionContext, and direct calls of the number readers. In the table the
 * context starts empty for each row, so the text and label_mode alone decide the result. In the
 * runs the order of calls matters, because an earlier label changes how a later one is read.
 */
#include "word/ooxml_parser/heading_detection.hpp"

#include <gtest/gtest.h>

namespace ooxml_parser {
namespace {

using T = NumberingType;

// One paragraph and the detection expected of it. A nullopt type means that no heading is
// expected, and the fields after it are then not compared.
struct Case {
  std::string text;
  bool label_mode;
  std::optional<T> type;
  std::string number_text;
  // The marker is rebuilt from type and number text, so it can differ from what was typed: "（1）"
  // gives "(1)", "(aa)" gives "(a)" and "第 3 条" gives "第3".
  std::string marker;
  // For a branch this is the article itself (3 for 第3条の2), for a dotted number the last component
  // (3 for 1.2.3). Kana count from 0, so ｱ is 0 and カ in iroha order is 13.
  uint16_t number;
  // Filled for the forms that carry 条, as {3, 2} for 第3条の2; the forms without a suffix, such as
  // 第1, and the divisions leave it empty.
  std::vector<uint16_t> parts;
  // The last article of a range or enumeration: 第1条、第2条及び第3条 keeps number 1 and parts {1}, and
  // ends in {3}. It is empty for a single article.
  std::vector<uint16_t> range_end;
};

// The two modes differ where running text is ambiguous: "1.5" and "3." are headings only as list
// labels, since in text they may be plain numbers. Rows such as "b. body" also rest on the empty
// context, because no "a." came before.
TEST(DetectParagraphNumbering, SingleParagraphs) {
  const Case cases[] = {
      {"", false, std::nullopt, "", "", 0, {}, {}},
      {"\uFEFF\u200B ", false, std::nullopt, "", "", 0, {}, {}},
      {"第3条\u3000本文", false, T::Jou, "3", "第3条", 3, {3}, {}},
      {"第3条の2 本文", false, T::JouBranch, "3-2", "第3条の2", 3, {3, 2}, {}},
      {"第1条から第3条まで", false, T::Jou, "1~3", "第1条から第3条まで", 1, {1}, {3}},
      {"第1条～第3条", false, T::Jou, "1~3", "第1条～第3条", 1, {1}, {3}},
      {"第1条、第2条及び第3条", false, T::Jou, "1~3", "第1条、第2条及び第3条", 1, {1}, {3}},
      {"第３条", false, T::Jou, "３", "第３条", 3, {3}, {}},
      {"第 3 条", false, T::JouNoSuffix, "3", "第3", 3, {}, {}},
      {"第十二条", false, T::JouKanji, "十二", "第十二条", 12, {12}, {}},
      {"第三条の二", false, T::JouKanjiBranch, "三-二", "第三条の二", 3, {3, 2}, {}},
      {"第2章 総則", false, T::Shou, "2", "第2章", 2, {}, {}},
      {"十、本文", false, T::JapaneseKanjiNumber, "十", "十", 10, {}, {}},
      {"十六　前号に規定する処分", false, T::JapaneseKanjiNumber, "十六", "十六", 16, {}, {}},
      // A paragraph that begins with a reference is no article heading.
      {"第十九条の規定により聴聞を主宰する者は、", false, std::nullopt, "", "", 0, {}, {}},
      {"第十五条第三項及び第十六条の規定は、", false, std::nullopt, "", "", 0, {}, {}},
      {"第三条の二の規定は、", false, std::nullopt, "", "", 0, {}, {}},
      {"第1条、第2条の規定", false, std::nullopt, "", "", 0, {}, {}},
      {"第二十七条各号及び前条各号に掲げる事項のほか、", false, std::nullopt, "", "", 0, {}, {}},
      {"第三百三十二条（第四項及び第五項を除く。次項において同じ。）の規定は",
       false,
       std::nullopt,
       "",
       "",
       0,
       {},
       {}},
      {"第四百四十九条、第六百二十七条、第七百七十九条（第七百八十一条第二項において準用する場合を"
       "含む。）又は第八百二十条の規定",
       false,
       std::nullopt,
       "",
       "",
       0,
       {},
       {}},
      {"第二編第一章（第二十七条を除く。）の規定は", false, std::nullopt, "", "", 0, {}, {}},
      {"第二編第九章第二節（第五百十条を除く。）の規定による",
       false,
       std::nullopt,
       "",
       "",
       0,
       {},
       {}},
      {"第二項の規定により", false, std::nullopt, "", "", 0, {}, {}},
      {"第6条（禁止事項）第3項の規定は、存続する。", false, std::nullopt, "", "", 0, {}, {}},
      {"第6条（禁止事項）", false, T::Jou, "6", "第6条", 6, {6}, {}},
      {"第二章（第五条を除く。）の規定は", false, std::nullopt, "", "", 0, {}, {}},
      {"第二章　総則", false, T::ShouKanji, "二", "第二章", 2, {}, {}},
      {"第四十五条　第三十九条第一項の規定による公示は",
       false,
       T::JouKanji,
       "四十五",
       "第四十五条",
       45,
       {45},
       {}},
      // 本文, ただし書, 前段 and 後段 name a part of the article; a blank before a particle keeps
      // the sentence going.
      {"第十一条本文に規定する原因が消滅したときは", false, std::nullopt, "", "", 0, {}, {}},
      {"第五条ただし書に規定する場合には", false, std::nullopt, "", "", 0, {}, {}},
      {"第九条前段の場合において", false, std::nullopt, "", "", 0, {}, {}},
      {"第十条 の規定により", false, std::nullopt, "", "", 0, {}, {}},
      {"第十条　本文", false, T::JouKanji, "十", "第十条", 10, {10}, {}},
      // Articles from 第千条 on, in kanji with 千 and 〇, and in digits, typed or as Word's
      // japaneseCounting label.
      {"第千条", false, T::JouKanji, "千", "第千条", 1000, {1000}, {}},
      {"第千二条　（負担付遺贈）", false, T::JouKanji, "千二", "第千二条", 1002, {1002}, {}},
      {"第千五十条\t", true, T::JouKanji, "千五十", "第千五十条", 1050, {1050}, {}},
      {"第千四十四条の二",
       false,
       T::JouKanjiBranch,
       "千四十四-二",
       "第千四十四条の二",
       1044,
       {1044, 2},
       {}},
      {"第九百九十九条から第千条まで",
       false,
       T::JouKanji,
       "九百九十九~千",
       "第九百九十九条から第千条まで",
       999,
       {999},
       {1000}},
      {"第一〇条", false, T::JouKanji, "一〇", "第一〇条", 10, {10}, {}},
      {"第1000条　目的", false, T::Jou, "1000", "第1000条", 1000, {1000}, {}},
      {"第千条の規定による", false, std::nullopt, "", "", 0, {}, {}},
      // 第 and a number that begin a word are no heading.
      {"第三者に対して", false, std::nullopt, "", "", 0, {}, {}},
      {"第一審の判決", false, std::nullopt, "", "", 0, {}, {}},
      {"第三国の法令", false, std::nullopt, "", "", 0, {}, {}},
      {"第1回　定例会", false, std::nullopt, "", "", 0, {}, {}},
      {"第1　目的", false, T::JouNoSuffix, "1", "第1", 1, {}, {}},
      {"第二　総則", false, T::JouKanjiNoSuffix, "二", "第二", 2, {}, {}},
      // A part (編) is a division, as 章, 節, 款 and 目 are.
      {"第一編　総則", false, T::ShouKanji, "一", "第一編", 1, {}, {}},
      {"第2編 物権", false, T::Shou, "2", "第2編", 2, {}, {}},
      {"三、本文", false, T::JapaneseKanjiNumber, "三", "三", 3, {}, {}},
      {"Article 5. body", false, T::EnglishArticleDecimal, "5", "Article 5", 5, {}, {}},
      {"Article IV", false, T::EnglishArticleRoman, "IV", "Article IV", 4, {}, {}},
      {"article 5", false, std::nullopt, "", "", 0, {}, {}},
      {"1.2.3 body", false, T::ParagraphLevel2, "1.2.3", "1.2.3", 3, {}, {}},
      {"1.2 body", false, T::ParagraphLevel1, "1.2", "1.2", 2, {}, {}},
      {"1.5", false, std::nullopt, "", "", 0, {}, {}},
      {"2.5kg", false, std::nullopt, "", "", 0, {}, {}},
      {"1.5", true, T::ParagraphLevel1, "1.5", "1.5", 5, {}, {}},
      {"3. body", false, T::ParagraphDecimal, "3", "3.", 3, {}, {}},
      {"3、本文", false, T::ParagraphDecimal, "3", "3", 3, {}, {}},
      {"3.", false, std::nullopt, "", "", 0, {}, {}},
      {"3.", true, T::ParagraphDecimal, "3", "3.", 3, {}, {}},
      {"1) body", false, T::ParenDecimalTrailing, "1", "1)", 1, {}, {}},
      {"（1）本文", false, T::ParenDecimal, "1", "(1)", 1, {}, {}},
      {"(i) body", false, T::ParenLowerRoman, "i", "(i)", 1, {}, {}},
      {"(aa)", false, T::ParenRepeatedLowerLetter, "a", "(a)", 1, {}, {}},
      {"b. body", false, std::nullopt, "", "", 0, {}, {}},
      {"(イ)", false, T::ParenIroha, "イ", "(イ)", 0, {}, {}},
      {"(カ)", false, T::ParenIroha, "カ", "(カ)", 13, {}, {}},
      {"ｱ.", false, T::BareAiueo, "ｱ", "ｱ", 0, {}, {}},
      {"③ body", false, T::CircledNumber, "③", "③", 3, {}, {}},
      {"iv) body", false, T::ParenLowerRomanTrailing, "iv", "iv)", 4, {}, {}},
      {"XIV. body", false, T::BareUpperRoman, "XIV", "XIV", 14, {}, {}},
  };
  for (const Case& c : cases) {
    // A context kept across rows would make the result depend on their order; an earlier ｱ, for
    // instance, could turn a later (イ) from iroha to aiueo.
    DetectionContext ctx;
    auto d = detect_paragraph_numbering(c.text, ctx, c.label_mode);
    // This must be an ASSERT: past it, d and c.type either both hold a value or both are empty,
    // which the dereferences below rely on. A mismatch ends the test, so later rows are not run.
    ASSERT_EQ(d.has_value(), c.type.has_value()) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->numbering_type, *c.type) << c.text;
    EXPECT_EQ(d->text, c.number_text) << c.text;
    EXPECT_EQ(d->marker_text, c.marker) << c.text;
    EXPECT_EQ(d->number, c.number) << c.text;
    EXPECT_EQ(d->article_number_parts, c.parts) << c.text;
    EXPECT_EQ(d->article_range_end_parts, c.range_end) << c.text;
  }
}

// Each block has its own context and feeds it labels in document order. The same texts read
// otherwise with an empty context, as rows of the table above show.
TEST(DetectParagraphNumbering, ContextFromEarlierLabels) {
  DetectionContext ctx;
  // After (h), the ambiguous (i) continues the letters and is the ninth; with an empty context
  // "(i) body" is the roman numeral 1.
  EXPECT_EQ(detect_paragraph_numbering("(h) x", ctx, false)->numbering_type,
            T::ParenRepeatedLowerLetter);
  auto i = detect_paragraph_numbering("(i) x", ctx, false);
  EXPECT_EQ(i->numbering_type, T::ParenRepeatedLowerLetter);
  EXPECT_EQ(i->number, 9);

  DetectionContext letters;
  // The result is dropped because only its effect on the context counts: a bare "b." is accepted
  // just when "a." came before it.
  detect_paragraph_numbering("a. x", letters, false);
  auto b = detect_paragraph_numbering("b. x", letters, false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->numbering_type, T::BareLowerLetter);
  EXPECT_EQ(b->number, 2);

  DetectionContext kana;
  // (ア) settles the kana order as aiueo, so (イ) is place 1 there, instead of place 0 in iroha.
  EXPECT_EQ(detect_paragraph_numbering("(ア)", kana, false)->numbering_type, T::ParenAiueo);
  auto second = detect_paragraph_numbering("(イ)", kana, false);
  EXPECT_EQ(second->numbering_type, T::ParenAiueo);
  EXPECT_EQ(second->number, 1);
}

TEST(NumberingValue, Readings) {
  EXPECT_EQ(parse_kanji_number("二十三"), 23);
  EXPECT_EQ(parse_kanji_number("百五"), 105);
  // Without 十 or 百 the characters are read as decimal digits, 二三 as 2 and 3; 一〇 below works the
  // same way.
  EXPECT_EQ(parse_kanji_number("二三"), 23);
  EXPECT_EQ(parse_kanji_number("千"), 1000);
  EXPECT_EQ(parse_kanji_number("千二百三十四"), 1234);
  EXPECT_EQ(parse_kanji_number("一〇"), 10);
  // No reading comes back as nullopt here, whereas numbering_value returns 0 when a number does
  // not fit, as with 70000 below.
  EXPECT_FALSE(parse_kanji_number("七万"));
  EXPECT_FALSE(parse_kanji_number(""));
  // Roman numerals are summed without insisting on the usual spelling, so IIII is 4, and
  // full-width letters count like ASCII ones.
  EXPECT_EQ(numbering_value(T::ParenUpperRoman, "IIII"), 4);
  EXPECT_EQ(numbering_value(T::ParenUpperRoman, "ＸＩＸ"), 19);
  EXPECT_EQ(numbering_value(T::ParagraphDecimal, "70000"), 0);
  // The full-width dot separates components too, and the last of them is the value.
  EXPECT_EQ(numbering_value(T::ParagraphLevel2, "1．2．3"), 3);
  EXPECT_EQ(format_marker_text(T::JouBranch, "3-2"), "第3条の2");
  // With no article number before the dash there is no marker to build, and the result is empty.
  EXPECT_EQ(format_marker_text(T::JouBranch, "-2"), "");
}

}  // namespace
}  // namespace ooxml_parser
