/*
 * Checks the dispatch by running each text parser directly and through parse_path on the same file
 * and comparing the results. Errors are compared the same way, with a broken archive. Images and
 * audio have no direct counterpart here, so their fixed outcomes are tested on their own.
 * TAVU_TESTDATA must name the folder with the sample files.
 */
#include "toolkit/parsers/parse_path.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "toolkit/parser_docx/parser_docx.hpp"
#include "toolkit/parser_pdf/parser_pdf.hpp"
#include "toolkit/parser_pptx/parser_pptx.hpp"
#include "toolkit/parsers/text_parser.hpp"
#include "toolkit/parsers/xlsx_parser.hpp"

namespace toolkit::parsers {
namespace {

namespace fs = std::filesystem;
using core::DocumentKind;
using Parsed = base::expected<std::vector<core::ParsedBlock>, core::Error>;

fs::path testdata(const char* folder, const char* name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / folder / name;
}

TEST(ParsePathTest, EachKindReachesItsParser) {
  struct Case {
    fs::path path;
    DocumentKind kind;
    // The parsers share one signature, so a plain function pointer can hold whichever one the row
    // names.
    Parsed (*direct)(const fs::path&);
  };
  const Case cases[] = {
      {testdata("office", "runs.docx"), DocumentKind::Docx, parser_docx::parse},
      {testdata("office", "deck.pptx"), DocumentKind::Pptx, parser_pptx::parse},
      {testdata("office", "book.xlsx"), DocumentKind::Xlsx, parse_xlsx_file},
      {testdata("pdf", "text.pdf"), DocumentKind::Pdf, parser_pdf::parse},
      {testdata("markdown", "guide.md"), DocumentKind::Markdown, parse_markdown_file},
      {testdata("chunker", "contract_ja.txt"), DocumentKind::Text, parse_text_file},
  };
  for (const Case& c : cases) {
    // Adds the file to the failure messages of the whole loop body.
    SCOPED_TRACE(c.path.string());
    const Parsed got = parse_path(c.path, c.kind);
    ASSERT_TRUE(got) << got.error().message();
    // Two empty results would also be equal, so the comparison below needs blocks to prove
    // anything.
    EXPECT_FALSE(got->empty());
    EXPECT_EQ(*got, *c.direct(c.path));
  }
  // A parser's own error passes unchanged.
  const fs::path broken = testdata("office", "not_a_zip.docx");
  EXPECT_EQ(parse_path(broken, DocumentKind::Docx).error(), parser_docx::parse(broken).error());
}

TEST(ParsePathTest, ImagesGiveNoBlocksAndAudioIsRefused) {
  // Turns "image_page.pdf" into "image_page.png"; the file need not exist.
  const fs::path image = testdata("pdf", "image_page.pdf").replace_extension(".png");
  const Parsed none = parse_path(image, DocumentKind::Image);  // never opened
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const Parsed audio = parse_path("/tmp/memo.wav", DocumentKind::Audio);
  ASSERT_FALSE(audio);
  // The full message is compared, so the path at its end is checked too.
  EXPECT_EQ(audio.error().message(),
            "parse: audio parsing requires explicit Transcriber setup; use "
            "quorvel_parser_audio::parse_audio() directly for: /tmp/memo.wav");
}

}  // namespace
}  // namespace toolkit::parsers
