#include "word/ooxml_resources/xml_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ooxml_resources {
namespace {

using Texts = std::vector<std::string_view>;

// Names, values and character data are read from the tree's own records after the parse: an
// element's texts around its children, a prefix declared after the attribute that uses it, a
// default namespace that attributes do not take, declarations left out of the attributes.
TEST(XmlTree, ReadsNamesAttributesAndTexts) {
  auto parsed = XmlTree::parse(
      R"(<w:a xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
      R"(r:id="x" plain="1" w:val="a&amp;b" xmlns:r="http://schemas.openxmlformats.org/)"
      R"(officeDocument/2006/relationships">one<w:b>two</w:b>th&lt;ree<c/><![CDATA[<four>]]>)"
      R"(<d xmlns="urn:schemas-microsoft-com:vml" e=""><w:f/>five</d></w:a>)",
      /*refuse_doctype=*/true);
  ASSERT_TRUE(parsed) << parsed.error();
  const XmlTree t = std::move(parsed).value();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_TRUE(t.is(0, Ns::w, "a"));
  EXPECT_TRUE(t.is(1, Ns::w, "b"));
  EXPECT_TRUE(t.is(2, Ns::other, "c"));
  EXPECT_TRUE(t.is(3, Ns::v, "d"));
  EXPECT_EQ(t.attr(0, Ns::r, "id"), "x");
  EXPECT_EQ(t.attr(0, Ns::other, "plain"), "1");
  EXPECT_EQ(t.attr(0, Ns::w, "val"), "a&b");
  EXPECT_EQ(t.attr(0, Ns::other, "val"), std::nullopt);
  EXPECT_EQ(t.attr(3, Ns::other, "e"), "");
  EXPECT_EQ(t.attr(3, Ns::v, "e"), std::nullopt);
  std::vector<std::string> attributes;
  for (const auto& a : t.attributes(0)) {
    attributes.push_back(std::to_string(static_cast<int>(a.ns)) + ":" + std::string(a.local) + "=" +
                         std::string(a.value));
  }
  EXPECT_EQ(attributes, (std::vector<std::string>{"6:id=x", "0:plain=1", "1:val=a&b"}));
  EXPECT_EQ(t.texts(0), (Texts{"one", "th<ree", "<four>"}));
  EXPECT_EQ(t.text(0), "one");
  EXPECT_EQ(t.texts(1), (Texts{"two"}));
  EXPECT_EQ(t.texts(3), (Texts{"five"}));
  EXPECT_EQ(t.text(3), "");  // the first child is an element
  EXPECT_TRUE(t.no_content(2));
  EXPECT_TRUE(t.no_content(4));
  EXPECT_FALSE(t.no_content(3));
  EXPECT_EQ(t.end(0), 5u);
  EXPECT_EQ(t.next_sibling(1), 2u);
  EXPECT_EQ(t.parent(4), 3u);
}

// The offset of an element's "<", after character data that the parser ended where the "<"
// stood, after character data it shortened, and with or without a prefix.
TEST(XmlTree, SourceOffsets) {
  const std::string text = "<p:r xmlns:p=\"urn:x\">ab<p:x/>a&amp;b<long:y/><z/>t<:q/></p:r>";
  auto parsed = XmlTree::parse(text, /*refuse_doctype=*/true);
  ASSERT_TRUE(parsed) << parsed.error();
  const XmlTree& t = *parsed;
  ASSERT_EQ(t.size(), 5u);
  for (uint32_t i = 0; i < t.size(); ++i) {
    const std::string_view expected[] = {"<p:r", "<p:x", "<long:y", "<z", "<:q"};
    EXPECT_EQ(text.substr(t.source_offset(i), expected[i].size()), expected[i]) << i;
  }
}

}  // namespace
}  // namespace ooxml_resources
