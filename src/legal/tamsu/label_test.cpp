/*
 * Pins the label code from the bottom up: single orders reading and writing labels, matcher lists
 * that choose among orders, and a parser that turns legal references such as 第三条第二項 into numbered
 * fields. Order and matcher tests pass decoded text, so their indexes and lengths count chars, not
 * bytes; the parser takes the encoded string and reports chars too. Many tests reuse one object
 * over several calls on purpose, so the order of the statements matters: what a failed or later
 * call leaves behind is part of what is checked.
 */
#include <gtest/gtest.h>

#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"
#include "legal/tamsu/chars.hpp"
#include "legal/tamsu/label_matcher.hpp"
#include "legal/tamsu/label_order.hpp"
#include "legal/tamsu/tiru_order.hpp"

namespace tamsu {
namespace {

using B = LabelBracket;

// The returned string is a temporary in the calls below, so a view of it is good until the end of
// that full expression; results are read from the order or list afterwards, not from the text.
std::u32string u32(std::string_view s) { return Chars(s).cps; }

// One row of a reading table. With length 0 the row expects no label, and its value and bracket
// are fillers that are not compared.
struct ParseCase {
  std::string text;
  uint64_t length;
  uint64_t value;
  B bracket;
};

template <class Order>
void expect_parses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    // A fresh order for each row, so a value left by the row before cannot make this one pass.
    Order order;
    EXPECT_EQ(order.parse_at(u32(c.text), 0), c.length) << c.text;
    if (c.length == 0) continue;
    EXPECT_EQ(order.value(), c.value) << c.text;
    EXPECT_EQ(order.bracket(), c.bracket) << c.text;
  }
}

TEST(LabelOrders, Reading) {
  // An opening bracket needs a closing one, so "(イ" reads as nothing, but the closer may be of
  // another kind: "(イ]" still counts as Paren. A closing square bracket without an opener is left
  // unread, which makes "イ]" a bare label of length 1.
  expect_parses<BexoOrderIrohaKata>({{"(イ)", 3, 1, B::Paren},
                                     {"イ．", 2, 1, B::ZenkakuPeriod},
                                     {"イ", 1, 1, B::Bare},
                                     {"(イ", 0, 0, B::Bare},
                                     {"ア)", 2, 36, B::CloseParen},
                                     {"(イ]", 3, 1, B::Paren},
                                     {"ｦ", 1, 12, B::Bare},
                                     {"ヰ", 1, 25, B::Bare},
                                     {"イ]", 1, 1, B::Bare}});
  // The same katakana have other ordinals here: ア is 1 instead of 36, and ｦ is 47 instead of 12.
  expect_parses<BexoOrderGojuonKata>({{"ア)", 2, 1, B::CloseParen},
                                      {"ｲ", 1, 2, B::Bare},
                                      {"ｴ", 1, 4, B::Bare},
                                      {"ｦ", 1, 47, B::Bare},
                                      {"ン", 1, 48, B::Bare}});
  expect_parses<BexoOrderAlphabet>({{"［ｂ］", 3, 2, B::ZenkakuSquare}, {"a]", 1, 1, B::Bare}});
  // A numeral ends where it stops being well formed: "IIII" gives 3 chars and value 3. Unicode
  // numerals add up char by char, ⅩⅣ being 10 + 4, while the single char Ⅻ is not accepted.
  expect_parses<BexoOrderRoman>({{"(iv)", 4, 4, B::Paren},
                                 {"Ⅻ", 0, 0, B::Bare},
                                 {"MMMCMXCIX", 9, 3999, B::Bare},
                                 {"XIV.", 4, 14, B::Period},
                                 {"mmxxiv", 6, 2024, B::Bare},
                                 {"IIII", 3, 3, B::Bare},
                                 {"Xi", 2, 11, B::Bare},
                                 {"ⅩⅣ", 2, 14, B::Bare},
                                 {"Ⅳ", 1, 4, B::Bare}});
  // A number is a single char, so in "（１２）" the ２ stands where the closer is expected and the
  // whole label fails. ASCII digits and zero are no labels.
  expect_parses<YovaTiruOrderNumber>({{"（１２）", 0, 0, B::Bare},
                                      {"（１）", 3, 1, B::ZenkakuParen},
                                      {"1", 0, 0, B::Bare},
                                      {"０", 0, 0, B::Bare},
                                      {"\uE4C6", 1, 10, B::Bare}});

  BexoOrderAlphabet alpha;
  alpha.parse_at(u32("［ｂ］"), 0);
  EXPECT_EQ(alpha.width(), 0);
  EXPECT_EQ(alpha.letter_case(), 1);
  BexoOrderRoman roman;
  roman.parse_at(u32("(iv)"), 0);
  EXPECT_EQ(roman.width(), 1);
  EXPECT_EQ(roman.letter_case(), 1);
  // In mixed case the first letter decides: "Xi" is recorded as upper.
  roman.parse_at(u32("Xi"), 0);
  EXPECT_EQ(roman.letter_case(), 0);
  BexoOrderIrohaKata iroha;
  EXPECT_EQ(iroha.parse_at(u32("xイ"), 1), 1u);
  // An index equal to the text's length is allowed and finds no label.
  EXPECT_EQ(iroha.parse_at(u32("イ"), 1), 0u);
}

TEST(LabelOrders, RenderingAndSteps) {
  BexoOrderIrohaKata iroha;
  iroha.set_value(3);
  iroha.set_width(1);
  iroha.set_bracket(B::ZenkakuParen);
  EXPECT_EQ(iroha.render(), "（ﾊ）");
  EXPECT_TRUE(iroha.set_value(48));
  // Stepping past the end reports false but still stores the new value, 49, so a caller must check
  // the result before rendering.
  EXPECT_FALSE(iroha.next());
  EXPECT_EQ(iroha.value(), 49u);
  EXPECT_FALSE(iroha.set_value(0));

  BexoOrderAlphabet alpha;
  alpha.set_value(27);
  // Out of range, the value is written in digits inside the current bracket, here the default
  // Paren.
  EXPECT_EQ(alpha.render(), "(27)");
  alpha.set_value(2);
  alpha.set_letter_case(1);
  EXPECT_EQ(alpha.render(), "(b)");

  BexoOrderGojuonKata gojuon;
  gojuon.parse_at(u32("(ア)"), 0);
  EXPECT_TRUE(gojuon.next());
  EXPECT_EQ(gojuon.render(), "(イ)");
  gojuon.set_value(49);
  EXPECT_EQ(gojuon.render(), "(49)");
  // Coming back from outside works because the value was kept: 49 - 48 = 1, which is ア again.
  EXPECT_TRUE(gojuon.retreat(48));
  EXPECT_EQ(gojuon.render(), "(ア)");

  BexoOrderRoman roman;
  roman.set_value(2024);
  EXPECT_EQ(roman.render(), "MMXXIV");
  roman.set_width(2);
  // Unicode width uses the single char Ⅳ for 4, where the other widths write two letters.
  EXPECT_EQ(roman.render(), "ⅯⅯⅩⅩⅣ");
  roman.set_width(0);
  roman.set_letter_case(1);
  EXPECT_EQ(roman.render(), "ｍｍｘｘｉｖ");
  roman.set_value(4000);
  EXPECT_EQ(roman.render(), "4000");

  YovaTiruOrderNumber number;
  number.parse_at(u32("（１）"), 0);
  // The brackets were read into the state, yet rendering leaves them out.
  EXPECT_EQ(number.render(), "１");
  number.set_value(99);
  EXPECT_EQ(number.render(), "\uE51F");
}

TEST(LabelOrders, PrivateUse) {
  YovaTiruOrderKakkoRoman roman;
  EXPECT_EQ(roman.parse_at(u32("\uE46A"), 0), 1u);
  EXPECT_EQ(roman.value(), 3u);
  // U+E47C lies one past the 20 numerals that start at U+E468. The failed read must keep the
  // earlier value 3.
  EXPECT_EQ(roman.parse_at(u32("\uE47C"), 0), 0u);
  EXPECT_EQ(roman.value(), 3u);
  roman.set_value(21);
  EXPECT_EQ(roman.render(), "(xxi)");
  roman.set_value(4000);
  EXPECT_EQ(roman.render(), "(4000)");

  YovaTiruOrderKakkoGojuonKata kata;
  EXPECT_EQ(kata.parse_at(u32("\uE6C8"), 0), 1u);
  EXPECT_EQ(kata.value(), 47u);
  EXPECT_EQ(kata.render(), "\uE6C8");
  // U+E6CA falls in a gap between the characters of the last four kana, so it has no ordinal.
  EXPECT_EQ(kata.parse_at(u32("\uE6CA"), 0), 0u);
  kata.set_value(49);
  EXPECT_EQ(kata.render(), "49");

  YovaTiruOrderKakkoNumber number;
  number.set_value(100);
  EXPECT_EQ(number.render(), "(100)");
  number.set_value(99);
  EXPECT_EQ(number.render(), "\uE586");
  YovaTiruOrderKakkoAlphabet letter;
  EXPECT_EQ(letter.parse_at(u32("\uE696"), 0), 1u);
  EXPECT_EQ(letter.value(), 26u);
  EXPECT_EQ(letter.bracket(), B::Paren);
}

TEST(LabelMatchers, Restrictions) {
  LabelMatcherList list;
  std::vector<std::optional<LabelMatcher>> m;
  m.push_back(LabelMatcher::with_bracket_sets(std::make_unique<BexoOrderIrohaKata>(), std::nullopt,
                                              {B::Paren, B::ZenkakuParen}, 2));
  list.assign(std::move(m));
  LabelOrder* o = list.match_at(u32("(ロ)"), 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->value(), 2u);
  EXPECT_EQ(list.start(), 0);
  EXPECT_EQ(list.length(), 3);
  // A failed match resets the position to -1 and 0, so the previous hit cannot be mistaken for a
  // new one.
  EXPECT_FALSE(list.match_at(u32("ロ."), 0));
  EXPECT_EQ(list.start(), -1);
  EXPECT_EQ(list.length(), 0);

  LabelMatcherList cases;
  // After the move the vector's content is unspecified; clear() gives it a known state before
  // reuse.
  m.clear();
  m.push_back(
      LabelMatcher::with_brackets(std::make_unique<BexoOrderAlphabet>(), 3, B::CloseParen, 0));
  m.push_back(LabelMatcher(std::make_unique<BexoOrderRoman>()));
  cases.assign(std::move(m));
  // The first matcher that accepts wins. "i)" is the ninth letter, not roman 1; the letter
  // matcher's case argument 0 turns "I)" away, which then falls through to the roman order and
  // gives 1.
  o = cases.match_at(u32("i)"), 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->value(), 9u);
  o = cases.match_at(u32("I)"), 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->value(), 1u);
  EXPECT_FALSE(o->has_width() && o->width() != 1);
  EXPECT_FALSE(cases.match_at(u32("I)"), 2));
  EXPECT_EQ(cases.start(), -1);

  LabelMatcherList empty;
  EXPECT_FALSE(empty.match_at(u32("イ"), 0));
  // Matching on a cleared list leaves the last position alone, so the length is still 3 from this
  // hit.
  list.match_at(u32("(ロ)"), 0);
  list.clear();
  EXPECT_FALSE(list.match_at(u32("(ロ)"), 0));
  EXPECT_EQ(list.length(), 3);

  m.clear();
  m.push_back(LabelMatcher(std::make_unique<BexoOrderIrohaKata>()));
  // The empty entry cuts the list short: "a" would read as a letter, but the matcher behind the
  // gap gives no match.
  m.push_back(std::nullopt);
  m.push_back(LabelMatcher(std::make_unique<BexoOrderAlphabet>()));
  list.assign(std::move(m));
  EXPECT_FALSE(list.match_at(u32("a"), 0));

  m.clear();
  m.push_back(LabelMatcher::with_brackets(std::make_unique<YovaTiruOrderKakkoNumber>(), 0,
                                          B::ZenkakuParen, 2));
  list.assign(std::move(m));
  EXPECT_TRUE(list.match_at(u32("\uE524"), 0));  // width and bracket do not apply here
}

// Level 1 takes bare full-width iroha labels, level 2 numbers in round brackets. Each test gets
// its own parser.
class PositionParser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::optional<LabelMatcher>> level1, level2;
    level1.push_back(
        LabelMatcher::with_brackets(std::make_unique<BexoOrderIrohaKata>(), 0, B::Bare, 2));
    level2.push_back(LabelMatcher::with_bracket_sets(std::make_unique<YovaTiruOrderNumber>(),
                                                     std::nullopt, {B::Paren, B::ZenkakuParen}, 2));
    parser.set_label_matchers_1(std::move(level1));
    parser.set_label_matchers_2(std::move(level2));
  }
  BexoPosJkgHssParser parser;

  // std::get throws when the detail holds the other alternative, so a wrong kind of position fails
  // the test.
  BexoPosKeyDetailJkgEx jkg() const { return std::get<BexoPosKeyDetailJkgEx>(parser.detail()); }
  BexoPosKeyDetailHss hss() const { return std::get<BexoPosKeyDetailHss>(parser.detail()); }
};

TEST_F(PositionParser, Articles) {
  ASSERT_TRUE(parser.parse("第三条第二項第一号"));
  EXPECT_EQ(jkg().jkg.jou_oya, 3u);
  EXPECT_EQ(jkg().jkg.kou_oya, 2u);
  EXPECT_EQ(jkg().jkg.gou_oya, 1u);
  EXPECT_EQ(parser.start(), 0u);
  EXPECT_EQ(parser.length(), 9u);
  EXPECT_TRUE(parser.is_jkg());

  // Branch numbers follow の or ノ; spaces and ASCII digits make no difference to the result.
  for (const char* t : {"第三条の二の三", "第 3 条 ノ 2 の 3"}) {
    ASSERT_TRUE(parser.parse(t)) << t;
    EXPECT_EQ(jkg().jkg.jou_oya, 3u) << t;
    EXPECT_EQ(jkg().jkg.jou_eda1, 2u) << t;
    EXPECT_EQ(jkg().jkg.jou_eda2, 3u) << t;
  }
  ASSERT_TRUE(parser.parse("三条"));
  EXPECT_EQ(parser.start(), 0u);
  // The search skips leading text, so the start is 1, after 法.
  ASSERT_TRUE(parser.parse("法第五条"));
  EXPECT_EQ(parser.start(), 1u);

  ASSERT_TRUE(parser.parse("第三条第二号イ（１）"));
  EXPECT_EQ(jkg().jkg.jou_oya, 3u);
  EXPECT_EQ(jkg().jkg.gou_oya, 2u);
  EXPECT_EQ(jkg().gou_saibun1, 1u);
  EXPECT_EQ(jkg().gou_saibun2, 1u);
  EXPECT_EQ(parser.length(), 10u);

  // A leading label followed by a space is a position of its own: ロ gives 2 and the article after
  // it stays outside the match. Without anything after it, a lone イ is refused further down.
  ASSERT_TRUE(parser.parse("ロ　第五条"));
  EXPECT_EQ(jkg(), (BexoPosKeyDetailJkgEx{{}, 2, 0, 0, 0, false}));
  EXPECT_EQ(parser.start(), 0u);
  EXPECT_EQ(parser.length(), 1u);
  EXPECT_TRUE(parser.is_jkg());

  EXPECT_FALSE(parser.parse("前条第二項"));
  // The failed parse also drops the detail of the previous success.
  EXPECT_TRUE(std::holds_alternative<poskey_detail::None>(parser.detail()));
  ASSERT_TRUE(parser.parse("第二項"));
  EXPECT_EQ(jkg().jkg.kou_oya, 2u);
  EXPECT_EQ(jkg().jkg.jou_oya, 0u);
  EXPECT_FALSE(parser.parse("イ"));
  ASSERT_TRUE(parser.parse("第三条イ"));
  EXPECT_EQ(jkg().gou_saibun1, 1u);
  EXPECT_FALSE(parser.parse("(2)"));
  EXPECT_FALSE(parser.parse(""));
}

TEST_F(PositionParser, PartsAndChapters) {
  ASSERT_TRUE(parser.parse("第一編第二章第三節"));
  EXPECT_EQ(hss().hen_oya, 1u);
  EXPECT_EQ(hss().syou_oya, 2u);
  EXPECT_EQ(hss().setsu_oya, 3u);
  EXPECT_FALSE(parser.is_jkg());
  EXPECT_EQ(parser.length(), 9u);
  ASSERT_TRUE(parser.parse("第二章の二"));
  EXPECT_EQ(hss().syou_oya, 2u);
  EXPECT_EQ(hss().syou_eda1, 2u);
  // The part number from the first parse must not carry over into this one.
  EXPECT_EQ(hss().hen_oya, 0u);
  ASSERT_TRUE(parser.parse("第一款第二目"));
  EXPECT_EQ(hss().kan_oya, 1u);
  EXPECT_EQ(hss().moku_oya, 2u);
}

TEST(PositionParserLevels, BareSubdivisionAndNoMatchers) {
  BexoPosJkgHssParser parser;
  std::vector<std::optional<LabelMatcher>> roman;
  roman.push_back(LabelMatcher::with_bracket_sets(std::make_unique<BexoOrderRoman>(), std::nullopt,
                                                  {B::Paren}, 2));
  parser.set_label_matchers_1(std::move(roman));
  ASSERT_TRUE(parser.parse("(ii) 2"));
  EXPECT_EQ(std::get<BexoPosKeyDetailJkgEx>(parser.detail()).gou_saibun1, 2u);
  EXPECT_EQ(parser.start(), 0u);
  EXPECT_EQ(parser.length(), 4u);
  // The same text no longer parses once level 1 has no matchers, so the label was recognised
  // through them alone.
  parser.set_label_matchers_1({});
  EXPECT_FALSE(parser.parse("(ii) 2"));
}

}  // namespace
}  // namespace tamsu
