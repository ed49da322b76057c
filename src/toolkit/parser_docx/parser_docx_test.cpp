#include "toolkit/parser_docx/parser_docx.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "toolkit/parser_docx/testing/redlined_clauses.hpp"
#include "word/ooxml_parser/test_support.hpp"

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

using ooxml_parser::testing::document;
using ooxml_parser::testing::para;
using ooxml_parser::testing::run;

std::vector<std::string> texts_of(const std::string& body, const char* numbering = nullptr) {
  auto read = ooxml_parser::assemble_document(
      document(body), numbering ? std::optional<std::string_view>(numbering) : std::nullopt,
      std::nullopt, std::nullopt);
  EXPECT_TRUE(read) << read.error().display();
  return read ? texts(paragraph_blocks(*read)) : std::vector<std::string>{};
}

// The accepted text of each paragraph as plain text: Word's codes for tabs, breaks and hyphens
// become what they show, marks without a written character leave nothing.
TEST(ParagraphBlocks, TakeEachParagraphAsAcceptAllShowsIt) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"blank and empty paragraphs", "<w:p><w:r><w:t>  </w:t></w:r></w:p><w:p/><w:p></w:p>", {}},
      {"a preserved blank at a run's end and a tab",
       para(run("Hello ") + "<w:r><w:tab/><w:t>World</w:t></w:r>") +
           para("<w:r><w:t>at</w:t><w:tab/><w:t>the</w:t></w:r>"),
       {"Hello  World", "at the"}},
      {"line, page and column breaks start lines",
       para("<w:r><w:t>一</w:t><w:br/><w:t>二</w:t><w:br w:type=\"page\"/><w:t>三</w:t>"
            "<w:br w:type=\"column\"/><w:t>四</w:t></w:r>"),
       {"一\n二\n三\n四"}},
      {"a non-breaking hyphen, a note reference and a drawing",
       para("<w:r><w:t>co</w:t><w:noBreakHyphen/><w:t>operate</w:t><w:footnoteReference "
            "w:id=\"1\"/><w:t>s</w:t><w:drawing/><w:t>a/b</w:t></w:r>"),
       {"co-operatesa/b"}},
      {"a ruby gives its base text",
       para("<w:r><w:t>この</w:t></w:r><w:r><w:ruby><w:rubyPr/><w:rt><w:r><w:t>かんじ</w:t></w:r>"
            "</w:rt><w:rubyBase><w:r><w:t>漢字</w:t></w:r></w:rubyBase></w:ruby></w:r>" +
            run("を読む")),
       {"この漢字を読む"}},
      {"ideographic spaces", para("<w:r><w:t>\u3000条文\u3000</w:t></w:r>"), {"条文"}},
      {"a run of one ideographic space or of one preserved blank stays",
       para("<w:r><w:t>第1条</w:t></w:r><w:r><w:t>\u3000</w:t></w:r><w:r><w:t>目的</w:t></w:r>") +
           para("<w:r><w:t>第1条</w:t></w:r>" + run(" ") + "<w:r><w:t>目的</w:t></w:r>"),
       {"第1条\u3000目的", "第1条 目的"}},
      {"references", para(run("A &amp; B &#x41;&#66;")), {"A & B AB"}},
      {"deleted and moved-away text, field instructions and attributes",
       para("<w:del><w:r><w:delText>消す</w:delText></w:r></w:del><w:ins><w:r><w:t>残す</w:t>"
            "</w:r></w:ins><w:moveFrom><w:r><w:t>移す</w:t></w:r></w:moveFrom><w:r><w:instrText>"
            "PAGE</w:instrText></w:r><w:hyperlink w:tooltip=\"x\"><w:r><w:t>リンク</w:t></w:r>"
            "</w:hyperlink>"),
       {"残すリンク"}},
      {"a paragraph deleted whole and one whose mark is deleted",
       para("<w:del><w:r><w:delText>全部</w:delText></w:r></w:del>") +
           "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>" + run("前半") + "</w:p>" +
           para("<w:r><w:t>後</w:t><w:drawing/><w:t>半/</w:t></w:r>"),
       {"前半後半/"}},
      {"table cells",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>甲</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr>"
       "</w:tbl>",
       {"甲"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(c.body), c.texts) << c.what;
}

// The label Word renders leads its paragraph's text, counted as Accept All counts it, whatever
// else the paragraph holds.
TEST(ParagraphBlocks, LabelsLeadTheirParagraphs) {
  const char* numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"第%1条\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  auto clause = [](const std::string& inner) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" +
           inner + "</w:p>";
  };
  const std::string body =
      clause(run("（目的）")) + clause("<w:r><w:t>守る。</w:t><w:br/><w:t>ただし</w:t></w:r>") +
      clause("<w:del><w:r><w:delText>削る</w:delText></w:r></w:del>") +
      clause("<w:r><w:t>期間</w:t><w:tab/><w:t>一年</w:t><w:footnoteReference w:id=\"1\"/></w:r>") +
      clause("<w:moveFrom><w:r><w:t>移す</w:t></w:r></w:moveFrom>") + clause(run("第4条の二"));
  EXPECT_EQ(texts_of(body, numbering),
            (std::vector<std::string>{"第1条 （目的）", "第2条 守る。\nただし", "第3条 期間 一年",
                                      "第4条 第4条の二"}));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our paragraph texts against pandoc's plain text of the same file: each must appear in it.
void expect_pandoc_agrees(const std::string& name, const std::vector<std::string>& ours) {
  const std::string pandoc = read_text(fixture(name + ".pandoc.txt"));
  ASSERT_FALSE(pandoc.empty()) << name;
  for (const std::string& text : ours) {
    EXPECT_NE(pandoc.find(text), std::string::npos) << name << ": " << text;
  }
}

// The body as Word shows it: a text box is a drawing of its own, outside the body's paragraphs.
TEST(ParseDocx, ReadsWhatPythonDocxAndLibreOfficeWrite) {
  struct Case {
    const char* file;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"runs",
       {"Hello World", "Hello\nagain", "条文", "第1条\u3000目的", "第1条 目的", "A & B", "ABC",
        "残す", "7", "甲", "乙", "丙", "以上"}},
      {"text_box", {"前の段落", "枠の前枠の後", "次の段落"}},
  };
  for (const Case& c : cases) {
    auto blocks = parse(fixture(std::string(c.file) + ".docx"));
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error().message();
    EXPECT_EQ(texts(*blocks), c.texts) << c.file;
    expect_pandoc_agrees(c.file, c.texts);
  }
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

// Redlined contracts numbered by Word: every clause under the label Word renders, whatever its
// paragraph holds, deleted and moved-away clauses left out and the clauses after them counted as
// Accept All counts them.
TEST(ParseDocx, RedlinedClausesKeepTheirLabels) {
  for (const testing::RedlinedContract& contract : testing::redlined_contracts()) {
    auto blocks = parse(fs::path(std::getenv("TAVU_TESTDATA")) / "chunker" / contract.file);
    ASSERT_TRUE(blocks) << contract.file << ": " << blocks.error().message();
    std::vector<std::string> want = {contract.title};
    for (const testing::Clause& c : contract.clauses) {
      want.push_back(std::string(c.label) + " " + c.text);
    }
    EXPECT_EQ(texts(*blocks), want) << contract.file;
  }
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
      {"cut.docx", core::Error::Kind::Parse, "parse: docx: XML parse error: "},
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
