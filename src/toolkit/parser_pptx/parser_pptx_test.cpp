/*
 * Checks the slide text extractor at two levels. Small XML strings built with sp, para and run go
 * straight into slide_text and notes_text, while prepared files go through parse and lines
 * flattens their blocks to strings. The tables hold exact text, so a stray blank or line feed
 * fails a row. The files are looked up under the folder in TAVU_TESTDATA, which has to be set
 * before the tests that open files.
 */
#include "toolkit/parser_pptx/parser_pptx.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace toolkit::parser_pptx {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / "office" / name;
}

// Each block as "heading / heading @page: text".
std::vector<std::string> lines(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    std::string line;
    for (const auto& h : b.heading_path) line += (line.empty() ? "" : " / ") + h;
    // A block without a page shows "-", so a lost page number changes the string and fails the
    // comparison.
    line += " @" + (b.page ? std::to_string(*b.page) : "-") + ": " + b.text;
    // A non-fatal check, since gtest's fatal ones need a function that returns void.
    EXPECT_FALSE(b.bbox);
    out.push_back(line);
  }
  return out;
}

TEST(SlideNumber, ReadsTheNumberInTheName) {
  struct Case {
    const char* name;
    std::optional<uint32_t> number;
  };
  // The number has to fit 32 unsigned bits: 4294967295 is kept and 4294967296 gives none. Leading
  // zeros and a plus sign are accepted, a minus sign or a blank is not, and a doubled prefix and
  // suffix are stripped before the digits are read.
  const Case cases[] = {
      {"ppt/slides/slide12.xml", 12},
      {"ppt/slides/slide07.xml", 7},
      {"ppt/slides/slide+3.xml", 3},
      {"ppt/slides/slideppt/slides/slide5.xml.xml", 5},
      {"ppt/slides/slide4294967295.xml", 4294967295u},
      {"ppt/slides/slide4294967296.xml", {}},
      {"ppt/slides/slideA.xml", {}},
      {"ppt/slides/slide.xml", {}},
      {"ppt/slides/slide+.xml", {}},
      {"ppt/slides/slide-1.xml", {}},
      {"ppt/slides/slide1 .xml", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(slide_number(c.name), c.number) << c.name;
}

// The placeholder stands before the text body, so a forward reader knows it before it meets the
// text it governs. An empty `ph` makes a plain shape.
std::string sp(const std::string& ph, const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:txBody>" + paragraphs +
         "</p:txBody></p:sp>";
}

std::string para(const std::string& runs) { return "<a:p>" + runs + "</a:p>"; }
// The text goes in unescaped, which lets a case pass references such as "&#x41;" to the reader.
std::string run(const std::string& text) { return "<a:r><a:t>" + text + "</a:t></a:r>"; }

TEST(SlideText, JoinsRunsAndEndsParagraphsWithLineFeeds) {
  struct Case {
    const char* what;
    std::string xml;
    std::string text;
  };
  // Both branches of the alternative hold the same text, so reading both would show it twice. In
  // the references case the unknown name, the surrogate and the value past U+10FFFF give nothing.
  // A run of one ASCII blank is lost, while an ideographic blank stays.
  const Case cases[] = {
      {"paragraphs and a line break",
       sp("",
          para(run("First")) + para(run("Second")) + para(run("Line1") + "<a:br/>" + run("Line2"))),
       "First\nSecond\nLine1Line2"},
      {"ideographic and ASCII blanks between runs",
       sp("", para(run("第1条") + run("\u3000") + run("目的")) +
                  para(run("第1条") + run(" ") + run("目的"))),
       "第1条\u3000目的\n第1条目的"},
      {"references", sp("", para(run("&#x41;&#X42;&#67; &nbsp;&#xD800;&#x110000;&amp;"))), "ABC&"},
      {"placeholders stay on a slide", sp("<p:ph type=\"sldNum\"/>", para(run("7"))), "7"},
      {"fields, tables and empty text elements",
       "<a:tbl><a:tc><a:txBody>" + para("<a:fld><a:t>2024</a:t></a:fld><a:t/>") +
           "</a:txBody></a:tc></a:tbl>",
       "2024"},
      {"one branch of an alternative",
       "<mc:AlternateContent><mc:Choice>" + sp("", para(run("図"))) + "</mc:Choice><mc:Fallback>" +
           sp("", para(run("図"))) + "</mc:Fallback></mc:AlternateContent>",
       "図"},
      {"cut in the second paragraph", sp("", para(run("one")) + "<a:p><a:r><a:t>tw"), "one\ntw"},
      {"white space only", sp("", para(run("\u3000")) + para("")), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(slide_text(c.xml), c.text) << c.what;
}

TEST(NotesText, LeavesOutTheDateFooterAndSlideNumber) {
  struct Case {
    const char* what;
    std::string xml;
    std::string text;
  };
  // The dropped date still ends its paragraph: "A\n", "\n" and "B\n" join to "A\n\nB" once the end
  // is trimmed. A header placeholder is kept. The first of two type attributes decides, and a
  // prefixed type is found even after an unquoted attribute.
  const Case cases[] = {
      {"slide number only", sp("<p:ph type=\"sldNum\" idx=\"10\"/>", para(run("3"))), ""},
      {"body and footer",
       sp("<p:ph type=\"body\" idx=\"1\"/>", para(run("Check the figures"))) +
           sp("<p:ph type=\"ftr\"/>", para(run("Confidential"))),
       "Check the figures"},
      {"date between two kept bodies leaves its line feed",
       sp("", para(run("A"))) + sp("<p:ph type=\"dt\"></p:ph>", para(run("2024"))) +
           sp("<p:ph type=\"hdr\"/>", para(run("B"))),
       "A\n\nB"},
      {"a table outside a shape is taken",
       "<p:graphicFrame><a:tbl><a:tc><a:txBody>" + para(run("cell")) +
           "</a:txBody></a:tc></a:tbl></p:graphicFrame>",
       "cell"},
      {"a repeated type attribute is passed over",
       sp("<p:ph type=\"body\" type=\"ftr\"/>", para(run("kept"))), "kept"},
      {"an unreadable attribute before the type",
       sp("<p:ph idx=1 p:type=\"dt\"/>", para(run("dropped"))) + sp("", para(run("kept"))), "kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_text(c.xml), c.text) << c.what;
}

TEST(ParsePptx, ReadsWhatPandocAndImpressWrite) {
  struct Case {
    const char* file;
    std::vector<std::string> blocks;
  };
  // Held once because both deck files must give equal blocks, whichever program wrote them.
  const std::vector<std::string> deck = {
      "Slide 1 @1: 第1条\u3000目的\n本契約は、業務の委託について定める。\nFirst\nSecond",
      "Slide 1 / Notes @1: Check the figures",
      "Slide 2 @2: Tom&Jerry",  // each stretch around the reference is trimmed
      "Slide 2 / Notes @2: Only notes on this slide\u2019s part",
      "Slide 3 @3: Third\nLine1 and Line2",
  };
  // The expected headings number the slides by position, without gaps. A presentation without
  // slides is a success with an empty list, and a part that breaks off keeps the text before the
  // break.
  const Case cases[] = {
      {"deck.pptx", deck},
      {"deck.impress.pptx", deck},
      {"names.pptx",
       {"Slide 1 @1: S\none", "Slide 1 / Notes @1: notes one", "Slide 2 @2: S\nzero one",
        "Slide 2 / Notes @2: notes one", "Slide 3 @3: S\ntwo", "Slide 4 @4: S\nten",
        "Slide 4 / Notes @4: notes ten", "Slide 5 @5: S\nletter"}},
      {"locked.pptx", {"Slide 1 @1: S\none", "Slide 1 / Notes @1: Check the figures"}},
      {"bad_notes_crc.pptx", {"Slide 1 @1: S\none", "Slide 2 @2: S\ntwo"}},
      {"invalid_utf8_notes.pptx", {"Slide 1 @1: S\none", "Slide 2 @2: S\ntwo"}},
      {"cut.pptx", {"Slide 1 @1: S\none\ntwo", "Slide 1 / Notes @1: Check the"}},
      {"no_slides.pptx", {}},
  };
  for (const Case& c : cases) {
    auto blocks = parse(fixture(c.file));
    // Fatal, because the next line dereferences the result; the first file that fails ends the
    // test.
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error().message();
    EXPECT_EQ(lines(*blocks), c.blocks) << c.file;
  }
}

TEST(ParsePptx, FailsOnFilesAndSlidesItCannotRead) {
  struct Case {
    const char* file;
    core::Error::Kind kind;
    std::string message_start;
  };
  // The last two rows expect an error for the whole file, not the blocks of the other slides, and
  // the message names the damaged part.
  const Case cases[] = {
      {"missing.pptx", core::Error::Kind::Io, "io: "},
      {"not_a_zip.pptx", core::Error::Kind::Parse, "parse: zip: "},
      {"bad_crc.pptx", core::Error::Kind::Io, "io: ppt/slides/slide2.xml: "},
      {"invalid_utf8_slide.pptx", core::Error::Kind::Io, "io: ppt/slides/slide2.xml: "},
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
}  // namespace toolkit::parser_pptx
