#include "legal/numbering_matcher/ja/regex.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher::ja::regex {
namespace {

TEST(JaRegexTest, NumberHasNoLeadingZero) {
  const base::Regex& re = JA_FULL_REFERENCE();
  EXPECT_FALSE(re.contains("0条"));
  EXPECT_FALSE(re.contains("０条"));
  const auto m = re.search("05条");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(3), "5");
}

TEST(JaRegexTest, FullReferenceGroups) {
  const auto m = JA_FULL_REFERENCE().search("第三条の二第１項第3号");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "第三条の二第１項第3号");
  EXPECT_EQ(m->group(2), "第");
  EXPECT_EQ(m->group(3), "三");
  EXPECT_EQ(m->group(5), "二");
  EXPECT_EQ(m->group(7), "第");
  EXPECT_EQ(m->group(8), "１");
  EXPECT_EQ(m->group(12), "第");
  EXPECT_EQ(m->group(13), "3");
}

TEST(JaRegexTest, HeadingsNeedTheirDelimiters) {
  EXPECT_TRUE(JA_ARTICLE_HEADING().contains("第 ３ 条の 2"));
  for (const char* text : {"第3条　本文", "第3条（目的）", "第3条：定義", "　第3条 x"}) {
    EXPECT_TRUE(JA_ARTICLE_HEADING_DELIMITED().contains(text)) << text;
  }
  EXPECT_FALSE(JA_ARTICLE_HEADING_DELIMITED().contains("第3条"));
  for (const char* text : {"（イ） ", "ア) ", "一 "}) {
    EXPECT_TRUE(JA_LABEL_HEADING().contains(text)) << text;
  }
  EXPECT_FALSE(JA_LABEL_HEADING().contains("（イ）"));
}

TEST(JaRegexTest, RelativeParagraphGroups) {
  auto m = JA_RELATIVE_PARAGRAPH().search("前項第2号");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(3), "第");
  EXPECT_EQ(m->group(4), "2");
  m = JA_RELATIVE_PARAGRAPH().search("同項");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "同項");
  EXPECT_FALSE(m->has_group(2));
  EXPECT_EQ(JA_RELATIVE_PARAGRAPH().group_index("gou_branch_num"), 6);
}

TEST(JaRegexTest, DottedArticleNumber) {
  EXPECT_TRUE(has_dotted_article_number("第3.2条"));
  EXPECT_TRUE(has_dotted_article_number("３．２条"));
  EXPECT_FALSE(has_dotted_article_number("第3条の2"));
}

}  // namespace
}  // namespace numbering_matcher::ja::regex
