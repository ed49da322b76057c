/*
 * Checks how legal text is cut at article headings, caption lines and chapter lines, mostly
 * through tables of input and expected result. The heading table compares labels alone, in order,
 * with nullopt standing for text ahead of the first heading. Captions are checked by the offset
 * returned, chapters by title and block index. The split test ends by running
 * split_at_chapter_lines and then chapter_titles, the order that finds a chapter below the fifth
 * line.
 */
#include "toolkit/chunker/legal_structure.hpp"

#include <gtest/gtest.h>

namespace toolkit::chunker {
namespace {

using Labels = std::vector<std::optional<std::string>>;

Labels labels(const std::vector<HeadingSection>& sections) {
  Labels out;
  for (const auto& s : sections) out.push_back(s.label);
  return out;
}

TEST(HeadingSectionsTest, OneSectionPerArticleWithItsCaption) {
  const std::string text = "第1条 目的\n本文一。\n（定義）\n\n第2条 定義\n本文二。";
  const auto sections = heading_sections(text, article_regex(), std::nullopt);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (HeadingSection{"第1条 目的\n本文一。", "第1条", 0}));
  EXPECT_EQ(sections[1].label, "第2条");
  // The caption and the blank line under it leave the first section and open the second, because
  // the cut is made at the caption line.
  EXPECT_EQ(sections[1].text, "（定義）\n\n第2条 定義\n本文二。");
  EXPECT_EQ(sections[1].start, text.find("（定義）"));
}

TEST(HeadingSectionsTest, LabelsAndWhatCountsAsAHeading) {
  struct Row {
    std::string text;
    bool english;
    Labels want;
  };
  // The long row of references expects two labels from seventeen lines: the lines between 第5条 and
  // the last one start with an article number but go on as a sentence, even with a bracket in
  // between as in 第6条（禁止事項）第3項の規定. The nine-digit row exceeds the eight numerals the pattern
  // allows, so its text stays one unlabelled section.
  const Row rows[] = {
      {"前文\n第1条 a\n第2条 b", false, {std::nullopt, "第1条", "第2条"}},
      {"\u3000\u3000第5条 a", false, {"第5条"}},
      {"第１２条 a\n第十二条 b\n第一百条 c\n第3条の2（期間）d",
       false,
       {"第１２条", "第十二条", "第一百条", "第3条の2"}},
      {"第123456789条 a", false, {std::nullopt}},
      // PDF readers space a label out; the heading is read without the blanks.
      {"第 2 条 a\n第 ２ 条 b\n第　3　条 c", false, {"第2条", "第2条", "第3条"}},
      {"x\n\u0085第7条 a", false, {std::nullopt, "第7条"}},  // U+0085 is White_Space
      // A line that opens with a reference is text of the article it stands in.
      {"第5条（損害賠償）\n第3条の規定にかかわらず、\n第2条に定める委託料は、\n"
       "第一条の規定にかかわらず、\n第3条の2の規定により\n第十一条本文に規定する\n"
       "第五条ただし書の場合\n第九条前段\n第3条及び第4条\n第3条または第4条\n"
       "第3条から第5条まで\n第3条、第4条\n第6条（禁止事項）第3項の規定\n第3条第2項\n"
       "第 3 条 の規定\n第３条　に定める\n第6条 秘密保持",
       false,
       {"第5条", "第6条"}},
      {"第千条 a\n第千二条　（負担付遺贈）b\n第一〇条 c",
       false,
       {"第千条", "第千二条", "第一〇条"}},
      {"ARTICLE 5 TERM\nSection 2.1 x\nSec. 4 y\n1. Definitions\nARTICLE IV z\narticle 3 w",
       true,
       {"ARTICLE 5", "Section 2.1", "Sec. 4", "1. Definitions", "ARTICLE IV"}},
      // A numbered clause's label is its first word whole, never cut inside it.
      {"3. The file\n10000. Deprecated calls\n12. Governing-law clause\n7. XY",
       true,
       {"3. The", "10000. Deprecated", "12. Governing", "7. XY"}},
      // A numbered clause whose line is its text is labelled by its number.
      {"2. The receiving party shall keep the information secret.\n3. Term\n"
       "4. The Supplier may use subcontractors with the consent of the Customer",
       true,
       {"2.", "3. Term", "4."}},
      // Clause text without its sentence end still runs on; headings keep their first word.
      {"2. The receiving party shall\n3. Confidentiality\n4. Governing Law\n"
       "5. Term and Termination\n6. The Supplier is liable\n7. Governing Law and Jurisdiction\n"
       "8. Each party agrees\n9. Limitation of the Liability of Each Party",
       true,
       {"2.", "3. Confidentiality", "4. Governing", "5. Term", "6.", "7. Governing", "8.",
        "9. Limitation"}},
  };
  for (const Row& r : rows) {
    const auto& re = r.english ? english_article_regex() : article_regex();
    // The limit of 80 given for English rows is longer than the labels expected here, so this
    // table does not exercise the cutting of labels.
    EXPECT_EQ(
        labels(heading_sections(r.text, re, r.english ? std::optional<size_t>(80) : std::nullopt)),
        r.want)
        << r.text;
  }
}

TEST(CaptionLineStartTest, OnlyABareParenthesisedLineIsACaption) {
  struct Row {
    std::string before;  // the text between the boundary and the heading
    bool caption;
  };
  const Row rows[] = {
      {"本文。\n（目的）\n", true},
      {"本文。\n  (Purpose)\n\n", true},
      {"本文。\n\u3000（目的）\u3000\n", true},
      {"This applies (see Article 3)\n", false},
      {"本文。\n(目的）\n", false},     // mixed brackets
      {"本文。\n（（目的）\n", false},  // an opener inside
      {"本文。\n", false},
      {"\n\n", false},
  };
  for (const Row& r : rows) {
    // The "X" puts the boundary at 1, so a result counted from the boundary instead of from the
    // start of the text would fail.
    const std::string text = "X" + r.before + "第2条";
    const size_t heading = text.size() - std::string("第2条").size();
    // find_last_of looks for single bytes, which is enough to land on the closing bracket in the
    // caption rows; the line feed before it gives the line's start, leading blanks included. The
    // other rows do not use this value.
    const size_t line = text.rfind('\n', text.find_last_of(")）")) + 1;
    EXPECT_EQ(caption_line_start(text, heading, 1), r.caption ? line : heading) << r.before;
  }
  // A boundary at the heading, or past it as in the next check, returns the heading's own offset.
  EXPECT_EQ(caption_line_start("第2条", 0, 0), 0u);
  EXPECT_EQ(caption_line_start("ab第2条", 2, 5), 2u);
}

TEST(ChapterTitlesTest, TitlesFromTheFirstLinesRecordedOnce) {
  auto block = [](std::string text) {
    core::ParsedBlock b;
    b.text = std::move(text);
    return b;
  };
  struct Row {
    std::string text;
    std::optional<std::string> title;
  };
  const Row rows[] = {
      {"第1章\n総則\n本文", "第1章 総則"},
      {"第1章　総則及び定義\n本文", "第1章　総則及び定義"},
      {"第1章　総則\n\n目的", "第1章　総則 目的"},
      {"Chapter 3\nScope of the agreement", "Chapter 3"},
      {"第2章\n第5条", "第2章 第5条"},
      {"3章 総則の定めの解説", "3章 総則の定めの解説"},
      {"3章\n", "3章"},
      {"3章1", std::nullopt},
      {"a\nb\nc\nd\ne\n第1章 六行目", std::nullopt},
      {"  第七章 総則及び定義の条項\n", "第七章 総則及び定義の条項"},
  };
  for (const Row& r : rows) {
    const auto titles = chapter_titles({block(r.text)});
    if (r.title) {
      ASSERT_EQ(titles.size(), 1u) << r.text;
      EXPECT_EQ(titles[0].title, *r.title);
    } else {
      EXPECT_TRUE(titles.empty()) << r.text;
    }
  }
  // The block "x" has no title and does not interrupt the running header, so block 2 adds nothing;
  // the new chapter keeps its own index, 3.
  const auto running =
      chapter_titles({block("第1章 総則及び定義\n第1条"), block("x"),
                      block("第1章 総則及び定義\n第2条"), block("第2章 契約の成立")});
  EXPECT_EQ(running,
            (std::vector<ChapterTitle>{{0, "第1章 総則及び定義"}, {3, "第2章 契約の成立"}}));
}

TEST(SplitAtChapterLinesTest, ChapterLinesBeginBlocks) {
  core::ParsedBlock b;
  b.heading_path = {"h"};
  b.page = 3;
  b.text = "前文\r\n第1章 総則\n第1条 目的\n";
  const auto out = split_at_chapter_lines({b});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "前文");
  // The final line feed is gone because the piece is joined again from its lines.
  EXPECT_EQ(out[1].text, "第1章 総則\n第1条 目的");
  EXPECT_EQ(out[1].heading_path, b.heading_path);
  EXPECT_EQ(out[1].page, 3u);
  // A chapter on the first line causes no cut. The blank and the empty block that follow come back
  // as one block each, so no input block is lost.
  b.text = "第1章 総則\n第1条";
  EXPECT_EQ(split_at_chapter_lines({b}), std::vector<core::ParsedBlock>({b}));
  b.text = " \n ";
  EXPECT_EQ(split_at_chapter_lines({b}), std::vector<core::ParsedBlock>({b}));
  b.text = "";
  EXPECT_EQ(split_at_chapter_lines({b}).size(), 1u);
  // The chapter is the sixth line, out of reach for chapter_titles until the split makes it the
  // first line of a second block.
  const std::string six = "a\nb\nc\nd\ne\n第1章 六行目";
  b.text = six;
  EXPECT_EQ(chapter_titles(split_at_chapter_lines({b})).size(), 1u);
}

TEST(TextLinesTest, CutsAfterLineFeeds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), V{});
  EXPECT_EQ(text_lines("a\r\nb\n"), (V{"a", "b"}));
  // The carriage return stays because no line feed follows it.
  EXPECT_EQ(text_lines("\n\nx\r"), (V{"", "", "x\r"}));
}

}  // namespace
}  // namespace toolkit::chunker
