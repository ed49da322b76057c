/*
 * Feeds small hand-written WordprocessingML strings through assemble_document, directly or through
 * the read helper, and checks the paragraph list that comes back. The helpers here supply the
 * namespace, one numbered paragraph and one numbering part; the numbering, styles and
 * relationships arguments are optional and are passed only where a test needs them. Most checks
 * compare two views of a paragraph: the text and label as they stand, and the text and label once
 * tracked changes are accepted. The rest cover positions, table row ends, text boxes, scopes,
 * heading detection and parse errors.
 */
#include <gtest/gtest.h>

#include "word/ooxml_parser/test_support.hpp"

namespace ooxml_parser {
namespace {

using testing::document;
using testing::para;
using testing::read;
using testing::run;

// Prefix binding for the parts built in this file. The error cases at the end swap it for another
// namespace to see whether the reader looks at the URI and not just at the prefix.
constexpr const char* kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// Gives the paragraph its list membership directly rather than through a style. The number is a
// string, and "0" takes the paragraph out of any list; a level other than 0 has no definition in
// numbering_part.
std::string numbered(const std::string& num, int ilvl, const std::string& text) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
         num + "\"/></w:numPr></w:pPr>" + run(text) + "</w:p>";
}

// One list with level 0 only. There is no w:start and no w:suff, so labels count from 1 and end in
// a tab, which is why the tests expect "第1条\t". The level also brings an indent of 420 with a
// hanging 420, used by the indentation test.
std::string numbering_part() {
  return std::string("<w:numbering ") + kW +
         "><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
         "<w:lvlText w:val=\"第%1条\"/><w:pPr><w:ind w:left=\"420\" "
         "w:hanging=\"420\"/></w:pPr></w:lvl>"
         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId "
         "w:val=\"1\"/></w:num></w:numbering>";
}

// One cell with two paragraphs gives three entries, because the end of the row is a paragraph of
// its own after the last cell.
TEST(Assembly, TablesAndRowEnds) {
  const auto doc =
      read("<w:tbl><w:tr><w:tc>" + para(run("a")) + para(run("b")) + "</w:tc></w:tr></w:tbl>");
  ASSERT_EQ(doc.paragraphs.size(), 3u);
  EXPECT_EQ(doc.paragraphs[0].text, "a\r");
  // The last paragraph of a cell ends in \r\x07 instead of a plain \r.
  EXPECT_EQ(doc.paragraphs[1].text, "b\r\x07");
  EXPECT_TRUE(doc.paragraphs[1].with_in_table);
  EXPECT_EQ(doc.paragraphs[2].text, "\r\x07");
  // The row end belongs to the level around its table, so for an outermost table it is not inside
  // one; the nested case below expects the opposite.
  EXPECT_FALSE(doc.paragraphs[2].with_in_table);
  // The pair \r\x07 takes one position, not two: "a\r" covers 0 to 2, "b" with its cell mark 2 to
  // 4, and the row end 4 to 5.
  EXPECT_EQ(doc.paragraphs[2].start, 4u);
  EXPECT_EQ(doc.paragraphs[2].end, 5u);
}

// Row ends have no text to tell them apart, so each row gets a w14:paraId and the test recognises
// its end by that id.
TEST(Assembly, NestedRowEndsInStreamOrder) {
  const std::string nested =
      "<w:tbl><w:tr w14:paraId=\"2\"><w:tc>" + para(run("n")) + "</w:tc></w:tr></w:tbl>";
  const auto doc = read("<w:tbl><w:tr w14:paraId=\"1\"><w:tc>" + para(run("a")) + nested +
                        para(run("b")) + "</w:tc></w:tr></w:tbl>");
  ASSERT_EQ(doc.paragraphs.size(), 5u);
  EXPECT_EQ(doc.paragraphs[0].text, "a\r");
  EXPECT_EQ(doc.paragraphs[1].text, "n\r\x07");
  EXPECT_EQ(doc.paragraphs[2].para_id, 2);  // the nested row ends before the outer cell goes on
  EXPECT_TRUE(doc.paragraphs[2].with_in_table);
  EXPECT_EQ(doc.paragraphs[3].text, "b\r\x07");
  EXPECT_EQ(doc.paragraphs[4].para_id, 1);
  // Ranges must join without gap or overlap, nested table included: each paragraph starts where
  // the one before it ended.
  for (size_t i = 1; i < doc.paragraphs.size(); ++i) {
    EXPECT_EQ(doc.paragraphs[i].start, doc.paragraphs[i - 1].end);
  }
}

TEST(Assembly, DeletedRowAndParagraphMark) {
  // The deletion is set on the row only; the run inside has no w:del of its own. Its text still
  // has to leave the accepted view and turn up among the deleted texts.
  const auto row = read("<w:tbl><w:tr><w:trPr><w:del w:id=\"1\" w:author=\"a\"/></w:trPr><w:tc>" +
                        para(run("gone")) + "</w:tc></w:tr></w:tbl>");
  EXPECT_EQ(row.paragraphs[0].revision_applied_text, "");
  ASSERT_EQ(row.paragraphs[0].deleted_texts.size(), 1u);
  EXPECT_EQ(row.paragraphs[0].deleted_texts[0].text, "gone");

  // Only the paragraph mark of A is deleted, not its text, so accepting the change joins A with
  // the paragraph after it.
  const std::string mark_deleted =
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
      "<w:rPr><w:del w:id=\"2\" w:author=\"a\"/></w:rPr></w:pPr>" +
      run("A") + "</w:p>";
  auto doc =
      assemble_document(document(mark_deleted + numbered("1", 0, "B") + numbered("1", 0, "C")),
                        numbering_part(), std::nullopt, std::nullopt);
  ASSERT_TRUE(doc.has_value());
  const auto& ps = doc->paragraphs;
  // The joined text lands in the first paragraph of the pair, and the second stays in the list
  // with empty accepted text so that indexes keep their meaning.
  EXPECT_EQ(ps[0].revision_applied_text, "AB");
  EXPECT_EQ(ps[1].revision_applied_text, "");
  // The plain label counts all three paragraphs, while the accepted label skips the one that was
  // joined: C is 第3条 before acceptance and 第2条 after it. The list value below follows the plain
  // count.
  EXPECT_EQ(ps[1].numbering_text, "第2条\t");
  EXPECT_EQ(ps[1].accepted_numbering_text, "");
  EXPECT_EQ(ps[2].numbering_text, "第3条\t");
  EXPECT_EQ(ps[2].accepted_numbering_text, "第2条\t");
  EXPECT_EQ(ps[2].list_value, 3u);
  EXPECT_EQ(ps[2].list_level_number, 0u);

  // The stand-ins of a paragraph that joins the one before are found where its text now stands.
  const auto drawn = read(
      "<w:p><w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"a\"/></w:rPr></w:pPr><w:r><w:drawing/>"
      "<w:t>a/b</w:t></w:r></w:p>" +
      para("<w:r><w:t>c</w:t><w:drawing/></w:r>"));
  EXPECT_EQ(drawn.paragraphs[0].revision_applied_text, "/a/bc/");
  EXPECT_EQ(drawn.paragraphs[0].stand_ins, (std::vector<StandIn>{{0, ""}, {5, ""}}));
  EXPECT_TRUE(drawn.paragraphs[1].stand_ins.empty());
}

// Accept All: a paragraph deleted whole, paragraph mark included, leaves the accepted view; the
// paragraph after it keeps its own text and the accepted counters count only what remains.
TEST(Assembly, ParagraphsDeletedWholeLeaveTheAcceptedList) {
  const std::string mark_deleted = "<w:rPr><w:del w:id=\"1\" w:author=\"a\"/></w:rPr>";
  // A move away is expected to count like a deletion, both for the mark here and for the content
  // wrapped in w:moveFrom in the case that uses it.
  const std::string mark_moved = "<w:rPr><w:moveFrom w:id=\"1\" w:author=\"a\"/></w:rPr>";
  // Builds a list item whose paragraph mark can carry a tracked change; an empty mark leaves it
  // untouched. The mark must sit inside w:pPr, since a w:rPr there describes the paragraph mark
  // and not a run.
  auto item = [](const std::string& mark, const std::string& content) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>" + mark +
           "</w:pPr>" + content + "</w:p>";
  };
  // Deleted text is held in w:delText inside w:del, which is how Word stores it, so this content
  // is gone on acceptance whatever happens to the mark.
  auto gone = [](const std::string& text) {
    return "<w:del w:id=\"2\" w:author=\"a\"><w:r><w:delText>" + text +
           "</w:delText></w:r></w:del>";
  };
  // The vectors run parallel to the paragraphs of the body, one entry each. An empty string stands
  // for a paragraph that has left the accepted view or joined another.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> accepted;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"second of four",
       item("", run("A")) + item(mark_deleted, gone("B")) + item("", run("C")) + item("", run("D")),
       {"A", "", "C", "D"},
       {"第1条\t", "", "第2条\t", "第3条\t"}},
      {"first", item(mark_deleted, gone("A")) + item("", run("B")), {"", "B"}, {"", "第1条\t"}},
      {"two in a row",
       item("", run("A")) + item(mark_deleted, gone("B")) + item(mark_deleted, gone("C")) +
           item("", run("D")),
       {"A", "", "", "D"},
       {"第1条\t", "", "", "第2条\t"}},
      {"moved away whole",
       item("", run("A")) + item(mark_moved, "<w:moveFrom><w:r><w:t>B</w:t></w:r></w:moveFrom>") +
           item("", run("C")),
       {"A", "", "C"},
       {"第1条\t", "", "第2条\t"}},
      // The paragraph before it joins across it: A's mark is deleted too.
      {"after a deleted mark",
       item(mark_deleted, run("A")) + item(mark_deleted, gone("B")) + item("", run("C")),
       {"AC", "", ""},
       {"第1条\t", "", ""}},
  };
  for (const Case& c : cases) {
    auto doc = assemble_document(document(c.body), numbering_part(), std::nullopt, std::nullopt);
    ASSERT_TRUE(doc.has_value()) << c.name;
    // This has to stop the test, because the loop indexes the result by the expected length. It
    // also shows that deleted paragraphs remain in the list.
    ASSERT_EQ(doc->paragraphs.size(), c.accepted.size()) << c.name;
    for (size_t i = 0; i < c.accepted.size(); ++i) {
      const OoxmlParagraph& p = doc->paragraphs[i];
      EXPECT_EQ(p.revision_applied_text, c.accepted[i]) << c.name << " " << i;
      EXPECT_EQ(p.accepted_numbering_text, c.labels[i]) << c.name << " " << i;
      // The plain label ignores deletions altogether, so it is the paragraph's place in the body,
      // counted from 1.
      EXPECT_EQ(p.numbering_text, "第" + std::to_string(i + 1) + "条\t") << c.name << " " << i;
    }
  }
}

TEST(Assembly, StylesNumberingAndIndentation) {
  // Style Art names a list without a level, so level 0 is expected, and sets its own left and
  // right indents. Style Off uses number 0, which switches numbering off.
  const std::string styles =
      std::string("<w:styles ") + kW +
      "><w:style w:type=\"paragraph\" w:styleId=\"Art\"><w:pPr><w:numPr>"
      "<w:numId w:val=\"1\"/></w:numPr><w:ind w:left=\"100\" w:right=\"50\"/>"
      "</w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"Off\">"
      "<w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr></w:style></w:styles>";
  // Three sources meet in the first paragraph: the style, the list level and a direct first-line
  // indent. The other two paragraphs have numbering switched off, one by style and one directly.
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Art\"/><w:ind w:firstLine=\"10\"/></w:pPr>" + run("目的") +
      "</w:p>" + "<w:p><w:pPr><w:pStyle w:val=\"Off\"/></w:pPr>" + run("x") + "</w:p>" +
      numbered("0", 0, "y");
  auto doc = assemble_document(document(body), numbering_part(), styles, std::nullopt);
  ASSERT_TRUE(doc.has_value());
  const auto& p = doc->paragraphs[0];
  EXPECT_EQ(p.numbering_text, "第1条\t");
  ASSERT_TRUE(p.numbering_detection);
  EXPECT_EQ(p.numbering_detection->numbering_type, NumberingType::Jou);
  ASSERT_TRUE(p.indent);
  // Each side is settled on its own. The start is the level's 420 and not the style's 100; the end
  // is the style's 50, as the level sets none; the direct first line of 10 replaces the level's
  // hanging 420.
  EXPECT_EQ(p.indent->start, 420);
  EXPECT_EQ(p.indent->end, 50);
  EXPECT_EQ(p.indent->special, (SpecialIndent{SpecialIndentKind::FirstLine, 10, std::nullopt}));
  EXPECT_EQ(doc->paragraphs[1].numbering_text, "");
  EXPECT_EQ(doc->paragraphs[2].numbering_text, "");
  // The two other paragraphs have neither a list label nor an indent, so they add no group.
  ASSERT_EQ(doc->indent_groups.size(), 1u);
  EXPECT_EQ(doc->indent_groups[0].numbering_type, NumberingType::Jou);

  // A list number with no numbering part to look it up in gives an empty label, not an error.
  auto without =
      assemble_document(document(numbered("1", 0, "x")), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(without->paragraphs[0].numbering_text, "");
}

// Word's 第%1条 in japaneseCounting reaches 第千条 in a long statute; each label is its article.
TEST(Assembly, KanjiArticleLabelsPastAThousand) {
  // Counting starts at 999 so that three items are enough to cross from hundreds to thousands.
  const std::string numbering =
      std::string("<w:numbering ") + kW +
      "><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"999\"/>"
      "<w:numFmt w:val=\"japaneseCounting\"/><w:lvlText w:val=\"第%1条\"/></w:lvl>"
      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  // The fourth paragraph is not in the list and has its article number typed into the text. Its
  // label is therefore empty, but detection must still read 1002, the same way it reads the
  // generated labels.
  const std::string body = numbered("1", 0, "（相続の放棄）") + numbered("1", 0, "（受遺者）") +
                           numbered("1", 0, "（遺贈）") + para(run("第千二条　（負担付遺贈）"));
  auto doc = assemble_document(document(body), numbering, std::nullopt, std::nullopt);
  ASSERT_TRUE(doc.has_value());
  const std::pair<std::string_view, uint16_t> want[] = {
      {"第九百九十九条\t", 999}, {"第千条\t", 1000}, {"第千一条\t", 1001}, {"", 1002}};
  ASSERT_EQ(doc->paragraphs.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const OoxmlParagraph& p = doc->paragraphs[i];
    EXPECT_EQ(p.numbering_text, want[i].first);
    ASSERT_TRUE(p.numbering_detection) << i;
    EXPECT_EQ(p.numbering_detection->numbering_type, NumberingType::JouKanji);
    EXPECT_EQ(p.numbering_detection->article_number_parts, std::vector<uint16_t>{want[i].second});
  }
}

// The ampersand is escaped in both the style part and the reference to it. The numbering comes
// from the style alone, so the label appears only if the two ids match.
TEST(Assembly, EscapedStyleIdIsFound) {
  const std::string styles = std::string("<w:styles ") + kW +
                             "><w:style w:type=\"paragraph\" w:styleId=\"A&amp;B\"><w:pPr><w:numPr>"
                             "<w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style></w:styles>";
  auto doc = assemble_document(
      document("<w:p><w:pPr><w:pStyle w:val=\"A&amp;B\"/></w:pPr>" + run("目的") + "</w:p>"),
      numbering_part(), styles, std::nullopt);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->paragraphs[0].numbering_text, "第1条\t");
}

// Covers three inputs whose paragraph count or closing mark differs from what the markup suggests.
TEST(Assembly, FieldBeginOnlyParagraphsAndPageBreakMarks) {
  const auto doc = read(
      "<w:p w14:paraId=\"A\"><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>"
      "<w:p w14:paraId=\"B\">" +
      run("x") + "</w:p>");
  // The paragraph that holds only a field begin is dropped, and the one after it takes over its
  // id: hexadecimal A, which is 10, and not B.
  ASSERT_EQ(doc.paragraphs.size(), 1u);
  EXPECT_EQ(doc.paragraphs[0].para_id, 10);

  const std::string title_page =
      "<w:p><w:pPr><w:sectPr><w:titlePg/></w:sectPr></w:pPr>" + run("t") + "</w:p>";
  const auto pages = read(title_page + title_page);
  // A section end inside the document closes its paragraph with a form feed in place of \r. The
  // last paragraph has the same section properties but nothing after it, and ends in a plain \r.
  EXPECT_EQ(pages.paragraphs[0].text, "t\x0C");
  EXPECT_EQ(pages.paragraphs[0].revision_applied_text, "t\x0C");
  EXPECT_EQ(pages.paragraphs[1].text, "t\r");

  // A paragraph inside an alternative, with no text box around it, must not add an entry to the
  // list.
  const auto alternate = read(para("<w:r><mc:AlternateContent><mc:Choice>" + para(run("inner")) +
                                   "</mc:Choice></mc:AlternateContent></w:r>"));
  EXPECT_EQ(alternate.paragraphs.size(), 1u);
}

// A text box held in an alternative gives no paragraph of its own; its paragraphs, from the first
// branch that holds any, are kept apart with the paragraph that anchors them.
TEST(Assembly, TextBoxesOfAlternativesAreKeptApart) {
  // Follows the shape Word writes: a drawing for readers that know wps, and a VML text box as the
  // fallback for the others.
  auto box = [](const std::string& choice, const std::string& fallback) {
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" + choice +
           "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" + fallback +
           "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  };
  // Used for both branches at once. If the reader took both, the count of text boxes below would
  // be five and not three.
  const std::string both =
      "<w:txbxContent>" + para(run("one")) + para(run("two")) + "</w:txbxContent>";
  const std::string fallback_only = "<w:txbxContent>" + para(run("old")) + "</w:txbxContent>";
  const auto doc =
      read(para(run("first")) + para(run("anchor") + box(both, both)) + "<w:tbl><w:tr><w:tc>" +
           para(box("", fallback_only)) + "</w:tc></w:tr></w:tbl>" + para(run("last")));
  ASSERT_EQ(doc.paragraphs.size(), 5u);  // with the row's end
  EXPECT_EQ(doc.paragraphs[1].revision_applied_text, "anchor");
  // Six letters of "anchor", one position for the box and one for the paragraph mark.
  EXPECT_EQ(doc.paragraphs[1].end - doc.paragraphs[1].start, 8u);  // the box one position
  ASSERT_EQ(doc.text_boxes.size(), 3u);
  EXPECT_EQ(doc.text_boxes[0].anchor, 1u);
  EXPECT_EQ(doc.text_boxes[0].paragraph.revision_applied_text, "one");
  EXPECT_EQ(doc.text_boxes[1].paragraph.revision_applied_text, "two");
  // The first branch is empty here, so the fallback supplies the text. The anchor is an index into
  // the paragraph list, and 2 is the paragraph in the table cell.
  EXPECT_EQ(doc.text_boxes[2].anchor, 2u);
  EXPECT_EQ(doc.text_boxes[2].paragraph.revision_applied_text, "old");
}

TEST(Assembly, ScopesAndFirstParagraphs) {
  const auto doc = read(para(run("附則")) + para(run("第1条　目的")) + para(run("この契約は")) +
                        para(run("2　前項")) + para(run("附　則")) + para(run("第1条")) +
                        para(run("別表の記載事項")) + para(run("別表第一（第三条関係）")));
  const auto& ps = doc.paragraphs;
  ASSERT_EQ(ps.size(), 8u);
  // A 附則 in the very first paragraph opens no supplementary scope, whereas the same heading after
  // some articles does.
  EXPECT_EQ(ps[0].numbering_scope->kind, "main");
  ASSERT_TRUE(ps[2].numbering_detection);
  // The paragraph has no number, but it follows an article heading and the next one is numbered 2,
  // so it is taken as paragraph 1.
  EXPECT_EQ(ps[2].numbering_detection->numbering_type, NumberingType::NoNumberingFirstParagraph);
  EXPECT_EQ(ps[4].numbering_scope->id, "supplementary-1");
  // The title keeps the wide space as typed, although the heading is recognised in spite of it.
  EXPECT_EQ(ps[4].numbering_scope->title, "附　則");
  EXPECT_EQ(ps[6].numbering_scope->id, "supplementary-1");
  // A sentence that merely begins with 別表 stays in the scope before it; 別表第一 opens a new one. The
  // index runs on across kinds, so the first appendix after one supplementary scope is number 2.
  EXPECT_EQ(ps[7].numbering_scope->id, "appendix-2");
  EXPECT_EQ(ps[7].numbering_scope->index, 2u);
}

// イ, ロ and ハ are neighbours only in the iroha order, so all three must get that type. Kana
// positions count from 0, which makes ハ 2 and not 3.
TEST(Assembly, KanaLabelsFollowTheirNeighbours) {
  const auto doc = read(para(run("（イ）甲")) + para(run("（ロ）乙")) + para(run("（ハ）丙")));
  for (const auto& p : doc.paragraphs) {
    ASSERT_TRUE(p.numbering_detection);
    EXPECT_EQ(p.numbering_detection->numbering_type, NumberingType::ParenIroha);
  }
  EXPECT_EQ(doc.paragraphs[2].numbering_detection->number, 2);
}

TEST(Assembly, Errors) {
  EXPECT_FALSE(assemble_document("<w:document", std::nullopt, std::nullopt, std::nullopt));
  // The declaration itself is refused, so the entity it defines is never expanded.
  auto doctype = assemble_document("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>", std::nullopt,
                                   std::nullopt, std::nullopt);
  ASSERT_FALSE(doctype);
  EXPECT_EQ(doctype.error().display(),
            "XML parse error: document type declarations are not allowed");
  // An optional part that is present but malformed fails the whole call, even when the body has
  // nothing that needs it.
  auto rels =
      assemble_document(document(""), std::nullopt, std::nullopt, std::string("<Relationships>"));
  EXPECT_FALSE(rels);
  auto styles =
      assemble_document(document(""), std::nullopt, std::string("<w:styles><a></b>"), std::nullopt);
  ASSERT_FALSE(styles);
  // Searching backwards from position 0 tests for a prefix. The parser's own message after it is
  // left open.
  EXPECT_EQ(styles.error().message.rfind("styles.xml の解析に失敗しました: ", 0), 0u);

  // A main part with content that the walk cannot read is an error naming the part, never an
  // empty success; Strict Open XML's namespace reads as the transitional one.
  const std::string strict = R"(xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main")";
  struct Case {
    std::string xml;
    const char* error;  // null: read, with `paragraphs` paragraphs
    size_t paragraphs;
  };
  // An empty result counts as success only when there is nothing to read: a body with just section
  // properties, or a bare root. Content in a foreign namespace is an error, and the message names
  // the root only when the root itself is the foreign element.
  const Case cases[] = {
      {"<w:document " + strict +
           "><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>",
       nullptr, 1},
      {std::string("<w:document ") + kW + "><w:body><w:sectPr/></w:body></w:document>", nullptr, 0},
      {"<empty/>", nullptr, 0},
      {R"(<w:document xmlns:w="urn:x"><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>)",
       "word/document.xml has content but no WordprocessingML paragraph: its root element "
       "\"document\" is not in the WordprocessingML namespace",
       0},
      {std::string("<w:document ") + kW + "><w:body><x:p xmlns:x=\"urn:x\"/></w:body></w:document>",
       "word/document.xml has content but no WordprocessingML paragraph", 0},
  };
  for (const Case& c : cases) {
    auto doc = assemble_document(c.xml, std::nullopt, std::nullopt, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(doc) << c.xml;
      EXPECT_EQ(doc.error().message, c.error);
    } else {
      ASSERT_TRUE(doc) << c.xml << " " << doc.error().display();
      EXPECT_EQ(doc->paragraphs.size(), c.paragraphs) << c.xml;
    }
  }

  // The markup is well formed, so the failure expected here comes from something other than its
  // syntax: the elements are nested 5000 deep.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  EXPECT_FALSE(assemble_document(deep, std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace ooxml_parser
