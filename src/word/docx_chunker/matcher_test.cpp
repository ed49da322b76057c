/*
 * Pins the classifier with a table of sample lines, then checks predicates and the heading rewrite
 * that classify_paragraph does not call. Many rows come in near pairs that differ in one detail,
 * so a change to a pattern or to the order of the tests shows up as a wrong class on one side of a
 * pair.
 */
#include "word/docx_chunker/matcher.hpp"

#include <gtest/gtest.h>

namespace docx_chunker {
namespace {

using C = ParagraphClass;

TEST(ClassifyParagraph, Lines) {
  // branch is handed on as branch_articles; it matters for articles numbered with の.
  struct Case {
    const char* line;
    bool branch;
    C cls;
  };
  // Pairs worth keeping together: «第5条の2» is Body without the flag and ArticleHeading with it;
  // «(aa)» is a letter item but «(ab)» a Caption; «付則第一条» is an appendix heading but «附則第一条» is
  // Body.
  const Case cases[] = {
      {"第１条（目的）", false, C::ArticleHeading},
      {"　第 3 条", false, C::ArticleHeading},
      {"第十二条、", false, C::ArticleHeading},
      // Lines that begin with a reference are sentences, not headings.
      {"第三百三十二条（第四項及び第五項を除く。）の規定は、", false, C::Body},
      {"第十二条、第十三条の規定", false, C::Body},
      {"第三条の二（第一項を除く。）の規定", true, C::Body},
      {"第二編第一章（第二十七条を除く。）の規定は、", false, C::Body},
      {"第3条 の規定により", false, C::Body},
      {"第３条　に定める委託料は、", false, C::Body},
      {"第十一条本文に規定する", false, C::Body},
      {"第 3 条 本文", false, C::ArticleHeading},
      {"第三百三十二条　監査役は、", false, C::ArticleHeading},
      {"第九百七十九条の二　", true, C::ArticleHeading},
      {"第二百三十四条の規定", false, C::Body},
      {"第千条（目的）", false, C::ArticleHeading},
      {"第千二条　（負担付遺贈）", false, C::ArticleHeading},
      {"第一〇条", false, C::ArticleHeading},
      {"第千四十四条の二", true, C::ArticleHeading},
      {"第一編　総則", false, C::ChapterHeading},
      {"第１条（目的）　本契約は", false, C::ArticleHeading},
      {"第5条", false, C::ArticleHeading},
      {"第5条の2", false, C::Body},
      {"第5条の2", true, C::ArticleHeading},
      {"第2.1条", false, C::ArticleHeading},
      {"第1章　総則", false, C::ChapterHeading},
      {"第二節", false, C::ChapterHeading},
      {"第1　目的", false, C::ChapterHeading},
      {"第1　総則", false, C::Body},
      {"（目的）", false, C::Caption},
      {"（1）", false, C::ParenNumberItem},
      {"(a)", false, C::ParenLetterItem},
      {"(aa)", false, C::ParenLetterItem},
      {"(ab)", false, C::Caption},
      {"附　則", false, C::AppendixHeading},
      {"附則（抄）", false, C::AppendixHeading},
      {"附則抄", false, C::AppendixHeading},
      {"付則第一条", false, C::AppendixHeading},
      {"附則第一条", false, C::Body},
      {"別紙１", false, C::AppendixHeading},
      {"様　式", false, C::AppendixHeading},
      {"EXHIBIT A", false, C::AppendixHeading},
      {"Schedule 2", false, C::AppendixHeading},
      {"-----", false, C::AppendixHeading},
      {"目 次", false, C::TocHeading},
      {"ARTICLE 1.1", false, C::Body},
      {"Article IV", false, C::Body},
      {"令和　年　月　日", false, C::EraDate},
      {"2024年1月1日", false, C::Date},
      {"2024/01/01", false, C::Body},
      {"甲　東京都千代田区", false, C::PartyLine},
      {"甲は乙に", false, C::Body},
      {"", false, C::Blank},
      {"　　", false, C::Blank},
      {"|", false, C::Blank},
      {"GC12. Scope", false, C::GcClause},
      {"1. 目的", false, C::NumberedClause},
      {"③ 第三号", false, C::CircledNumberItem},
      {"【重要事項】", false, C::BracketHeading},
      {"本契約の成立を証するため、本書2通を作成し、各自1通を保有する。", false,
       C::AttestationClause},
      {"IN WITNESS WHEREOF, the parties", false, C::AttestationClause},
  };
  // EXPECT_EQ lets the loop go on after a failure, and the streamed line tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_paragraph(c.line, c.branch), c.cls) << c.line;
  }
}

TEST(Matcher, HeadingPredicates) {
  // The dotted number is what makes the difference from the next line.
  EXPECT_FALSE(is_english_article_heading("ARTICLE 1.1"));
  EXPECT_TRUE(is_english_article_heading("Article IV"));
  EXPECT_TRUE(is_dai_heading("第1　総則"));
  EXPECT_TRUE(is_numbered_heading("1. 目的"));
  EXPECT_TRUE(starts_with_hyphen_number("1-2 項目"));
  EXPECT_EQ(rewrite_article_heading("　第 ３ 条（目的）"), "第３条（目的）");
  // The rewrite looks for arabic digits, so a kanji number has to come back unchanged.
  EXPECT_EQ(rewrite_article_heading("第十二条"), "第十二条");
}

}  // namespace
}  // namespace docx_chunker
