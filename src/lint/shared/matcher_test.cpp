/*
 * Checks the heading patterns one by one and the choice made among them. Two helpers take separate
 * routes: one asks the combined set for positions, the other runs a single expression for its
 * label, so the table test holds both to the same list. The later tests cover neighbouring
 * patterns that match or exclude each other, and the byte ranges find_heading returns.
 */
#include "lint/shared/matcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

namespace shared {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

bool matches(std::string_view text, size_t position) {
  const auto all = HeadingMatcher::matching_patterns(text);
  return std::find(all.begin(), all.end(), position) != all.end();
}

// Asks for one given pattern rather than the winning one, so a label can be checked even where a
// lower position also matches.
std::string label(std::string_view text, size_t position) {
  re2::StringPiece groups[2];
  const re2::StringPiece subject(text.data(), text.size());
  const bool found = HeadingMatcher::expression(position).Match(subject, 0, subject.size(),
                                                                re2::RE2::ANCHOR_START, groups, 2);
  return found && groups[1].data() ? std::string(groups[1]) : "<none>";
}

// `label` is the exact text of group 1, including a closing separator where the pattern captures
// it, as in "ヰ ".
struct Case {
  size_t position;
  std::string_view text;
  std::string_view label;
};

// One line per pattern, in list order: the line matches the pattern and its label is group 1.
constexpr Case kCases[] = {
    {0, "第1条（目的）", "第1条"},
    {1, "第1条の2 本文", "第1条の2"},
    {2, "第1 総則", "第1"},
    {3, "第三条 目的", "第三条"},
    {4, "第三条の二　本文", "第三条の二"},
    {5, "第三 総則", "第三"},
    {6, "三 定義", "三"},
    {7, "1. 目的", "1."},
    {8, "1|2 範囲", "1|2"},
    {9, "1.2.3 範囲", "1.2.3"},
    {10, "1.2.3.4 範囲", "1.2.3.4"},
    {11, "1.2.3.4.5", "1.2.3.4.5"},
    {12, "1．2．3．4．5．6", "1．2．3．4．5．6"},
    {13, "1.2.3.4.5.6.7 x", "1.2.3.4.5.6.7"},
    {14, "1.2.3.4.5.6.7.8.", "1.2.3.4.5.6.7.8"},
    {15, "（１)本文", "（１)"},
    {16, "㊿ 本文", "㊿"},
    {17, "(A) text", "(A)"},
    {18, "（ａａ） text", "（ａａ）"},
    {19, "(BB) text", "(BB)"},
    {20, "(iv) text", "(iv)"},
    {21, "(IV) text", "(IV)"},
    {22, "(ア) 本文", "(ア)"},
    {23, "（ヰ）本文", "（ヰ）"},
    {24, "a) text", "a)"},
    {25, "B) text", "B)"},
    {26, "xii) text", "xii)"},
    {27, "XV) text", "XV)"},
    {28, "ｱ) 本文", "ｱ)"},
    {29, "ヱ）本文", "ヱ）"},
    {30, "12) 本文", "12)"},
    {31, "b. text", "b."},
    {32, "C, text", "C,"},
    {33, "xi. text", "xi."},
    {34, "XI. text", "XI."},
    {35, "イ．本文", "イ．"},
    {36, "ヰ 本文", "ヰ "},
    {37, "Article 3. Term", "Article 3."},
    {38, "ARTICLE IV: Term", "ARTICLE IV:"},
    {39, "Section 2 Scope", "Section 2 "},
    {40, "SECTION XII. Scope", "SECTION XII."},
};

TEST(HeadingMatcher, EachPatternMatchesItsLabel) {
  ASSERT_EQ(heading_patterns().size(), kHeadingPatternCount);
  // Catches a pattern added without a sample line, which the loop below could not notice.
  ASSERT_EQ(std::size(kCases), kHeadingPatternCount);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(matches(c.text, c.position));
    // find_heading would not do here: for "1.2.3 範囲" it stops at pattern 7 and gives "1.".
    EXPECT_EQ(label(c.text, c.position), c.label);
  }
}

TEST(HeadingMatcher, ArticleNumbers) {
  // Only 条 and white space, brackets or the end may follow the number.
  EXPECT_THAT(HeadingMatcher::matching_patterns("第1条（目的）"), Contains(0));
  // Pattern 1 needs の after 条, and pattern 2 allows no 条 behind the number.
  EXPECT_FALSE(matches("第1条（目的）", 1) || matches("第1条（目的）", 2));
  EXPECT_TRUE(matches("第1条の2", 1));
  EXPECT_FALSE(matches("第1条の2", 0));
  // The label starts after the leading ideographic spaces (three bytes each).
  EXPECT_EQ(find_heading("\u3000\u3000第 3 条"), std::make_pair(size_t{6}, size_t{15}));
  // Four characters of three bytes each make 12; the bracket falls into the second group. In the
  // next line the ASCII digit takes one byte, giving 3 + 1 + 3 = 7.
  EXPECT_EQ(find_heading("第１２条（定義）"), std::make_pair(size_t{0}, size_t{12}));
  EXPECT_EQ(find_heading("第1条"), std::make_pair(size_t{0}, size_t{7}));
}

TEST(HeadingMatcher, DottedNumbersAndSeparators) {
  EXPECT_THAT(HeadingMatcher::matching_patterns("1.2 範囲"), ElementsAre(7, 8));
  // Pattern 8 would give "1.2", but 7 comes first and its label ends after the first period.
  EXPECT_EQ(find_heading("1.2 範囲"), std::make_pair(size_t{0}, size_t{2}));
  // The class [\.|．] admits the vertical bar; pattern 8's does not.
  EXPECT_TRUE(matches("1|2", 8));
  EXPECT_FALSE(matches("1|2", 7));
}

TEST(HeadingMatcher, RepeatedLettersInParentheses) {
  for (std::string_view text : {"(a)", "(aa)", "(aaa)"}) {
    EXPECT_TRUE(matches(text, 17) && matches(text, 18)) << text;
  }
  // Four repeats exceed the limit of three, and a mixed pair fits no branch of the alternation.
  for (std::string_view text : {"(aaaa)", "(ab)"}) {
    EXPECT_FALSE(matches(text, 17) || matches(text, 18)) << text;
  }
  EXPECT_TRUE(matches("(ア)", 22) && matches("(ア)", 23));
  // Pattern 22 matches as well because ヰ lies within the range ア-ン.
  EXPECT_TRUE(matches("(ヰ)", 22) && matches("(ヰ)", 23));
  EXPECT_EQ(label("㊿本文", 16), "㊿");
}

TEST(HeadingMatcher, EnglishLabelsAndNonLabels) {
  // The separator between word and number is optional.
  EXPECT_TRUE(matches("ARTICLE3: Term", 37));
  for (size_t p = 37; p <= 40; ++p) EXPECT_FALSE(matches("article 3. Term", p));
  EXPECT_THAT(HeadingMatcher::matching_patterns(""), IsEmpty());
  // 一 is a numeral, but pattern 6 needs punctuation, white space, a bracket or the end behind it,
  // and 般 is none of these; 3 to 5 need a leading 第.
  for (size_t p = 3; p <= 6; ++p) EXPECT_FALSE(matches("一般条項", p));
  // White space counts as a stop character, so a single capital letter opening a sentence is
  // reported as a label.
  EXPECT_THAT(HeadingMatcher::matching_patterns("A dog barks"), ElementsAre(32));
  EXPECT_EQ(label("A dog barks", 32), "A ");
  EXPECT_THAT(HeadingMatcher::matching_patterns("I agree"), ElementsAre(32, 34));
  EXPECT_THAT(HeadingMatcher::matching_patterns("本契約は"), IsEmpty());
  EXPECT_EQ(find_heading("本契約は"), std::nullopt);
  EXPECT_THAT(HeadingMatcher::matching_patterns("第1条"), Not(IsEmpty()));
}

}  // namespace
}  // namespace shared
