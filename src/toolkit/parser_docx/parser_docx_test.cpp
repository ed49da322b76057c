/*
 * Checks the Word extractor from two sides: XML bodies built in memory go through
 * assemble_document and paragraph_blocks, and files from the test data go through parse. The
 * in-memory cases pin down how single constructs turn into text, labels and heading paths. The
 * file cases cover whole documents, a comparison with pandoc's output, redlined contracts and the
 * error for each kind of unreadable file. Block texts are mostly compared as complete lists, so an
 * extra, missing or misplaced block fails a test just as a wrong text does.
 */
#include "toolkit/parser_docx/parser_docx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "toolkit/parser_docx/testing/word_contracts.hpp"
#include "word/ooxml_parser/test_support.hpp"

namespace toolkit::parser_docx {
namespace {

namespace fs = std::filesystem;

// TAVU_TESTDATA must be set: the result of getenv goes straight into a path, which cannot be built
// from a null pointer.
fs::path fixture(const std::string& name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / "office" / name;
}

// Reduces blocks to their texts and checks on the way that none has a page or a bounding box, so
// each test that uses it covers that rule as well.
std::vector<std::string> texts(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    EXPECT_FALSE(b.page);
    EXPECT_FALSE(b.bbox);
    out.push_back(b.text);
  }
  return out;
}

using ooxml_parser::testing::document;
using ooxml_parser::testing::para;
using ooxml_parser::testing::run;

// Runs a body through the Word reader and the block builder without a zip archive. A null
// `numbering` means a document without a numbering part. A failed read is reported here and gives
// an empty list, so the caller can go on to compare; for a case that expects no blocks, this
// report is the only sign of the failure.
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
  // The same paragraph stands in both the drawing and its VML fallback, as alternate content is
  // written. A reader that took both branches would give "in the box" twice per anchor.
  const std::string box =
      "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent>" +
      para(run("in the box")) +
      "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>"
      "<w:txbxContent>" +
      para(run("in the box")) +
      "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  // Some results are easy to misread. In "Hello  World" one blank is the preserved one and the
  // other is the tab. An empty second cell adds no " | ", so that row is just "甲". A deleted
  // paragraph mark joins "前半" to the next paragraph, giving "前半後半/". A paragraph that holds only a
  // text box gives no block of its own, yet its box still gives one, hence the third "in the box"
  // at the end.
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
      {"a table row is one block of its cells, the paragraphs of a cell on lines of their own",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>甲</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr>"
       "<w:tr><w:tc>" +
           para(run("Widget")) + para(run("blue")) + "</w:tc><w:tc>" + para(run("100 yen")) +
           "</w:tc></w:tr></w:tbl>" + para(run("after")),
       {"甲", "Widget\nblue | 100 yen", "after"}},
      {"a carriage return and a positional tab separate words",
       para(run("once.") + "<w:r><w:cr/></w:r>" + run("Either")) +
           para(run("検査する。") + "<w:r><w:ptab w:alignment=\"left\"/></w:r>" + run("検査基準")),
       {"once.\nEither", "検査する。 検査基準"}},
      {"hidden text is not shown, nor a paragraph of it alone",
       para(run("Kept. ") + "<w:r><w:rPr><w:vanish/></w:rPr><w:t>HIDDEN NOTE</w:t></w:r>") +
           para("<w:r><w:rPr><w:vanish/></w:rPr><w:t>all hidden</w:t></w:r>"),
       {"Kept."}},
      {"a text box's paragraphs after the paragraph or row that anchors them, once",
       para(run("anchor") + box) + "<w:tbl><w:tr><w:tc>" + para(run("cell") + box) +
           "</w:tc></w:tr></w:tbl>" + para(box),
       {"anchor", "in the box", "cell", "in the box", "in the box"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(c.body), c.texts) << c.what;
}

// The label Word renders leads its paragraph's text, counted as Accept All counts it, whatever
// else the paragraph holds.
TEST(ParagraphBlocks, LabelsLeadTheirParagraphs) {
  // One list with one level, counted in decimal from 1 and rendered through the template 第%1条, so
  // the third paragraph that counts is labelled 第3条.
  const char* numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"第%1条\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  // Wraps runs in a paragraph at level 0 of list 1; the label is not in the text and has to come
  // from the numbering part.
  auto clause = [](const std::string& inner) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" +
           inner + "</w:p>";
  };
  const std::string body =
      clause(run("（目的）")) + clause("<w:r><w:t>守る。</w:t><w:br/><w:t>ただし</w:t></w:r>") +
      clause("<w:del><w:r><w:delText>削る</w:delText></w:r></w:del>") +
      clause("<w:r><w:t>期間</w:t><w:tab/><w:t>一年</w:t><w:footnoteReference w:id=\"1\"/></w:r>") +
      clause("<w:moveFrom><w:r><w:t>移す</w:t></w:r></w:moveFrom>") + clause(run("第4条の二"));
  // Six paragraphs go in and four blocks come out. The one deleted whole and the one moved away
  // give no block and use up no number, so 期間 is 第3条 and not 第4条. The last paragraph's typed
  // "第4条の二" is ordinary text and stays behind the rendered label 第4条.
  EXPECT_EQ(texts_of(body, numbering),
            (std::vector<std::string>{"第1条 （目的）", "第2条 守る。\nただし", "第3条 期間 一年",
                                      "第4条 第4条の二"}));
}

// Where Word numbers the clauses, each block's heading path names the clause it lies in: a
// paragraph at the top level of a list opens one, labelled as the first such paragraph and
// indented no deeper; deeper levels, lists of another kind and lists indented under a clause stay
// in it; a restart opens clauses again. Articles (第1条) and clause numbers typed in three
// paragraphs leave the cut to the chunker.
TEST(ParagraphBlocks, WordNumberedClausesNameTheirBlocks) {
  // Each list tries one condition for opening a clause. List 1 sets the pattern: "1." with a left
  // indent of 360, and "1.1" one level down. List 2 differs in kind, "(1)". List 3 has the same
  // kind but an indent of 1080, deeper than 360. List 4 shares the definition of list 1 and
  // restarts at 1, so it meets all the conditions.
  const char* numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"360\" "
      "w:hanging=\"360\"/></w:pPr></w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"(%1)\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"1080\" "
      "w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>"
      "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">"
      "<w:startOverride w:val=\"1\"/></w:lvlOverride></w:num></w:numbering>";
  // A paragraph of list `num` at the zero-based `level`; level 0 is the only one that can open a
  // clause.
  auto item = [](int num, int level, const std::string& text) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"" + std::to_string(num) + "\"/></w:numPr></w:pPr>" + run(text) +
           "</w:p>";
  };
  using Blocks = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Keeps each block's heading path beside its text, so one comparison covers both. A failed read
  // is reported and gives an empty list.
  auto read_blocks = [&](const std::string& body) {
    auto read =
        ooxml_parser::assemble_document(document(body), numbering, std::nullopt, std::nullopt);
    EXPECT_TRUE(read);
    Blocks out;
    if (read) {
      for (const auto& b : paragraph_blocks(*read)) out.emplace_back(b.text, b.heading_path);
    }
    return out;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> one = {"1. 定義"};
  // The label alone, because the text after it is a full sentence and does not read as a caption,
  // while 定義 does and joins its label in `one`.
  const std::vector<std::string> two = {"2."};
  // The title comes before any clause and has an empty path. The table paragraph takes number 3
  // from list 1 but opens nothing, since paragraphs in tables never do, so its row stays under
  // "2.". The restarted "1. Definitions" replaces the path instead of adding to it.
  const Blocks want = {
      {"調査業務委託契約書", none},
      {"1. 定義", one},
      {"本契約において用語は次のとおりとする。", one},
      {"1.1 成果物とは報告書をいう。", one},
      {"(1) 報告書", one},
      {"1. 議事録", one},
      {"2. 乙は、成果物を納入する。", two},
      {"3. Widget | 100 yen", two},
      {"1. Definitions", {"1. Definitions"}},
      {"2. The Supplier shall perform the Services.", two},
  };
  EXPECT_EQ(
      read_blocks(para(run("調査業務委託契約書")) + item(1, 0, "定義") +
                  para(run("本契約において用語は次のとおりとする。")) +
                  item(1, 1, "成果物とは報告書をいう。") + item(2, 0, "報告書") +
                  item(3, 0, "議事録") + item(1, 0, "乙は、成果物を納入する。") +
                  "<w:tbl><w:tr><w:tc>" + item(1, 0, "Widget") + "</w:tc><w:tc>" +
                  para(run("100 yen")) + "</w:tc></w:tr></w:tbl>" + item(4, 0, "Definitions") +
                  item(4, 0, "The Supplier shall perform the Services.")),
      want);

  // A single article heading turns clause detection off for the whole document, so "1. 定義" keeps
  // an empty path although Word numbers it at the top level.
  const Blocks articles = {{"第1条 目的", none}, {"1. 定義", none}};
  EXPECT_EQ(read_blocks(para(run("第1条 目的")) + item(1, 0, "定義")), articles);
  // Three typed numbers reach the limit at which Word's numbering is ignored. "(1) Software" is
  // numbered by Word and does not count as typed; with only two typed numbers, it would have
  // opened a clause.
  const Blocks typed = {
      {"1. Definitions", none}, {"(1) Software", none}, {"2. Services", none}, {"3. Fees", none}};
  EXPECT_EQ(read_blocks(para(run("1. Definitions")) + item(2, 0, "Software") +
                        para(run("2. Services")) + para(run("3. Fees"))),
            typed);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the caller has to check for.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our paragraph texts against pandoc's plain text of the same file: each must appear in it.
void expect_pandoc_agrees(const std::string& name, const std::vector<std::string>& ours) {
  const std::string pandoc = read_text(fixture(name + ".pandoc.txt"));
  // Stops at a missing or empty reference file with one clear failure, not one for each cell.
  // ASSERT macros return from the function they stand in, so this helper has to return void.
  ASSERT_FALSE(pandoc.empty()) << name;
  for (const std::string& text : ours) {
    // Cuts a row at its separators, since pandoc lays out tables differently. For "甲 | 乙", nine
    // bytes long, the first cut is at 3 and gives "甲", and the next search starts at 6. It finds
    // no separator, so min() turns npos into 9 and gives "乙"; `from` becomes 12 and the loop ends.
    for (size_t from = 0; from <= text.size();) {  // a row's cells one by one
      const size_t cut = std::min(text.find(" | ", from), text.size());
      const std::string cell = text.substr(from, cut - from);
      EXPECT_NE(pandoc.find(cell), std::string::npos) << name << ": " << cell;
      from = cut + 3;
    }
  }
}

// The body as Word shows it: a table row is one block of its cells, a text box (written with its
// VML fallback) a block of its own after the paragraph that anchors it.
TEST(ParseDocx, ReadsWhatPythonDocxAndLibreOfficeWrite) {
  struct Case {
    const char* file;
    std::vector<std::string> texts;
    std::vector<std::string> beyond_pandoc;  // what pandoc's plain text leaves out
  };
  // In the second file the box is anchored in the middle of a paragraph: the text on both sides of
  // it closes up to "枠の前枠の後" and the box's text follows as the next block.
  const Case cases[] = {
      {"runs",
       {"Hello World", "Hello\nagain", "条文", "第1条\u3000目的", "第1条 目的", "A & B", "ABC",
        "残す", "7", "甲 | 乙", "丙", "以上"},
       {}},
      {"text_box", {"前の段落", "枠の前枠の後", "枠の中", "次の段落"}, {"枠の中"}},
  };
  for (const Case& c : cases) {
    auto blocks = parse(fixture(std::string(c.file) + ".docx"));
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error().message();
    // The exact check of order and content; the pandoc comparison below only asks whether each
    // text occurs somewhere in the reference.
    EXPECT_EQ(texts(*blocks), c.texts) << c.file;
    std::vector<std::string> shown;
    for (const std::string& t : c.texts) {
      // Drops the texts listed as absent from pandoc's output, here just the text box's "枠の中", so
      // that the others are still compared.
      if (std::find(c.beyond_pandoc.begin(), c.beyond_pandoc.end(), t) == c.beyond_pandoc.end()) {
        shown.push_back(t);
      }
    }
    expect_pandoc_agrees(c.file, shown);
  }
}

// Clause numbers from Word's automatic numbering lead their paragraphs, as the Word reader
// renders them, so that headings and searches hold them.
TEST(ParseDocx, AutomaticNumbersLeadTheirParagraphs) {
  auto blocks =
      parse(fs::path(std::getenv("TAVU_TESTDATA")) / "chunker" / "clauses_auto_numbered.docx");
  ASSERT_TRUE(blocks) << blocks.error().message();
  // Only the captions are numbered; the paragraphs between them must come out without a label.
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
  for (const testing::WordContract& contract : testing::redlined_contracts()) {
    auto blocks = parse(fs::path(std::getenv("TAVU_TESTDATA")) / "chunker" / contract.file);
    ASSERT_TRUE(blocks) << contract.file << ": " << blocks.error().message();
    // The title and the labelled clauses are the whole body of these contracts, since both have an
    // empty `kept` list. Comparing the full list therefore also shows that no deleted or
    // moved-away clause is left as a block.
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
  // Each file fails at a different step of parse(): opening the file, reading it as an archive,
  // finding the document part, decoding that part as UTF-8, and parsing its XML. Bad UTF-8 counts
  // as Io and names the part, while malformed XML counts as Parse. Only the start of a message is
  // compared, so the wording of the underlying error may vary.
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
    // An ASSERT, because error() may be read only when the result holds no value.
    ASSERT_FALSE(blocks) << c.file;
    EXPECT_EQ(blocks.error().kind(), c.kind) << c.file;
    EXPECT_TRUE(blocks.error().message().starts_with(c.message_start))
        << c.file << ": " << blocks.error().message();
  }
}

}  // namespace
}  // namespace toolkit::parser_docx
