/*
 * Runs the numeral reader and the numeral formatter over tables of short texts and compares exact
 * results. The reader tests check value, position, length and style of each numeral found, then
 * fractions, whole-text parsing and the clamping of huge values. The formatter tests give a text
 * and a target style and expect the complete text back, so they also show that everything around
 * the numerals stays as it was. Positions come both as chars and as bytes, which differ for nearly
 * all of these texts.
 */
#include <gtest/gtest.h>

#include "legal/tamsu/bexo_jpn_number_format.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"

namespace tamsu {
namespace {

using bexo_jpn_number_matcher::find_numbers;
using S = JpnNumberStyle;

// Holds the part of a found numeral that the tables check. Index and length count chars, not
// bytes, and an empty style is itself an expected result, as for 零.
struct Expected {
  uint64_t value;
  uint64_t char_index;
  uint64_t char_len;
  std::optional<S> style;
};

// Presence and count are asserted first because the loop indexes both lists; a mismatch there must
// end the helper.
void expect_numbers(const std::string& text, bool fractions, const std::vector<Expected>& want) {
  const auto got = find_numbers(text, fractions);
  ASSERT_TRUE(got.has_value()) << text;
  ASSERT_EQ(got->size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].value, want[i].value) << text << " #" << i;
    EXPECT_EQ((*got)[i].char_index, want[i].char_index) << text << " #" << i;
    EXPECT_EQ((*got)[i].char_len, want[i].char_len) << text << " #" << i;
    EXPECT_EQ((*got)[i].style, want[i].style) << text << " #" << i;
  }
}

TEST(NumberReader, Records) {
  const auto r = find_numbers("第十二条第2項", false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // After the empty first field come value, char index, byte index, char length, byte length and
  // style. 第 takes 3 bytes, so 十二 starts at char 1 and byte 3; the digit 2 follows five such
  // chars, at char 5 and byte 15.
  EXPECT_EQ((*r)[0], (JpnNumber{std::nullopt, 12, 1, 3, 2, 6, S::Kansuji}));
  EXPECT_EQ((*r)[1], (JpnNumber{std::nullopt, 2, 5, 15, 1, 1, S::Hankaku}));
}

TEST(NumberReader, StylesAndValues) {
  struct Case {
    std::string text;
    std::vector<Expected> want;
  };
  // Reading goes from left to right, and what one numeral cannot take may start the next. In
  // 1万23456 only four digits fit below 万, giving 12345 and then 6. In 2億3億 the second 億 cannot
  // follow the first, so the value is 200000003 over three chars. A long digit run is cut after 18
  // digits.
  const std::vector<Case> cases = {
      {"二〇二三年", {{2023, 0, 4, S::KanjiDigit}}},
      {"〇", {{0, 0, 1, S::KanjiDigit}}},
      {"零", {{0, 0, 1, std::nullopt}}},
      {"1,234円", {{1234, 0, 5, S::HankakuComma}}},
      {"１，０００", {{1000, 0, 5, S::ZenkakuComma}}},
      {"1,234万", {{12340000, 0, 6, S::HankakuMan}}},
      {"1億2345万6789", {{123456789, 0, 11, S::HankakuMan}}},
      {"２億", {{200000000, 0, 2, S::ZenkakuMan}}},
      {"1京", {{10000000000000000, 0, 2, S::HankakuMan}}},
      {"一億二千万", {{120000000, 0, 5, S::Kansuji}}},
      {"一万二千", {{12000, 0, 4, S::Kansuji}}},
      {"2億3千万", {{230000000, 0, 5, S::HankakuSen}}},
      {"１2", {{12, 0, 2, S::Zenkaku}}},
      {"1二", {{1, 0, 1, S::Hankaku}, {2, 1, 1, S::KanjiDigit}}},
      {"千千", {{1000, 0, 1, S::Kansuji}, {1000, 1, 1, S::Kansuji}}},
      {"十十", {{10, 0, 1, S::Kansuji}, {10, 1, 1, S::Kansuji}}},
      {"十〇", {{10, 0, 1, S::Kansuji}, {0, 1, 1, S::KanjiDigit}}},
      {"1十", {{10, 0, 2, S::HankakuSen}}},
      {"12十", {{12, 0, 2, S::Hankaku}, {10, 2, 1, S::Kansuji}}},
      {"三百三千", {{303, 0, 3, S::Kansuji}, {1000, 3, 1, S::Kansuji}}},
      {"0十", {{10, 1, 1, S::Kansuji}}},
      {"〇十", {{10, 1, 1, S::Kansuji}}},
      {"12345万", {{12345, 0, 5, S::Hankaku}}},
      {"1万23456", {{12345, 0, 6, S::HankakuMan}, {6, 6, 1, S::Hankaku}}},
      {"2億3億", {{200000003, 0, 3, S::HankakuMan}}},
      {"23万4千", {{230004, 0, 4, S::HankakuMan}, {1000, 4, 1, S::Kansuji}}},
      {"1,", {{1, 0, 1, S::Hankaku}}},
      {"1,,2", {{1, 0, 1, S::Hankaku}, {2, 3, 1, S::Hankaku}}},
      {"99999999999999999999", {{999999999999999999, 0, 18, S::Hankaku}, {99, 18, 2, S::Hankaku}}},
      {"百二十三", {{123, 0, 4, S::Kansuji}}},
      {"百十一と一百十一", {{111, 0, 3, S::Kansuji}, {111, 4, 4, S::Kansuji}}},
      {"十二万三千", {{123000, 0, 5, S::Kansuji}}},
      {"３千", {{3000, 0, 2, S::ZenkakuSen}}},
      {"万", {}},
  };
  for (const Case& c : cases) {
    // A text without a numeral yields no list at all, not an empty one.
    if (c.want.empty()) {
      EXPECT_FALSE(find_numbers(c.text, false)) << c.text;
    } else {
      expect_numbers(c.text, false, c.want);
    }
  }
}

TEST(NumberReader, Fractions) {
  // The result is dereferenced unchecked, so this helper takes only texts that contain a numeral.
  auto one = [](const std::string& t) { return find_numbers(t, true)->front(); };
  EXPECT_EQ(one("3.5").fraction, "5");
  EXPECT_EQ(one("3.5").char_len, 3u);
  // With fractions off, the point separates two numerals, 3 and 5.
  EXPECT_EQ(find_numbers("3.5", false)->size(), 2u);
  EXPECT_EQ(one("１．５").fraction, "5");
  EXPECT_EQ(one("百.〇五").value, 100u);
  // The fraction is text, which keeps the leading zero, and its digits are turned into ASCII.
  EXPECT_EQ(one("百.〇五").fraction, "05");
  EXPECT_EQ(one("3.五").fraction, std::nullopt);
  // A point with no digit after it stays outside the numeral.
  EXPECT_EQ(one("3.").char_len, 1u);
  // The length covers 3, the point and the three-byte ５, hence 1 + 1 + 3 bytes.
  EXPECT_EQ(one("3.５x").byte_len, 5u);
}

TEST(NumberReader, BlankAndWholeText) {
  using namespace bexo_jpn_number_matcher;
  EXPECT_FALSE(find_numbers("", false));
  EXPECT_FALSE(find_numbers(" \u3000\t", false));
  EXPECT_FALSE(find_numbers("abc", false));
  // Blanks around the numeral are accepted, the ideographic space included, but the rest must be
  // one whole numeral.
  EXPECT_EQ(parse_numeral_text(" 12 "), 12);
  EXPECT_EQ(parse_numeral_text("\u3000十二"), 12);
  EXPECT_EQ(parse_numeral_text("1,000"), 1000);
  // 千京 is 10^19, which fits 64 unsigned bits but not 63, and it is refused just like text with
  // extra chars.
  for (const char* t : {"3.5", "第3", "12条", "千京", "", "九千京"}) {
    EXPECT_FALSE(parse_numeral_text(t)) << t;
  }
  EXPECT_FALSE(is_int32_numeral_text("2147483648"));
  EXPECT_TRUE(is_int32_numeral_text("2147483647"));
  EXPECT_EQ(to_i32("二十"), 20);
  // With the last argument true, a numeral that stands behind other text does not count.
  EXPECT_EQ(find_first_number("第3条", false, true), std::nullopt);
  EXPECT_EQ(find_first_number("第3条", false, false)->value, 3u);
  EXPECT_EQ(classify_numeral_char(U'〇'), S::KanjiDigit);
  EXPECT_EQ(classify_numeral_char(U'百'), S::Kansuji);
  EXPECT_EQ(classify_numeral_char(U'万'), std::nullopt);
  EXPECT_EQ(classify_numeral_char(U'零'), std::nullopt);
}

TEST(NumberReader, HugeValuesSaturate) {
  // 九千京 is 9 × 10^19, above the 64-bit maximum of about 1.8 × 10^19, so the value is clamped
  // instead of wrapping round.
  EXPECT_EQ(find_numbers("九千京", false)->front().value, UINT64_MAX);
  EXPECT_EQ(find_numbers("9999京9999兆", false)->front().value, UINT64_MAX);
}

TEST(NumberFormatter, Styles) {
  using bexo_jpn_number_format::format_numbers;
  struct Case {
    std::string text;
    S style;
    std::string want;
  };
  // The Sen styles write 百 or 千 only where a single digit stands before it: 2000 becomes 2千, but
  // 1100 stays in digits. Kansuji drops 一 before 十, 百 and 千 and keeps it before 万, so 10000 is 一万.
  const std::vector<Case> cases = {
      {"第十二条", S::Hankaku, "第12条"},
      {"第１２条", S::Hankaku, "第12条"},
      {"第1234条", S::ZenkakuComma, "第１，２３４条"},
      {"第1234条", S::Kansuji, "第千二百三十四条"},
      {"第1234条", S::KanjiDigitComma, "第一，二三四条"},
      {"1234567", S::HankakuComma, "1,234,567"},
      {"123456789", S::HankakuMan, "1億2345万6789"},
      {"100010001", S::HankakuMan, "1億1万1"},
      {"百京", S::HankakuMan, "100京"},
      {"12345", S::KanjiDigitMan, "一万二三四五"},
      {"3.5", S::Hankaku, "3.5"},
      {"3.5", S::Zenkaku, "３．５"},
      {"3.5", S::Kansuji, "三．五"},
      {"十．五", S::Hankaku, "10.5"},
      {"0.5", S::Kansuji, "〇．五"},
      {"0", S::HankakuMan, "0"},
      {"0", S::ZenkakuSen, "０"},
      {"0", S::Kansuji, "零"},
      {"0", S::KanjiDigit, "〇"},
      {"100", S::HankakuSen, "1百"},
      {"100", S::KanjiDigitSen, "一百"},
      {"20", S::KanjiDigitSen, "二〇"},
      {"2000", S::HankakuSen, "2千"},
      {"50000000", S::HankakuSen, "5千万"},
      {"300000000000", S::HankakuSen, "3千億"},
      {"1000000", S::KanjiDigitSen, "一百万"},
      {"10", S::HankakuSen, "10"},
      {"1100", S::HankakuSen, "1100"},
      {"1001000", S::HankakuSen, "100万1000"},
      {"10", S::KanjiDigit, "一〇"},
      {"11と110と1010と10000と100000", S::Kansuji, "十一と百十と千十と一万と十万"},
      {"123456789012345678", S::Kansuji,
       "十二京三千四百五十六兆七千八百九十億千二百三十四万五千六百七十八"},
      {"1,000,000円", S::Hankaku, "1000000円"},
      {"零", S::Hankaku, "0"},
      {"", S::Kansuji, ""},
      {"   ", S::Kansuji, "   "},
      {"条文", S::Kansuji, "条文"},
  };
  for (const Case& c : cases) {
    // The style is widened to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(format_numbers(c.text, c.style), c.want)
        << c.text << " style " << int(static_cast<uint8_t>(c.style));
  }
}

TEST(NumberFormatter, ValuesBeyondTwoPow63KeepTheirText) {
  using bexo_jpn_number_format::format_numbers;
  // The first numeral is too large and keeps its text, yet the later 2 is still converted, so one
  // such value does not stop the run.
  EXPECT_EQ(format_numbers("第千京条と2", S::Zenkaku), "第千京条と２");
  EXPECT_EQ(format_numbers("九千京", S::Hankaku), "九千京");
}

}  // namespace
}  // namespace tamsu
