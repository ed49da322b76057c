/*
 * Checks number formatting, label rendering, list counters and parsing against small numbering
 * parts built in memory. The helpers wrap XML snippets into a complete part and parse it, and
 * `labels` then walks a paragraph sequence over the resulting definitions. Its counters live for
 * one call only, so separate expectations on the same definitions do not influence each other.
 * Expected labels include the suffix, which makes a trailing tab or space part of what is checked.
 */
#include "word/ooxml_resources/numbering.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ooxml_resources {
namespace {

constexpr const char* kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// The body goes in unescaped, so callers can pass malformed XML on purpose, and the root's
// declaration binds the `w` prefix for everything inside it.
std::string part(const std::string& body) {
  return std::string("<w:numbering ") + kNs + ">" + body + "</w:numbering>";
}

// An empty `fmt` leaves w:numFmt out, which exercises the Decimal default. `text` lands raw inside
// an attribute and must already be escaped, as in "%1 &amp;"; `extra` takes further child elements
// of the level.
std::string level(int ilvl, const std::string& fmt, const std::string& text,
                  const std::string& extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\">" +
         (fmt.empty() ? "" : "<w:numFmt w:val=\"" + fmt + "\"/>") + "<w:lvlText w:val=\"" + text +
         "\"/>" + extra + "</w:lvl>";
}

// A parse error is recorded as a failure but does not stop the test: the caller goes on with empty
// definitions.
NumberingDefinitions parse(const std::string& body) {
  auto d = parse_numbering(part(body));
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
  return d ? std::move(d).value() : NumberingDefinitions{};
}

TEST(FormatNumber, EveryFormat) {
  struct Case {
    NumFmt fmt;
    uint32_t n;
    const char* text;
  };
  // The rows sit at the edges of each format. Letters count without a zero digit: 26 one-letter
  // and 676 two-letter labels make 703 the first three-letter one, "aaa". Chicago doubles its four
  // symbols in the second round, so 5 gives "**" and 8 gives "§§". Kana repeat once their alphabet
  // is used up, after 46 for aiueo and 47 for iroha, while the ten traditional ideographs start
  // again at 11. Circled digits end at 50.
  const Case cases[] = {
      {NumFmt::None, 4, ""},
      {NumFmt::Decimal, 0, "0"},
      {NumFmt::DecimalZero, 7, "07"},
      {NumFmt::DecimalZero, 123, "123"},
      {NumFmt::DecimalFullWidth, 12, "１２"},
      {NumFmt::DecimalEnclosedCircle, 20, "⑳"},
      {NumFmt::DecimalEnclosedCircle, 21, "㉑"},
      {NumFmt::DecimalEnclosedCircle, 50, "㊿"},
      {NumFmt::DecimalEnclosedCircle, 51, "51"},
      {NumFmt::UpperRoman, 1994, "MCMXCIV"},
      {NumFmt::LowerRoman, 4, "iv"},
      {NumFmt::LowerRoman, 0, "0"},
      {NumFmt::UpperRoman, 4000, "MMMM"},
      {NumFmt::UpperLetter, 27, "AA"},
      {NumFmt::UpperLetter, 52, "AZ"},
      {NumFmt::LowerLetter, 703, "aaa"},
      {NumFmt::Ordinal, 11, "11th"},
      {NumFmt::Ordinal, 22, "22nd"},
      {NumFmt::Ordinal, 111, "111th"},
      {NumFmt::CardinalText, 1234, "One Thousand Two Hundred Thirty-Four"},
      {NumFmt::CardinalText, 2000000015, "Two Billion Fifteen"},
      {NumFmt::CardinalText, 4294967295,
       "Four Billion Two Hundred Ninety-Four Million Nine Hundred Sixty-Seven Thousand Two "
       "Hundred Ninety-Five"},
      {NumFmt::OrdinalText, 21, "Twenty-First"},
      {NumFmt::OrdinalText, 1000000, "One Millionth"},
      {NumFmt::OrdinalText, 12, "Twelfth"},
      {NumFmt::Hex, 26, "1A"},
      {NumFmt::Chicago, 5, "**"},
      {NumFmt::Chicago, 8, "§§"},
      {NumFmt::IdeographDigital, 105, "一零五"},
      {NumFmt::IdeographTraditional, 11, "甲"},
      {NumFmt::JapaneseCounting, 12345, "一万二千三百四十五"},
      {NumFmt::JapaneseCounting, 110, "百十"},
      {NumFmt::JapaneseDigitalTenThousand, 1000000, "百万"},
      {NumFmt::JapaneseLegal, 11, "壱拾壱"},
      {NumFmt::JapaneseLegal, 10000, "壱万"},
      {NumFmt::Aiueo, 1, "ｱ"},
      {NumFmt::Aiueo, 47, "ｱｱ"},
      {NumFmt::AiueoFullWidth, 46, "ン"},
      {NumFmt::Iroha, 3, "ﾊ"},
      {NumFmt::IrohaFullWidth, 47, "ス"},
      {NumFmt::IrohaFullWidth, 48, "イイ"},
      {NumFmt::Other, 9, "9"},
  };
  // The enumerator is printed as a number next to the value, so a failing row can be found in the
  // table.
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.fmt, c.n), c.text) << static_cast<int>(c.fmt) << " " << c.n;
  }
  // Names outside the known set map to Other, which the table above expects to print plain decimal
  // digits.
  EXPECT_EQ(num_fmt_from_name("decimalEnclosedParen"), NumFmt::Other);
  EXPECT_EQ(num_fmt_from_name("decimalFullWidth2"), NumFmt::DecimalFullWidth);
}

// The East Asian formats by their w:numFmt names, as LibreOffice shows them; the values past
// 65535, which LibreOffice cuts to 16 bits, follow the same rules.
TEST(FormatNumber, EastAsianFormatsByName) {
  struct Case {
    const char* name;
    uint32_t n;
    const char* text;
  };
  // In the Chinese rows one 零 stands for a whole run of skipped places, even across the 万 group:
  // 100001000 is 一亿零一千. Trailing zeros add nothing, so 1100 is 一千一百. A leading ten drops its 一 in
  // the counting form (十一) but keeps it in the legal form (壹拾) and after a hundred (一百一十). The
  // zodiac repeats every 12 values and is empty for 0.
  const Case cases[] = {
      {"taiwaneseCounting", 1, "一"},
      {"taiwaneseCounting", 10, "十"},
      {"taiwaneseCounting", 11, "十一"},
      {"taiwaneseCountingThousand", 21, "二十一"},
      {"taiwaneseCountingThousand", 100, "一百"},
      {"taiwaneseCountingThousand", 101, "一百零一"},
      {"chineseCounting", 110, "一百一十"},
      {"chineseCounting", 1001, "一千零一"},
      {"chineseCounting", 1010, "一千零一十"},
      {"chineseCountingThousand", 1100, "一千一百"},
      {"chineseCountingThousand", 10010, "一万零一十"},
      {"chineseCountingThousand", 12345, "一万二千三百四十五"},
      {"chineseCounting", 20000, "二万"},
      {"chineseCounting", 120005, "十二万零五"},
      {"chineseCounting", 100001000, "一亿零一千"},
      {"chineseCounting", 4294967295, "四十二亿九千四百九十六万七千二百九十五"},
      {"chineseCounting", 0, "零"},
      {"chineseLegalSimplified", 10, "壹拾"},
      {"chineseLegalSimplified", 12, "壹拾贰"},
      {"chineseLegalSimplified", 101, "壹佰零壹"},
      {"chineseLegalSimplified", 12345, "壹万贰仟叁佰肆拾伍"},
      {"ideographLegalTraditional", 12, "壹拾貳"},
      {"ideographLegalTraditional", 1010, "壹仟零壹拾"},
      {"ideographLegalTraditional", 12345, "壹萬貳仟參佰肆拾伍"},
      {"ideographZodiac", 1, "子"},
      {"ideographZodiac", 12, "亥"},
      {"ideographZodiac", 13, "子"},
      {"ideographZodiac", 0, ""},
      // Shown by LibreOffice in decimal digits.
      {"taiwaneseDigital", 12, "12"},
      {"ideographZodiacTraditional", 12, "12"},
  };
  // Going through the name tests the name mapping and the formatting together.
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(num_fmt_from_name(c.name), c.n), c.text) << c.name << " " << c.n;
  }
}

// Without the length cap, the largest value would need 1073741824 repeated Chicago symbols, or
// more than four million M's in roman numerals.
TEST(FormatNumber, HugeValuesStayShort) {
  EXPECT_EQ(format_number(NumFmt::Chicago, 4294967295u), "4294967295");
  EXPECT_EQ(format_number(NumFmt::UpperRoman, 4294967295u), "4294967295");
}

// Renders the label of each paragraph (num_id, ilvl) in turn.
std::vector<std::string> labels(const NumberingDefinitions& d,
                                const std::vector<std::pair<std::string, uint32_t>>& paras) {
  // One counter object serves the whole sequence, so each label depends on the paragraphs before
  // it.
  NumberingCounters c;
  std::vector<std::string> out;
  for (const auto& [num, ilvl] : paras) {
    // Counting comes first because a level that was not yet counted has the value 0; rendering
    // earlier would show the state before this paragraph.
    c.advance(d, num, ilvl);
    out.push_back(render_list_label(d, num, ilvl, c));
  }
  return out;
}

TEST(RenderListLabel, Templates) {
  const auto d =
      parse("<w:abstractNum w:abstractNumId=\"1\">" + level(0, "japaneseCounting", "第%1条") +
            level(1, "lowerLetter", "(%2)", "<w:start w:val=\"28\"/>") +
            level(2, "decimal", "%1.%2.%3.", "<w:suff w:val=\"Space\"/>") +
            level(3, "none", "%1", "<w:suff w:val=\"nothing\"/>") +
            level(4, "decimal", "%0 %%1 %10", "<w:suff w:val=\"other\"/>") +
            "</w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num>");
  // Each placeholder uses the format of the level it names: level 2 shows 一 from level 0, ab (28 =
  // 26 + 2) from level 1 and its own 1. Level 3 has format none but still shows %1. In level 4, %0
  // and %10 stay literal, and %%1 keeps its first percent sign. The suffix "Space" is accepted
  // despite its capital, "nothing" adds no suffix, and an unknown word gives the tab.
  EXPECT_EQ(labels(d, {{"7", 0}, {"7", 1}, {"7", 2}, {"7", 3}, {"7", 4}}),
            (std::vector<std::string>{"第一条\t", "(ab)\t", "一.ab.1. ", "一", "%0 %一 %10\t"}));
}

// The bullet bytes are U+F06C in UTF-8. Wingdings, matched without regard to case, turns it into
// U+25CF, while under Arial it stays as it is. Neither bullet label gets the tab that numbered
// levels get by default.
TEST(RenderListLabel, BulletsAndMissingLevels) {
  const auto d = parse(
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
      "<w:lvlText w:val=\"\xEF\x81\xAC\"/><w:rPr><w:rFonts w:ascii=\"WINGDINGS\"/></w:rPr></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\xEF\x81\xAC\"/>"
      "<w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
  // Level 5 is not defined, yet it still counts from 1 and shows the bare decimal number without a
  // suffix.
  EXPECT_EQ(labels(d, {{"1", 0}, {"1", 1}, {"1", 5}, {"1", 5}, {"1", 5}}),
            (std::vector<std::string>{"\u25CF", "\xEF\x81\xAC", "1", "2", "3"}));
  // An unknown list id behaves like an undefined level.
  EXPECT_EQ(labels(d, {{"99", 0}, {"99", 0}, {"99", 0}}),
            (std::vector<std::string>{"1", "2", "3"}));
}

// Word's bullet characters of the Symbol and Wingdings fonts become what the fonts draw; a
// character the font's table leaves out stays.
TEST(RenderListLabel, SymbolFontBullets) {
  struct Case {
    const char* font;
    const char* bullet;
    const char* label;
  } cases[] = {
      {"Symbol", "\uF0B7", "\u2022"},    {"SYMBOL", "\uF0A7", "\u2663"},
      {"Symbol", "\uF06C", "\u03BB"},    {"Symbol", "\uF0E0", "\u25CA"},
      {"Symbol", "\uF0F0", "\uF0F0"},    {"Symbol", "\uF07F", "\uF07F"},
      {"Symbol", "a\uF0B7", "a\u2022"},  {"Wingdings", "\uF0A7", "\u25AA"},
      {"Wingdings", "\uF0B7", "\uF0B7"}, {"Courier New", "o", "o"},
  };
  for (const auto& c : cases) {
    const auto d = parse(
        std::string("<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\">") +
        "<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"" + c.bullet +
        "\"/><w:rPr><w:rFonts w:ascii=\"" + c.font + "\" w:hAnsi=\"" + c.font +
        "\"/></w:rPr></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/>"
        "</w:num>");
    EXPECT_EQ(labels(d, {{"1", 0}}), std::vector<std::string>{c.label}) << c.font << c.bullet;
  }
}

TEST(NumberingCounters, LevelsRestartsAndSharedLists) {
  const std::string abs = "<w:abstractNum w:abstractNumId=\"A\">" + level(0, "", "%1.") +
                          level(1, "", "%1.%2.") + level(2, "", "%1.%2.%3.") + "</w:abstractNum>";
  // Lists 1 and 3 use the same abstract definition without overrides; list 2 uses it too but
  // overrides the start of level 0.
  const auto d = parse(abs +
                       "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"A\"/></w:num>"
                       "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"A\"/>"
                       "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
                       "</w:lvlOverride></w:num>"
                       "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"A\"/></w:num>");
  // A new level 0 paragraph restarts level 1, so 1.2. is followed by 2. and then 2.1.
  EXPECT_EQ(labels(d, {{"1", 0}, {"1", 1}, {"1", 1}, {"1", 0}, {"1", 1}}),
            (std::vector<std::string>{"1.\t", "1.1.\t", "1.2.\t", "2.\t", "2.1.\t"}));
  // List 3 continues at 3 because lists sharing an abstract definition also share the running
  // count.
  EXPECT_EQ(labels(d, {{"1", 0}, {"1", 0}, {"3", 0}}),
            (std::vector<std::string>{"1.\t", "2.\t", "3.\t"}));
  // The start override takes effect only at the first paragraph of list 2; its second one counts
  // on to 2 instead of returning to 1.
  EXPECT_EQ(labels(d, {{"1", 0}, {"1", 0}, {"2", 0}, {"2", 0}, {"1", 0}}),
            (std::vector<std::string>{"1.\t", "2.\t", "1.\t", "2.\t", "3.\t"}));
  // Starting directly at level 2 shows the levels above, which no paragraph has counted, as 1.
  EXPECT_EQ(labels(d, {{"1", 2}}), (std::vector<std::string>{"1.1.1.\t"}));
  NumberingCounters fresh;
  EXPECT_EQ(fresh.value("1", 0), 0u);
}

TEST(NumberingCounters, StartLegalNumberingAndLevelRestart) {
  const auto d =
      parse("<w:abstractNum w:abstractNumId=\"A\">" +
            level(0, "upperRoman", "Article %1", "<w:start w:val=\"5\"/>") +
            level(1, "decimalZero", "%1.%2", "<w:isLgl/>") +
            level(2, "decimal", "(%3)", "<w:lvlRestart w:val=\"0\"/>") +
            "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"A\"/></w:num>");
  // w:isLgl turns what would be V.01 into 5.1, overriding the roman and zero-padded formats. The
  // third level has lvlRestart 0, so it goes on to (2) under Article VI.
  EXPECT_EQ(labels(d, {{"1", 0}, {"1", 1}, {"1", 2}, {"1", 0}, {"1", 1}, {"1", 2}}),
            (std::vector<std::string>{"Article V\t", "5.1\t", "(1)\t", "Article VI\t", "6.1\t",
                                      "(2)\t"}));
}

TEST(ParseNumbering, StyleLinksFontsAndEscapes) {
  // List 1 comes before the definition it names, and B links to a style that only the later L
  // provides, so resolving must not depend on document order. S links to itself, which must end
  // without levels.
  const auto d = parse(
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"B\"/></w:num>"
      "<w:abstractNum w:abstractNumId=\"B\"><w:numStyleLink w:val=\"Outline\"/></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"L\"><w:styleLink w:val=\"Outline\"/>" +
      level(0, "", "%1 &amp;") + level(1, "", "x") + level(2, "", "y") +
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"S\"><w:numStyleLink w:val=\"Own\"/>"
      "<w:styleLink w:val=\"Own\"/></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"F\"><w:lvl w:ilvl=\"0\"><w:rPr>"
      "<w:rFonts w:hAnsi=\"Wingdings\"/></w:rPr></w:lvl><w:lvl w:ilvl=\"1\"><w:rPr>"
      "<w:rFonts w:ascii=\"A\"/><w:rFonts/></w:rPr></w:lvl></w:abstractNum>");
  // B declares no levels itself; all three come from L through the style link.
  EXPECT_EQ(d.abstract_nums.at("B").levels.size(), 3u);
  EXPECT_TRUE(d.abstract_nums.at("S").levels.empty());
  ASSERT_NE(find_level(d, "1", 0), nullptr);
  EXPECT_EQ(*find_level(d, "1", 0)->lvl_text, "%1 &");
  EXPECT_EQ(find_level(d, "1", 0)->num_fmt, NumFmt::Decimal);
  // w:hAnsi supplies the font when w:ascii is absent.
  EXPECT_EQ(d.abstract_nums.at("F").levels.at(0).font, "Wingdings");
  // A later w:rFonts without attributes clears the font set by an earlier one.
  EXPECT_FALSE(d.abstract_nums.at("F").levels.at(1).font.has_value());
}

TEST(ParseNumbering, OtherPrefixAndErrors) {
  // Elements are recognised by namespace, so a prefix other than `w` must give the same result.
  auto other = parse_numbering(
      R"(<n:numbering xmlns:n="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<n:abstractNum n:abstractNumId="1"><n:lvl n:ilvl="0"><n:start n:val="3"/></n:lvl>)"
      R"(</n:abstractNum><n:num n:numId="4"><n:abstractNumId n:val="1"/></n:num></n:numbering>)");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(start_value(*other, "4", 0), 3u);

  auto bad = parse_numbering(part("<w:lvl w:ilvl=\"0\"></w:pPr>"));
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the parser's detail after it open.
  EXPECT_EQ(bad.error().rfind("numbering.xml の解析に失敗しました: ", 0), 0u);
}

}  // namespace
}  // namespace ooxml_resources
