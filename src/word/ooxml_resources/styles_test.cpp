/*
 * Feeds small style parts, put together from string fragments, to parse_styles and checks the
 * resulting map. The numbering and indentation tests ask for values that a style gets partly
 * through its w:basedOn ancestors. The last two look at single entries: which attribute wins, what
 * is dropped, and how a malformed part is reported.
 */
#include "word/ooxml_resources/styles.hpp"

#include <gtest/gtest.h>

namespace ooxml_resources {
namespace {

StyleMap parse(const std::string& body) {
  auto s = parse_styles(
      R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
      body + "</w:styles>");
  // EXPECT instead of ASSERT, since GoogleTest's fatal assertions need a function returning void;
  // after a failed parse the test goes on with an empty map.
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return s ? std::move(s).value() : StyleMap{};
}

std::string style(const std::string& id, const std::string& inner,
                  const std::string& type = "paragraph") {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\">" + inner + "</w:style>";
}

TEST(StyleNumbering, BasedOnChain) {
  const auto s = parse(
      style("A", "<w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"5\"/></w:numPr></w:pPr>") +
      style("B",
            "<w:basedOn w:val=\"A\"/><w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr>") +
      style("C",
            "<w:basedOn w:val=\"N\"/><w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>") +
      style("N", "<w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr></w:pPr>") +
      style("D", "<w:basedOn w:val=\"N\"/>") + style("X", "<w:basedOn w:val=\"Y\"/>") +
      style("Y", "<w:basedOn w:val=\"X\"/>") +
      style("T", "<w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr></w:pPr>", "table"));
  // B sets level 1 itself, overriding A's 2, and takes list 5 from A.
  auto b = style_numbering(s, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->num_id, "5");
  EXPECT_EQ(b->ilvl, 1u);
  // C's own numId of 0 ends the search, so N's list 5 is not inherited.
  EXPECT_FALSE(style_numbering(s, "C"));
  auto d = style_numbering(s, "D");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ilvl, 0u);
  // X and Y are based on each other; the lookup must still end, without a result.
  EXPECT_FALSE(style_numbering(s, "X"));
  EXPECT_FALSE(style_numbering(s, "T"));
}

TEST(StyleIndentation, FoldsFromTheFarthestAncestor) {
  const auto s =
      parse(style("A", "<w:pPr><w:ind w:start=\"720\" w:hanging=\"360\" w:end=\"100\"/></w:pPr>") +
            style("B",
                  "<w:basedOn w:val=\"A\"/><w:pPr><w:ind w:firstLine=\"200\" "
                  "w:startChars=\"50\"/></w:pPr>"));
  auto b = style_indentation(s, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start, 720);
  EXPECT_EQ(b->end, 100);
  EXPECT_EQ(b->start_chars, 50);
  // B's firstLine replaces A's hanging as a whole, so nothing of the 360 is left, while start and
  // end still come from A.
  ASSERT_TRUE(b->special);
  EXPECT_EQ(b->special->kind, SpecialIndentKind::FirstLine);
  EXPECT_EQ(b->special->value, 200);
  EXPECT_FALSE(b->special->chars);
}

TEST(IndAttributes, OrderAndSynonyms) {
  const auto s = parse(
      style("A", "<w:pPr><w:ind w:left=\"1.5in\" w:hanging=\"360\" w:firstLine=\"200\"/></w:pPr>") +
      style("B",
            "<w:pPr><w:ind w:hangingChars=\"100\" w:hanging=\"400\" left=\" 720 \" "
            "w:leftChars=\"200\" w:indentChars=\"300\"/></w:pPr>") +
      style("C", "<w:pPr><w:ind w:left=\"99999999999\" w:foo=\"1\"/></w:pPr>"));
  const auto& a = *s.at("A").ind;
  EXPECT_FALSE(a.start);
  EXPECT_EQ(a.special, (SpecialIndent{SpecialIndentKind::FirstLine, 200, std::nullopt}));
  const auto& b = *s.at("B").ind;
  EXPECT_EQ(b.start, 720);
  EXPECT_EQ(b.start_chars, 300);
  EXPECT_EQ(b.special, (SpecialIndent{SpecialIndentKind::Hanging, 400, 100}));
  // 99999999999 exceeds 32 bits and w:foo is no known attribute; with nothing usable, the style
  // gets no Indentation at all.
  EXPECT_FALSE(s.at("C").ind);
}

TEST(ParseStyles, TrackedChangesEscapesAndErrors) {
  const auto s =
      parse(style("A&amp;B",
                  "<w:pPr><w:ind w:start=\"720\"/><w:numPr><w:numId w:val=\"3\"/></w:numPr>"
                  "<w:pPrChange><w:pPr><w:ind w:start=\"0\"/><w:numPr><w:numId w:val=\"9\"/>"
                  "</w:numPr></w:pPr></w:pPrChange></w:pPr>") +
            style("A", "") + style("A", "<w:basedOn w:val=\"Q\"/>") +
            "<w:style w:type=\"paragraph\" w:styleId=\"E\"/>");
  ASSERT_TRUE(s.count("A&B"));
  // The 0 and 9 inside w:pPrChange must not override the current 720 and 3.
  EXPECT_EQ(s.at("A&B").ind->start, 720);
  EXPECT_EQ(s.at("A&B").num_id, "3");
  EXPECT_EQ(s.at("A").based_on, "Q");
  ASSERT_TRUE(s.count("E"));
  EXPECT_FALSE(s.at("E").based_on);

  auto bad = parse_styles(
      R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:style w:type="paragraph" w:styleId="A"><w:pPr></w:rPr></w:style></w:styles>)");
  ASSERT_FALSE(bad.has_value());
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(bad.error().rfind("styles.xml の解析に失敗しました: ", 0), 0u);
}

}  // namespace
}  // namespace ooxml_resources
