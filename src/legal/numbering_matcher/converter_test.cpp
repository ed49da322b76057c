/*
 * Checks the converter with tables of input and expected value, then with a round trip over 1 to
 * 9999. Many cases sit on the border between two notations, where the order of attempts in the
 * converter decides the result.
 */
#include "legal/numbering_matcher/converter.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher::converter {
namespace {

using Opt = std::optional<int32_t>;

// The two values around 2147483648 fix both ends of the 32-bit range. "１．" fails because only an
// ASCII dot is dropped from the end.
TEST(ConverterTest, ParseNumberReadsEveryNotation) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"12", 12},
      {"１２", 12},
      {"十二", 12},
      {"1.2", std::nullopt},
      {"1.", 1},
      {"1..", std::nullopt},
      {"１．", std::nullopt},
      {".", std::nullopt},
      {"０１", std::nullopt},
      {"01", 1},
      {"-3", -3},
      {"+3", 3},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"一〇", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1a", std::nullopt},
      {"++1", std::nullopt},
      {"９９９９９９９９９９", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_number(text), want) << text;
}

// Bare units add up rather than multiply: "十千" is 10 + 1000 and "千千" is 2000. "九千九千" would add up
// to 18000, past the limit of 9999.
TEST(ConverterTest, KanjiNumbers) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"一万", std::nullopt},
      {"九千九百九十九", 9999},
      {"十千", 1010},
      {"九千九千", std::nullopt},
      // Digits written one after another are places.
      {"二三", 23},
      {"一〇", 10},
      {"二十三", 23},
      {"三百", 300},
      {"千二百三十四", 1234},
      {"百十", 110},
      {"千千", 2000},
      {"零", 0},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(kanji_to_number(text), want) << text;
}

TEST(ConverterTest, FormatNumberAndKanjiRoundTrip) {
  EXPECT_EQ(to_kanji_number(0), "零");
  EXPECT_EQ(to_kanji_number(10), "十");
  EXPECT_EQ(to_kanji_number(20), "二十");
  EXPECT_EQ(to_kanji_number(11), "十一");
  EXPECT_EQ(to_kanji_number(101), "百一");
  EXPECT_EQ(to_kanji_number(2000), "二千");
  EXPECT_EQ(to_kanji_number(9999), "九千九百九十九");
  EXPECT_EQ(to_kanji_number(10000), std::nullopt);
  EXPECT_EQ(to_kanji_number(-1), std::nullopt);
  EXPECT_EQ(format_number(12, NumType::kZenkakuNum), "１２");
  EXPECT_EQ(format_number(-12, NumType::kZenkakuNum), "-１２");
  EXPECT_EQ(format_number(-5, NumType::kHankakuNum), "-5");
  EXPECT_EQ(format_number(12000, NumType::kKanji), std::nullopt);
  // Starts at 1 because parse_number refuses the full-width form of 0 for its leading zero. ASSERT
  // stops at the first mismatch instead of reporting thousands.
  for (int32_t n = 1; n < 10000; ++n) {
    ASSERT_EQ(kanji_to_number(*to_kanji_number(n)), n);
    ASSERT_EQ(parse_number(*format_number(n, NumType::kZenkakuNum)), n);
  }
}

// The empty text and "０３" show the fallback style for text that is neither a full-width nor a
// kanji number.
TEST(ConverterTest, NumTypeOf) {
  EXPECT_EQ(num_type_of(""), NumType::kHankakuNum);
  EXPECT_EQ(num_type_of("３"), NumType::kZenkakuNum);
  EXPECT_EQ(num_type_of("０３"), NumType::kHankakuNum);
  EXPECT_EQ(num_type_of("三"), NumType::kKanji);
  EXPECT_EQ(num_type_of("3"), NumType::kHankakuNum);
}

// "I" must be roman 1 and not the ninth letter, and "ア" must take its iroha place 36. "xxi" lies
// past the last roman label and is too long for a single letter.
TEST(ConverterTest, LabelToOrdinal) {
  const std::pair<std::string_view, Opt> cases[] = {
      {"iii", 3},
      {" iii ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"1.", 1},
      {"1.2", std::nullopt},
      {"XX", 20},
      {"xxi", std::nullopt},
      {"c", 3},
      {"I", 1},
      {"Iv", 4},
      {"イ", 1},
      {"ア", 36},
      {"ン", 46},
      {"ヰ", 25},
      {"(a)", std::nullopt},
      {"　", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(label_to_ordinal(text), want) << text;
  EXPECT_EQ(iroha_ordinal("イロ"), std::nullopt);
  EXPECT_EQ(iroha_ordinal("ス"), 47);
  // The two orders disagree about the same character: ヰ is 25 in iroha and has no place in gojuon.
  EXPECT_EQ(gojuon_ordinal("ヤ"), 36);
  EXPECT_EQ(gojuon_ordinal("ヰ"), std::nullopt);
}

// A piece that is empty, whether in the middle or after the last dot, fails the whole text instead
// of being skipped.
TEST(ConverterTest, ParseDottedNumber) {
  EXPECT_EQ(parse_dotted_number("4.2.1"), (std::vector<int32_t>{4, 2, 1}));
  EXPECT_EQ(parse_dotted_number("-1.2"), (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(parse_dotted_number("4..1"), std::nullopt);
  EXPECT_EQ(parse_dotted_number("4.a"), std::nullopt);
  EXPECT_EQ(parse_dotted_number("1."), std::nullopt);
  EXPECT_EQ(parse_dotted_number(""), std::nullopt);
}

}  // namespace
}  // namespace numbering_matcher::converter
