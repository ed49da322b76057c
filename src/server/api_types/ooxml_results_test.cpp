// The /parse-ooxml answers of the Word fixtures against the answers recorded in
// testdata/word/golden, byte for byte.
#include "server/api_types/ooxml_results.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/api_types/envelopes.hpp"
#include "server/api_types/text_cursor.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"

namespace api_types {
namespace {

std::string testdata(const std::string& name) {
  const char* dir = std::getenv("TAVU_TESTDATA");
  return std::string(dir ? dir : "testdata") + "/word/" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A document body with every member of the answer in use: paragraph ids, escapes, text
// directions, indents, tracked deletions, fields, a table of contents, scopes and headings.
constexpr const char* kMembers =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w:body>)"
    R"(<w:p w14:paraId="80000001"><w:pPr><w:ind w:left="420" w:leftChars="200" w:right="10")"
    R"( w:firstLine="210" w:firstLineChars="100"/><w:textDirection w:val="tbRl"/></w:pPr>)"
    R"(<w:r><w:t xml:space="preserve">第1条から第3条まで "引用" \ 区切り</w:t><w:tab/>)"
    R"(<w:t>後</w:t></w:r><w:del w:id="1" w:author="a"><w:r><w:delText>旧</w:delText></w:r>)"
    R"(</w:del></w:p>)"
    R"(<w:p w14:paraId="1A2B"><w:pPr><w:ind w:start="840" w:hanging="420"/></w:pPr><w:r>)"
    R"(<w:t>第2条　本文</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>)"
    R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>TOC \o</w:instrText>)"
    R"(</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>目次</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>第3条</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
    R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> REF _Ref1 \h )"
    R"(</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>第1条)"
    R"(</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
    R"(<w:p><w:r><w:t>附　則</w:t></w:r></w:p><w:p><w:r><w:t>（ア）甲</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>別表第一（第三条関係）</w:t></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>1.2.3 表</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
    R"(</w:body></w:document>)";

// The answer the route gives for the fixture; the XML text read from a view of it, or taken.
std::string answer(const std::string& fixture, bool taken = false) {
  const std::string path = testdata(fixture);
  auto flat = [taken](std::string xml) {
    return taken ? ooxml_parser::parse_flat_opc_taken(std::move(xml))
                 : ooxml_parser::parse_flat_opc(xml);
  };
  auto doc = fixture == "members"        ? flat(kMembers)
             : fixture.ends_with(".xml") ? flat(slurp(path))
                                         : ooxml_parser::parse_docx(path);
  if (!doc) return result_response(Status::kError, std::nullopt, doc.error().display());
  return parse_ooxml_response(*doc);
}

TEST(OoxmlResults, FixturesAnswerAsRecorded) {
  for (const char* fixture :
       {"contract.docx", "contract_flat.xml", "formats.docx", "bad_styles.docx", "no_document.docx",
        "invalid_utf8.docx", "not_a_zip.docx", "east_asian_lists.docx", "bullets.docx",
        "members"}) {
    const std::string golden = slurp(testdata("golden/" + std::string(fixture) + ".json"));
    ASSERT_FALSE(golden.empty()) << fixture;
    EXPECT_EQ(answer(fixture), golden) << fixture;
    EXPECT_EQ(answer(fixture, true), golden) << fixture;
  }
}

// A package saved as Strict Open XML answers as its transitional original does, byte for byte.
TEST(OoxmlResults, StrictPackageAnswersAsTransitional) {
  const std::string transitional = answer("redlines.docx");
  ASSERT_EQ(transitional.rfind(R"({"status":"success")", 0), 0u);
  EXPECT_EQ(answer("redlines_strict.docx"), transitional);
}

TEST(OoxmlResults, EmptyAndPlainDocuments) {
  auto empty = ooxml_parser::parse_flat_opc(
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:body/></w:document>)");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(
      parse_ooxml_response(*empty),
      R"({"status":"success","result":{"paragraphs":[],"toc_ranges":[],"indent_groups":[]}})");

  ooxml_parser::OoxmlDocument plain;
  plain.paragraphs.emplace_back().text = "本文\r";
  EXPECT_EQ(
      parse_ooxml_response(plain),
      R"({"status":"success","result":{"paragraphs":[{"para_id":null,"deleted_texts":[],"text":"本文\r","revision_applied_text":"",)"
      R"("text_direction":null,"indent":null,"with_in_table":false,"numbering_text":"",)"
      R"("accepted_numbering_text":"","numbering_detection":null,"list_value":null,)"
      R"("list_level_number":null,"start":0,"end":0,"hidden_ranges":[],)"
      R"("numbering_scope":{"id":"main","kind":"main","title":"","index":null}}],"toc_ranges":[],)"
      R"("indent_groups":[]}})");
}

// Long texts with every kind of escape are written as the shared string writer writes them, into
// the text reserved for the answer: a paragraph of megabytes does not regrow it.
TEST(OoxmlResults, LongTextsEscapedInTheirReserve) {
  std::string text;
  for (int i = 0; text.size() < (size_t{1} << 20); ++i) {
    text += "本文\"\\\n\r\t\b\f\x01\x1f";
    text += std::string(static_cast<size_t>(i % 300), 'a');
  }
  for (size_t cut : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{4096}}) {
    ooxml_parser::OoxmlDocument doc;
    doc.paragraphs.resize(2);
    doc.paragraphs[1].text = text.substr(0, cut);
    ooxml_parser::OoxmlParagraph& p = doc.paragraphs[0];
    p.text = text.substr(0, text.size() - cut);
    p.revision_applied_text = text.substr(cut);
    p.deleted_texts.push_back({{0, 3}, text.substr(0, cut)});
    p.numbering_scope = ooxml_parser::NumberingScope{"main", "main", text.substr(0, cut), {}};
    const std::string out = parse_ooxml_response(doc);
    std::string expected;
    append_json_string(expected, p.text);
    EXPECT_NE(out.find(",\"text\":" + expected + ",\"revision_applied_text\":"), std::string::npos)
        << cut;
    expected.clear();
    append_json_string(expected, p.revision_applied_text);
    EXPECT_NE(out.find(",\"revision_applied_text\":" + expected + ",\"text_direction\""),
              std::string::npos)
        << cut;
    EXPECT_LE(out.capacity(), out.size() + (size_t{64} << 10)) << cut;
  }
}

// A document of very many short paragraphs, their members present or not, is written into a text
// reserved for it that is hardly larger than the answer, and never regrown.
TEST(OoxmlResults, ManyShortParagraphsFillTheirReserve) {
  ooxml_parser::OoxmlDocument doc;
  doc.paragraphs.resize(20000);
  uint32_t position = 0;
  for (size_t i = 0; i < doc.paragraphs.size(); ++i) {
    ooxml_parser::OoxmlParagraph& p = doc.paragraphs[i];
    p.text = std::string(i % 4, 'a') + "\r";
    p.revision_applied_text = std::string(i % 3, 'a');
    if (i % 2) p.para_id = i % 5 == 1 ? -static_cast<int32_t>(i) : static_cast<int32_t>(i * 1000);
    if (i % 3 == 0) p.text_direction = ooxml_parser::TextDirection::TbRlV;
    if (i % 5 == 0) p.list_value = static_cast<uint32_t>(i);
    if (i % 7 == 0) p.list_level_number = 8;
    if (i % 11 == 0)
      p.numbering_scope = ooxml_parser::NumberingScope{"appendix-12", "appendix", "別表", 12};
    p.with_in_table = i % 13 == 0;
    p.start = position;
    position += static_cast<uint32_t>(i % 1000);
    p.end = position;
  }
  const std::string out = parse_ooxml_response(doc);
  EXPECT_LE(out.capacity(), out.size() + Cursor::kReserveSlack + 1024);
}

}  // namespace
}  // namespace api_types
