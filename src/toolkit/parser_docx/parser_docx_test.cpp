#include "toolkit/parser_docx/parser_docx.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace toolkit::parser_docx {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / "office" / name;
}

std::vector<std::string> texts(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    EXPECT_TRUE(b.heading_path.empty());
    EXPECT_FALSE(b.page);
    EXPECT_FALSE(b.bbox);
    out.push_back(b.text);
  }
  return out;
}

std::string body(const std::string& inner) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + inner +
         "</w:body></w:document>";
}

TEST(ParagraphBlocks, JoinsTheTextOfEachParagraph) {
  struct Case {
    const char* what;
    std::string xml;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"blank and empty paragraphs",
       body("<w:p><w:r><w:t>  </w:t></w:r></w:p><w:p/><w:p></w:p>"),
       {}},
      {"runs, a preserved blank at a run's end and a tab",
       body("<w:p><w:r><w:t xml:space=\"preserve\">Hello </w:t></w:r><w:r><w:tab/>"
            "<w:t>World</w:t></w:r></w:p>"),
       {"Hello World"}},
      {"ideographic spaces", body("<w:p><w:r><w:t>\u3000条文\u3000</w:t></w:r></w:p>"), {"条文"}},
      {"a run of one ideographic space or of one preserved blank stays",
       body("<w:p><w:r><w:t>第1条</w:t></w:r><w:r><w:t>\u3000</w:t></w:r><w:r><w:t>目的</w:t>"
            "</w:r></w:p><w:p><w:r><w:t>第1条</w:t></w:r><w:r><w:t xml:space=\"preserve\"> "
            "</w:t></w:r><w:r><w:t>目的</w:t></w:r></w:p>"),
       {"第1条\u3000目的", "第1条 目的"}},
      {"a blank between two words in a text element of its own stays only when preserved",
       body("<w:p><w:r><w:t>the</w:t></w:r><w:r><w:t> </w:t></w:r><w:r><w:t>Purpose</w:t>"
            "</w:r></w:p><w:p><w:r><w:t xml:space=\"preserve\">A &amp; B</w:t></w:r></w:p>"),
       {"thePurpose", "A & B"}},
      {"references",
       body("<w:p><w:r><w:t>A &amp; B &#x41;&#66;&nbsp;&#xD800;&#x110000;&#X43;</w:t></w:r></w:p>"),
       {"A&BABC"}},
      {"deleted text, field instructions and attributes",
       body("<w:p><w:del><w:r><w:delText>消す</w:delText></w:r></w:del><w:ins><w:r><w:t>残す</w:t>"
            "</w:r></w:ins><w:r><w:instrText>PAGE</w:instrText></w:r><w:hyperlink w:tooltip=\"x\">"
            "<w:r><w:t>リンク</w:t></w:r></w:hyperlink></w:p>"),
       {"残すリンク"}},
      {"drawing and math text, comments and CDATA",
       body("<w:p><a:t>図</a:t><m:t>x</m:t><!-- <w:t>no</w:t> --><w:t><![CDATA[no]]></w:t></w:p>"),
       {"図x"}},
      {"table cells",
       body("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>甲</w:t></w:r></w:p></w:tc><w:tc><w:p/>"
            "</w:tc></w:tr></w:tbl>"),
       {"甲"}},
      // The text box's paragraph ends with the anchor's text so far; the anchor's text after the
      // box still makes a paragraph of its own.
      {"a paragraph nested in another",
       body("<w:p><w:r><w:t>前</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:t>中</w:t></w:r></w:p>"
            "</w:txbxContent></w:r><w:r><w:t>後</w:t></w:r></w:p><w:p><w:r><w:t>次</w:t></w:r></"
            "w:p>"),
       {"前中", "後", "次"}},
      {"a text box written in both forms is read once",
       body("<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:txbxContent><w:p>"
            "<w:r><w:t>枠</w:t></w:r></w:p></w:txbxContent></mc:Choice><mc:Fallback><w:pict>"
            "<w:txbxContent><w:p><w:r><w:t>枠</w:t></w:r></w:p></w:txbxContent></w:pict>"
            "</mc:Fallback></mc:AlternateContent></w:r></w:p>"),
       {"枠"}},
      {"cut in the third paragraph",
       "<w:body><w:p><w:r><w:t>一</w:t></w:r></w:p><w:p><w:r><w:t>二</w:t></w:r></w:p><w:p><w:r>"
       "<w:t>三",
       {"一", "二"}},
      {"a mismatched end tag ends the walk",
       body("<w:p><w:r><w:t>一</w:t></w:r></w:p><w:p><w:r><w:t>二</w:t></w:x></w:p>"),
       {"一"}},
      {"a bare ampersand ends the walk",
       body("<w:p><w:r><w:t>一</w:t></w:r></w:p><w:p><w:r><w:t>A & B</w:t></w:r></w:p>"),
       {"一"}},
      {"text outside a paragraph joins the next one",
       body("<w:t>外</w:t><w:p><w:r><w:t>内</w:t></w:r></w:p>"),
       {"外内"}},
      {"a byte-order mark", "\xEF\xBB\xBF<w:p><w:r><w:t>印</w:t></w:r></w:p>", {"印"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(paragraph_blocks(c.xml)), c.texts) << c.what;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our paragraph texts against pandoc's plain text of the same file: each must appear in pandoc's
// text, or its counterpart in the list of deliberate differences does.
void expect_pandoc_agrees(const std::string& name, const std::vector<std::string>& ours) {
  static const std::map<std::string, std::string> differences = {
      {"HelloWorld", "Hello World"},           // blanks at a run's end and tabs add nothing
      {"Hello again", "Hello\nagain"},         // a line break adds nothing
      {"A&B", "A & B"},                        // each stretch around a reference is trimmed
      {"枠の前枠の後枠の中", "枠の前枠の後"},  // pandoc leaves text boxes out
  };
  const std::string pandoc = read_text(fixture(name + ".pandoc.txt"));
  ASSERT_FALSE(pandoc.empty()) << name;
  for (const std::string& text : ours) {
    auto it = differences.find(text);
    const std::string& expected = it == differences.end() ? text : it->second;
    EXPECT_NE(pandoc.find(expected), std::string::npos) << name << ": " << text;
  }
}

TEST(ParseDocx, ReadsWhatPythonDocxAndLibreOfficeWrite) {
  struct Case {
    const char* file;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"runs",
       {"HelloWorld", "Hello again", "条文", "第1条\u3000目的", "第1条 目的", "A&B", "ABC", "残す",
        "7", "甲", "乙", "丙", "以上"}},
      {"text_box", {"前の段落", "枠の前枠の後枠の中", "次の段落"}},
  };
  for (const Case& c : cases) {
    auto blocks = parse(fixture(std::string(c.file) + ".docx"));
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error().message();
    EXPECT_EQ(texts(*blocks), c.texts) << c.file;
    expect_pandoc_agrees(c.file, c.texts);
  }
  auto cut = parse(fixture("cut.docx"));
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(texts(*cut), (std::vector<std::string>{"HelloWorld", "Hello again", "条文"}));
}

// Clause numbers from Word's automatic numbering lead their paragraphs, as the Word reader
// renders them, so that headings and searches hold them.
TEST(ParseDocx, AutomaticNumbersLeadTheirParagraphs) {
  auto blocks =
      parse(fs::path(std::getenv("TAVU_TESTDATA")) / "chunker" / "clauses_auto_numbered.docx");
  ASSERT_TRUE(blocks) << blocks.error().message();
  const std::vector<std::string> want = {
      "MASTER AGREEMENT",
      "1. Definitions",
      "Terms have the meanings given in the Cover Page.",
      "2. Services",
      "The Supplier performs the Services with reasonable care.",
      "3. Fees",
      "The Customer pays each invoice within thirty days.",
      "4. Term",
      "This Agreement runs for two years from the Effective Date.",
      "5. Governing Law",
      "This Agreement is governed by the laws of Japan.",
  };
  EXPECT_EQ(texts(*blocks), want);
}

TEST(ParseDocx, FailsOnFilesItCannotRead) {
  struct Case {
    const char* file;
    core::Error::Kind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {"missing.docx", core::Error::Kind::Io, "io: "},
      {"not_a_zip.docx", core::Error::Kind::Parse, "parse: zip: "},
      {"no_document.docx", core::Error::Kind::Parse,
       "parse: docx: missing document.xml: specified file not found in archive"},
      {"invalid_utf8.docx", core::Error::Kind::Io, "io: word/document.xml: "},
  };
  for (const Case& c : cases) {
    auto blocks = parse(fixture(c.file));
    ASSERT_FALSE(blocks) << c.file;
    EXPECT_EQ(blocks.error().kind(), c.kind) << c.file;
    EXPECT_TRUE(blocks.error().message().starts_with(c.message_start))
        << c.file << ": " << blocks.error().message();
  }
}

}  // namespace
}  // namespace toolkit::parser_docx
