/*
 * Feeds small WordprocessingML fragments, built as strings, through the parser and compares the
 * resulting paragraph records with positions worked out by hand. Most tests go through `read`;
 * those that need relationships or styles call `assemble_document` themselves. Two counts run side
 * by side: `text` holds the characters, while `start`, `end` and `hidden_ranges` count stream
 * positions, some of which have no character in `text`. The larger tests are tables of cases run
 * by one loop, so a new construct is mostly a new row.
 */
#include <gtest/gtest.h>

#include "word/ooxml_parser/test_support.hpp"

namespace ooxml_parser {
namespace {

using testing::para;
using testing::read;
using testing::run;

// Builds the expected hidden ranges. Each pair is half-open, so {1, 9} covers positions 1 to 8.
// The call's parentheses also keep the commas of the braces from splitting the arguments of
// EXPECT_EQ, which a bare braced list would do.
std::vector<TextRange> ranges(std::initializer_list<std::pair<uint32_t, uint32_t>> rs) {
  std::vector<TextRange> out;
  for (auto [a, b] : rs) out.push_back({a, b});
  return out;
}

// One row of the stream table. `text` includes the closing \r and whatever was deleted or moved
// away; `accepted` has neither. `hidden` and `end` are stream positions, and as each paragraph
// stands first in its document, they count from 0.
struct TextCase {
  const char* name;
  std::string paragraph;
  std::string text;
  std::string accepted;
  std::vector<TextRange> hidden;
  uint32_t end;
};

TEST(Walker, CharacterStream) {
  const std::string fld_begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  const std::string fld_sep = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  const std::string fld_end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  // In each row `end` equals the length of `text` plus the lengths of the hidden ranges, a quick
  // check for a new row. Traced for "field": a at 0, the begin mark at 1, the six units of " PAGE
  // " at 2 to 7 and the separator at 8 give {1, 9}; then 3 at 9, the end mark at 10 as {10, 11}, b
  // at 11 and \r at 12, so `end` is 13. In "eq field" there is no result text, and the place of
  // the end mark, 12, reads as \x15 instead of being hidden.
  const TextCase cases[] = {
      {"tab", para(run("a") + "<w:r><w:tab/></w:r>" + run("b")), "a\tb\r", "a\tb", {}, 4},
      {"trimmed", para("<w:r><w:t>  x  </w:t></w:r>"), "x\r", "x", {}, 2},
      {"preserved", para(run("  x  ")), "  x  \r", "  x  ", {}, 6},
      {"deleted",
       para(run("A") + "<w:del><w:r><w:delText>old</w:delText></w:r></w:del>" + run("B")),
       "AoldB\r",
       "AB",
       {},
       6},
      {"moved",
       para("<w:moveFrom w:id=\"1\"><w:r><w:t>Old place.</w:t></w:r></w:moveFrom>" + run(" ") +
            "<w:moveTo w:id=\"2\"><w:r><w:t>Moved.</w:t></w:r></w:moveTo>"),
       "Old place. Moved.\r",
       " Moved.",
       {},
       18},
      {"comment", para(run("x") + "<w:r><w:commentReference w:id=\"0\"/></w:r>" + run("y")), "xy\r",
       "xy", ranges({{1, 2}}), 4},
      {"breaks",
       para("<w:r><w:br w:type=\"page\"/><w:br w:type=\"column\"/><w:br "
            "w:type=\"textWrapping\"/><w:br/></w:r>"),
       "\x0C\x0E\x0B\x0B\r",
       "\x0C\x0E\x0B\x0B",
       {},
       5},
      {"drawing and notes",
       para("<w:r><w:drawing/><w:footnoteReference w:id=\"1\"/><w:noBreakHyphen/></w:r>"),
       "/\x02\x1E\r",
       "/\x02\x1E",
       {},
       4},
      {"field",
       para(run("a") + fld_begin +
            "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>" + fld_sep +
            run("3") + fld_end + run("b")),
       "a3b\r", "a3b", ranges({{1, 9}, {10, 11}}), 13},
      {"eq field",
       para(fld_begin + "<w:r><w:instrText>EQ \\o(a,b)</w:instrText></w:r>" + fld_sep + fld_end),
       "\x15\r", "\x15", ranges({{0, 12}}), 14},
      {"alternate content",
       para(run("a") + "<w:r><mc:AlternateContent><mc:Choice><w:t>c</w:t></mc:Choice>"
                       "<mc:Fallback><w:t>f</w:t></mc:Fallback></mc:AlternateContent></w:r>"),
       "a\r", "a", ranges({{1, 2}}), 3},
      {"simple field", para("<w:fldSimple w:instr=\"PAGE\">" + run("7") + "</w:fldSimple>"), "7\r",
       "7", ranges({{0, 6}, {7, 8}}), 9},
      {"inline content control",
       para("<w:sdt><w:sdtContent><w:hyperlink w:anchor=\"x\">" + run("in") +
            "</w:hyperlink></w:sdtContent></w:sdt>"),
       "in\r", "in", ranges({{0, 23}, {25, 27}}), 28},
      {"tab inside a hyperlink",
       para("<w:hyperlink w:anchor=\"a\">" + run("x") + "<w:r><w:tab/></w:r>" + run("y") +
            "</w:hyperlink>"),
       "x\ty\r", "x\ty", ranges({{0, 22}, {25, 26}}), 27},
      {"ruby",
       para("<w:r><w:ruby><w:rubyPr/><w:rt><w:r><w:t>かんじ</w:t></w:r></"
            "w:rt><w:rubyBase><w:r><w:t>漢字</w:t>"
            "</w:r></w:rubyBase></w:ruby></w:r>"),
       "\x15\r", "\x15", ranges({{0, 19}}), 21},
      {"vml",
       para("<w:r><w:pict><v:shapetype/><v:shape><w:t>x</w:t></v:shape><v:rect "
            "o:hr=\"t\"/></w:pict></w:r>"),
       "\x01\r", "\x01", ranges({{0, 1}}), 3},
  };
  for (const TextCase& c : cases) {
    const OoxmlDocument doc = read(c.paragraph);
    // ASSERT stops the whole test here because the next line indexes the first paragraph. The
    // checks after it are EXPECTs, so one failing row still lets the others run, and the name
    // tells which row it was.
    ASSERT_EQ(doc.paragraphs.size(), 1u) << c.name;
    const OoxmlParagraph& p = doc.paragraphs[0];
    EXPECT_EQ(p.text, c.text) << c.name;
    EXPECT_EQ(p.revision_applied_text, c.accepted) << c.name;
    EXPECT_EQ(p.hidden_ranges, c.hidden) << c.name;
    // `end` lies past the paragraph mark: "tab" has a, tab, b and \r at 0 to 3 and ends at 4.
    EXPECT_EQ(p.end, c.end) << c.name;
  }
}

TEST(Walker, DeletedTextsJoinAndKeepOffsets) {
  const auto doc = read(para(
      run("A") +
      "<w:del><w:r><w:delText>ab</w:delText></w:r><w:r><w:delText>cd</w:delText></w:r></w:del>" +
      run("B")));
  ASSERT_EQ(doc.paragraphs.size(), 1u);
  // Two runs inside one w:del give one entry, not two.
  ASSERT_EQ(doc.paragraphs[0].deleted_texts.size(), 1u);
  EXPECT_EQ(doc.paragraphs[0].deleted_texts[0].text, "abcd");
  // A takes position 0, so the four deleted units stand at 1 to 4 and B follows at 5. The deletion
  // keeps its positions in the stream though the accepted text drops it.
  EXPECT_EQ(doc.paragraphs[0].deleted_texts[0].range, (TextRange{1, 5}));

  // Moved-from text is listed like deleted text, where it stands in `text`.
  const auto moved = read(para(run("A ") + "<w:moveFrom><w:r><w:t>gone</w:t></w:r></w:moveFrom>"));
  ASSERT_EQ(moved.paragraphs[0].deleted_texts.size(), 1u);
  EXPECT_EQ(moved.paragraphs[0].deleted_texts[0], (DeletedText{{2, 6}, "gone"}));
}

TEST(Walker, Hyperlinks) {
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Target="T"/></Relationships>)";
  // Parses a body together with the relationships above, so that r:id="rId1" resolves to the
  // target T. The relationships are the fourth argument of `assemble_document`.
  auto read_with = [&](const std::string& body) {
    auto doc = assemble_document(testing::document(body), std::nullopt, std::nullopt, rels);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a lambda that returns one.
    EXPECT_TRUE(doc.has_value());
    return std::move(doc).value();
  };
  auto plain = read_with(para("<w:hyperlink r:id=\"rId1\">" + run("x") + "</w:hyperlink>"));
  EXPECT_EQ(plain.paragraphs[0].text, "x\r");
  // The instruction «HYPERLINK "T" \h» is 16 units and the hidden stretch before the text is 19,
  // three more than the instruction. The x then stands at 19 and the closing mark at 20.
  EXPECT_EQ(plain.paragraphs[0].hidden_ranges, ranges({{0, 19}, {20, 21}}));
  auto history =
      read_with(para("<w:hyperlink r:id=\"rId1\" w:history=\"1\">" + run("x") + "</w:hyperlink>"));
  // With w:history the stretch is three units shorter, 16 for 19, which is the length of the « \h»
  // at the end of the instruction.
  EXPECT_EQ(history.paragraphs[0].hidden_ranges, ranges({{0, 16}, {17, 18}}));
  // An anchor alone: «HYPERLINK \l "a" \h» is 19 units.
  auto anchor = read_with(para("<w:hyperlink w:anchor=\"a\">" + run("x") + "</w:hyperlink>"));
  EXPECT_EQ(anchor.paragraphs[0].hidden_ranges, ranges({{0, 22}, {23, 24}}));
}

TEST(Walker, FieldsAcrossParagraphs) {
  const std::string toc_begin =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC \\o</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  const auto doc =
      read(para(toc_begin + run("one")) +
           para(run("two") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") + para(run("after")));
  ASSERT_EQ(doc.paragraphs.size(), 3u);
  EXPECT_EQ(doc.paragraphs[0].text, "one\r");
  EXPECT_EQ(doc.paragraphs[1].text, "two\r");
  // The TOC result runs from the separator to the end of the second paragraph's field; the
  // outermost TOC begin takes a position that is neither text nor hidden.
  ASSERT_EQ(doc.toc_ranges.size(), 1u);
  // The begin mark takes position 0 and stays out of the hidden ranges. The six units of «TOC \o»
  // at 1 to 6 and the separator at 7 make {1, 8}.
  EXPECT_EQ(doc.paragraphs[0].hidden_ranges, ranges({{1, 8}}));
  EXPECT_EQ(doc.toc_ranges[0].start, doc.paragraphs[0].start + 8);
  // "two" fills the first three positions of the second paragraph, so the range stops just before
  // the field's end mark.
  EXPECT_EQ(doc.toc_ranges[0].end, doc.paragraphs[1].start + 3);
  // Paragraphs adjoin without a gap, even when a field runs over their border; positions in later
  // paragraphs rest on this.
  EXPECT_EQ(doc.paragraphs[1].end, doc.paragraphs[2].start);

  // A field begun in one paragraph and ended in a later one takes a position of its own.
  const auto open = read(para(run("a") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" +
                              "<w:r><w:instrText>PAGE</w:instrText></w:r>") +
                         para("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"));
  // a is at 0 and the unhidden begin mark at 1, so PAGE covers 2 to 5. The paragraph mark at 6
  // brings the end to 7.
  EXPECT_EQ(open.paragraphs[0].hidden_ranges, ranges({{2, 6}}));
  EXPECT_EQ(open.paragraphs[0].end, 7u);
}

TEST(Walker, ParagraphIdsAndDirection) {
  struct Case {
    const char* attr;
    std::optional<int32_t> id;
  };
  // The value is read as hexadecimal in either case, with an optional plus sign. A minus sign, a
  // sign without digits and other letters give no id rather than an error. Eight digits with the
  // top bit set wrap into the signed type, so 80000000 becomes INT32_MIN.
  const Case cases[] = {{"1F", 31},          {"+0f", 15},           {"-1", std::nullopt},
                        {"+", std::nullopt}, {"XYZ", std::nullopt}, {"80000000", INT32_MIN}};
  for (const Case& c : cases) {
    const auto doc = read(std::string("<w:p w14:paraId=\"") + c.attr + "\">" + run("x") + "</w:p>");
    EXPECT_EQ(doc.paragraphs[0].para_id, c.id) << c.attr;
  }
  const auto cell = read("<w:tbl><w:tr><w:tc><w:tcPr><w:textDirection w:val=\"tbRl\"/></w:tcPr>" +
                         para(run("x")) + "</w:tc></w:tr></w:tbl>");
  // One cell paragraph makes two records, because the end of the row adds one of its own.
  ASSERT_EQ(cell.paragraphs.size(), 2u);
  EXPECT_EQ(cell.paragraphs[0].text_direction, TextDirection::TbRl);
  EXPECT_FALSE(read(para(run("x"))).paragraphs[0].text_direction.has_value());
}

TEST(Walker, TextBoxTablesComeBeforeTheirParagraph) {
  const std::string cell_a = "<w:tc>" + para(run("a")) + "</w:tc>";
  const std::string cell_b = "<w:tc>" + para(run("b")) + "</w:tc>";
  // The table stands inside a run of the outer paragraph, yet its records come out first: cell a,
  // cell b, the row end, then the paragraph that holds the drawing.
  const auto doc = read(para("<w:r><w:drawing><w:txbxContent><w:tbl><w:tr>" + cell_a + cell_b +
                             "</w:tr></w:tbl></w:txbxContent></w:drawing></w:r>"));
  ASSERT_EQ(doc.paragraphs.size(), 4u);
  // The last paragraph of a cell carries \x07 after its \r.
  EXPECT_EQ(doc.paragraphs[0].text, "a\r\x07");
  EXPECT_EQ(doc.paragraphs[1].text, "b\r\x07");
  EXPECT_EQ(doc.paragraphs[2].text, "");
  EXPECT_FALSE(doc.paragraphs[2].with_in_table);
  // The outer paragraph repeats the text of the box after the slash of the drawing, without the
  // cells' \r and \x07 marks.
  EXPECT_EQ(doc.paragraphs[3].revision_applied_text, "/ab");
}

// What Word shows otherwise than the accepted text holds it: the text stays as the stream counts
// it, and the stand-ins say what is shown, hidden or shown apart.
TEST(Walker, StandInsOfBreaksHiddenRunsAndTextBoxes) {
  struct Case {
    const char* name;
    std::string paragraph;
    std::string accepted;
    std::vector<StandIn> stand_ins;
  };
  const std::string hidden = "<w:rPr><w:vanish/></w:rPr>";
  const Case cases[] = {
      {"carriage return", para(run("a") + "<w:r><w:cr/></w:r>" + run("b")), "ab", {{1, "\x0B", 0}}},
      {"positional tab",
       para(run("a") +
            "<w:r><w:ptab w:relativeTo=\"margin\" w:alignment=\"left\" "
            "w:leader=\"none\"/></w:r>" +
            run("b")),
       "ab",
       {{1, "\t", 0}}},
      {"deleted carriage return", para(run("a") + "<w:del><w:r><w:cr/></w:r></w:del>"), "a", {}},
      {"hidden run with a tab",
       para(run("a") + "<w:r>" + hidden + "<w:t>note</w:t><w:tab/></w:r>" + run("b")),
       "anote\tb",
       {{1, "", 5}}},
      {"vanish switched off",
       para("<w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>x</w:t></w:r>"),
       "x",
       {}},
      {"hidden drawing and ruby",
       para("<w:r>" + hidden + "<w:drawing/><w:t>x</w:t></w:r><w:r>" + hidden +
            "<w:ruby><w:rubyPr/><w:rt><w:r><w:t>かん</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>漢"
            "</w:t></w:r></w:rubyBase></w:ruby></w:r>"),
       "/x\x15",
       {{0, "", 3}}},
      {"a text box's text in a drawing",
       para(run("a") + "<w:r><w:drawing><w:txbxContent>" + para(run("box")) +
            "</w:txbxContent></w:drawing></w:r>" + run("b")),
       "a/boxb",
       {{1, "", 4}}},
  };
  for (const Case& c : cases) {
    const auto doc = read(c.paragraph);
    ASSERT_FALSE(doc.paragraphs.empty()) << c.name;
    EXPECT_EQ(doc.paragraphs[0].revision_applied_text, c.accepted) << c.name;
    EXPECT_EQ(doc.paragraphs[0].stand_ins, c.stand_ins) << c.name;
  }
}

}  // namespace
}  // namespace ooxml_parser

namespace ooxml_parser {
namespace {

TEST(Walker, TrackedPropertyChangesOnlyFillGaps) {
  // The two styles differ only in their end indent, 5 and 9, so the resulting `end` shows which
  // style was applied.
  const std::string styles =
      R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:style w:type="paragraph" w:styleId="Normal"><w:pPr><w:ind w:end="5"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:pPr><w:ind w:end="9"/></w:pPr></w:style>)"
      "</w:styles>";
  // Wraps the given properties in one paragraph and returns its resolved indent. The styles are
  // the third argument of `assemble_document`.
  auto read_styled = [&](const std::string& ppr) {
    auto doc = assemble_document(
        testing::document("<w:p><w:pPr>" + ppr + "</w:pPr>" + testing::run("本文") + "</w:p>"),
        std::nullopt, styles, std::nullopt);
    EXPECT_TRUE(doc.has_value());
    return std::move(doc->paragraphs[0].indent);
  };
  // The current style and indentation win; the older w:pPr fills only what they lack.
  auto current = read_styled(
      "<w:pStyle w:val=\"Heading1\"/><w:ind w:start=\"720\" w:hanging=\"360\"/><w:pPrChange><w:pPr>"
      "<w:pStyle w:val=\"Normal\"/><w:ind w:start=\"0\" "
      "w:startChars=\"100\"/></w:pPr></w:pPrChange>");
  ASSERT_TRUE(current);
  // 9 comes from Heading1, the current style; 5 would mean that the older Normal had replaced it.
  EXPECT_EQ(current->end, 9);
  // Both versions set a start, 720 now and 0 before, and the current one stays. Only startChars,
  // which the current w:ind lacks, comes from the older one.
  EXPECT_EQ(current->start, 720);
  EXPECT_EQ(current->start_chars, 100);
  EXPECT_EQ(current->special, (SpecialIndent{SpecialIndentKind::Hanging, 360, std::nullopt}));
  auto older =
      read_styled("<w:pPrChange><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:pPrChange>");
  ASSERT_TRUE(older);
  // With no current style at all, the older Normal fills the gap and brings its 5.
  EXPECT_EQ(older->end, 5);
}

TEST(Walker, CarriedFieldBeginsAndLeadingHyperlinks) {
  // A paragraph holding only a field begin hands it to the next paragraph, whose instruction
  // then accounts for it.
  const auto carried = testing::read(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p><w:p><w:r><w:instrText>PAGE"
      "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
      testing::run("3") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  // The paragraph that held only the begin mark leaves no record of its own.
  ASSERT_EQ(carried.paragraphs.size(), 1u);
  EXPECT_EQ(carried.paragraphs[0].text, " 3\r");
  // The leading space takes position 0, the 3 stands at 8 between the two ranges, and the end mark
  // is at 9.
  EXPECT_EQ(carried.paragraphs[0].hidden_ranges, ranges({{1, 8}, {9, 10}}));

  // A hyperlink that leads a paragraph with more text than its own keeps room for its
  // instruction as spaces that take no position.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="r1" Target="T"/></Relationships>)";
  auto doc = assemble_document(
      testing::document(para("<w:hyperlink r:id=\"r1\">" + run("x") + "</w:hyperlink>" + run("y"))),
      std::nullopt, std::nullopt, rels);
  ASSERT_TRUE(doc.has_value());
  const auto& p = doc->paragraphs[0];
  // Sixteen spaces are as many as the units of «HYPERLINK "T" \h». In the Hyperlinks test, where
  // the link is all the paragraph has, the text is plain "x\r" with no such room.
  EXPECT_EQ(p.text, std::string(16, ' ') + "xy\r");
  // Hidden positions 0 to 18, x at 19, the closing mark at 20, y at 21 and \r at 22 make 23. Were
  // the spaces counted too, it would be 39.
  EXPECT_EQ(p.end, 23u);
}

// A paragraph of megabytes, in many runs, tabs and deletions among them, keeps the same texts
// and holds them without room to spare (a text grown by doubling holds up to twice itself).
TEST(Walker, LongParagraphsHoldTheirTextsTightly) {
  std::string runs, text, accepted;
  // Grows until the expected text reaches 2 MiB, counted in UTF-8 bytes.
  for (int i = 0; text.size() < (size_t{2} << 20); ++i) {
    const std::string piece = "第" + std::to_string(i) + "条　本文";
    // Every seventh piece, the first included, is a deletion: it goes into `text` but not into
    // `accepted`, so the two expected strings drift apart along the whole length.
    if (i % 7 == 0) {
      runs += "<w:del w:id=\"" + std::to_string(i) + "\" w:author=\"a\"><w:r><w:delText>" + piece +
              "</w:delText></w:r></w:del>";
      text += piece;
    } else {
      runs += run(piece) + "<w:r><w:tab/></w:r>";
      text += piece + "\t";
      accepted += piece + "\t";
    }
  }
  const OoxmlDocument doc = read(para(runs));
  ASSERT_EQ(doc.paragraphs.size(), 1u);
  const OoxmlParagraph& p = doc.paragraphs[0];
  EXPECT_EQ(p.text, text + "\r");
  EXPECT_EQ(p.revision_applied_text, accepted);
  // Allows one eighth of slack, about 256 KiB on 2 MiB. This bounds the memory held after parsing,
  // not the content, which the two checks before it cover.
  EXPECT_LE(p.text.capacity(), p.text.size() + p.text.size() / 8);
  EXPECT_LE(p.revision_applied_text.capacity(),
            p.revision_applied_text.size() + p.revision_applied_text.size() / 8);
}

}  // namespace
}  // namespace ooxml_parser
