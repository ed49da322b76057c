/*
 * Checks the chunker from single annotated lines up to whole chunk texts. Most cases build
 * paragraphs by hand and run them through annotation and splitting without any XML; one calls
 * split_into_groups directly, and the last goes through the parser to see its error. Expected
 * chunk texts show line ends as \n, so blank lines and markers can be told from their place in the
 * string.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "word/docx_chunker/docx_chunker.hpp"

namespace docx_chunker {
namespace {

using ooxml_parser::OoxmlDocument;
using ooxml_parser::OoxmlParagraph;

// Appends the closing \r that annotation strips again, so the texts in the tests are written
// without it.
OoxmlParagraph paragraph(std::string text, std::string label = "", std::optional<int32_t> id = {}) {
  OoxmlParagraph p;
  p.text = std::move(text) + "\r";
  p.numbering_text = std::move(label);
  p.para_id = id;
  return p;
}

// Keeps branch splitting off and returns only the texts, in chunk order.
std::vector<std::string> chunk_texts(const std::vector<OoxmlParagraph>& paragraphs,
                                     bool disable_table_splitting = false) {
  OoxmlDocument doc;
  doc.paragraphs = paragraphs;
  std::vector<std::string> out;
  for (const DocxChunk& c : chunk_document(doc, disable_table_splitting, false))
    out.push_back(c.text);
  return out;
}

TEST(Annotate, LabelsSegmentsAndTables) {
  OoxmlDocument doc;
  doc.paragraphs = {paragraph("第 ３ 条　目的"),
                    paragraph("　目的", "第1条"),
                    paragraph(" Purpose", "1. "),
                    paragraph("A\x0C"
                              "B",
                              "", 7),
                    paragraph(""),
                    paragraph("\x0C")};
  doc.paragraphs[3].list_level_number = 0;
  OoxmlParagraph cell = paragraph("c");
  cell.with_in_table = true;
  OoxmlParagraph last = paragraph("d");
  // The in-table flag stays unset here, so the \x07 alone must draw this paragraph into the table
  // run.
  last.text += "\x07";
  doc.paragraphs.insert(doc.paragraphs.end(), {cell, cell, cell, last});

  const Annotated a = annotate_paragraphs(doc, false);
  using K = ChunkItem::Kind;
  // Three labelled lines, then A, page break and B, a blank, a page break, and one marker for four
  // table paragraphs: 3 + 3 + 1 + 1 + 1 = 9.
  ASSERT_EQ(a.items.size(), 9u);
  EXPECT_EQ(a.items[0].text, "第３条　目的");
  EXPECT_EQ(a.items[0].paragraph_class, ParagraphClass::ArticleHeading);
  EXPECT_EQ(a.items[1].text, "第1条　目的");
  EXPECT_EQ(a.items[2].text, "1. Purpose");
  EXPECT_EQ(a.items[3].text, "A");
  EXPECT_EQ(a.items[3].list_level, 0);
  EXPECT_EQ(a.items[4].kind, K::PageBreakMarker);
  EXPECT_EQ(a.items[5].text, "B");
  // A and B come from one paragraph: both carry its id, but only the first has the list level.
  EXPECT_FALSE(a.items[5].list_level);
  EXPECT_EQ(a.items[5].para_id, 7);
  EXPECT_EQ(a.items[6].paragraph_class, ParagraphClass::Blank);
  EXPECT_EQ(a.items[7].kind, K::PageBreakMarker);
  EXPECT_EQ(a.items[8].kind, K::TableMarker);
  EXPECT_EQ(a.article_positions, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(paragraph_layout_text(doc.paragraphs[1]), "第1条目的");
}

// A bracket title opens the chunk of the article below it, and the closing sentence opens one that
// also takes the date and party lines.
TEST(Split, ContractStructure) {
  EXPECT_EQ(
      chunk_texts({paragraph("業務委託契約書", "", 1), paragraph("甲と乙は次のとおり契約する。"),
                   paragraph("（目的）"), paragraph("第１条（目的）"), paragraph("本文一"),
                   paragraph("（定義）"), paragraph("第２条（定義）"), paragraph("本文二"),
                   paragraph("本契約の成立を証するため、本書2通を作成し、各自1通を保有する。"),
                   paragraph("令和6年4月1日"), paragraph("甲　東京都千代田区")}),
      (std::vector<std::string>{"業務委託契約書\n甲と乙は次のとおり契約する。",
                                "（目的）\n第１条（目的）\n本文一",
                                "（定義）\n第２条（定義）\n本文二",
                                "本契約の成立を証するため、本書2通を作成し、各自1通を保有する。\n令"
                                "和6年4月1日\n甲　東京都千代田区"}));
}

TEST(Split, BreaksTablesAndBlanks) {
  // The literal is split because a hex escape takes in every hex digit that follows, so B would
  // become part of it. The page break is a chunk of its own with empty text.
  EXPECT_EQ(chunk_texts({paragraph("A\x0C"
                                   "B")}),
            (std::vector<std::string>{"A", "", "B"}));
  OoxmlParagraph cell = paragraph("t");
  cell.with_in_table = true;
  EXPECT_EQ(chunk_texts({paragraph("text"), cell, paragraph("X"), paragraph("Y")}),
            (std::vector<std::string>{"text\n\nX", "Y"}));
  // With table splitting disabled, the cut between X and Y after the table goes away.
  EXPECT_EQ(chunk_texts({paragraph("text"), cell, paragraph("X"), paragraph("Y")}, true),
            (std::vector<std::string>{"text\n\nX\nY"}));
  EXPECT_EQ(chunk_texts({paragraph("第1条"), paragraph("第2条")}),
            (std::vector<std::string>{"第1条", "第2条"}));
  EXPECT_EQ(chunk_texts({paragraph("（目的）"), paragraph(""), paragraph("第1条")}),
            (std::vector<std::string>{"（目的）\n\n第1条"}));
  // Nothing is left behind the break in "A\x0C", so the single \n before B comes from the blank
  // paragraph alone.
  EXPECT_EQ(chunk_texts({paragraph("A\x0C"), paragraph(""), paragraph("B"), paragraph(""),
                         paragraph("\x0C")}),
            (std::vector<std::string>{"A", "", "\nB\n", ""}));
  EXPECT_TRUE(chunk_texts({}).empty());
}

// The first list item opens a chunk and leaves the blank line with the text before it; the
// hyphenated one, also at level 0 after a blank, stays in the same chunk.
TEST(Split, ListItemsOutsideArticles) {
  OoxmlParagraph item = paragraph("1. 定義");
  item.list_level_number = 0;
  OoxmlParagraph hyphen = paragraph("1-2 定義");
  hyphen.list_level_number = 0;
  EXPECT_EQ(chunk_texts({paragraph("前文"), paragraph(""), item, paragraph(""), hyphen}),
            (std::vector<std::string>{"前文\n", "1. 定義\n\n1-2 定義"}));
}

TEST(Split, ArticleRangeEndsAtTheLastHeading) {
  ChunkItem heading{ChunkItem::Kind::Text, "第1条", std::nullopt,
                    std::nullopt,          0,       ParagraphClass::ArticleHeading};
  ChunkItem item{ChunkItem::Kind::Text, "\n1. 定義", 0, std::nullopt, 0, ParagraphClass::Body};
  // The line after the last heading is outside the articles, so a list item with a visible
  // break there opens a chunk.
  EXPECT_EQ(split_into_groups({heading, item}, {1}, false).size(), 2u);
}

TEST(ChunkDocxXml, ErrorsAndRecords) {
  auto bad = chunk_docx_xml("<w:document", false, false);
  ASSERT_FALSE(bad.has_value());
  // Finding the text at position 0 makes this a prefix check, which leaves the parser's own detail
  // open.
  EXPECT_EQ(bad.error().display().rfind("ooxml parse error: XML parse error: ", 0), 0u);
  nlohmann::ordered_json j = ChunkRecord{std::nullopt, "x"};
  EXPECT_EQ(j.dump(), R"({"paraId":null,"rawText":"x"})");
}

}  // namespace
}  // namespace docx_chunker
