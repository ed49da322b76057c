/*
 * Checks the splitting of text, the PDFium road against a fake library, and the poppler road
 * against PDF fixtures. The table test compares blocks, error prefix and exact log lines for one
 * parse per row. The tests after it use the fake's counters to pin down when documents are opened,
 * how often the library is initialised and whether calls overlap. Captured log lines are taken and
 * thrown away just before a parse whose log is compared, so that earlier lines do not count.
 */
#include "toolkit/parser_pdf/parser_pdf.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.hpp"
#include "toolkit/ingest/log_capture.hpp"
#include "toolkit/parser_pdf/testing/test_support.hpp"

namespace toolkit::parser_pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ingest::testing::LogCapture;
using testing::fake_document;
using testing::PdfTest;

struct Expected {
  std::string text;
  uint32_t page;
  friend bool operator==(const Expected&, const Expected&) = default;
  // GoogleTest finds this by argument lookup and uses it to show the text and page when a
  // comparison fails.
  friend void PrintTo(const Expected& e, std::ostream* os) {
    *os << "{\"" << e.text << "\", " << e.page << "}";
  }
};

// Reduces blocks to text and page, and checks on the way that neither road fills in a heading path
// or a box. A missing page becomes 0, which matches no expected value because pages count from 1.
std::vector<Expected> simple(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<Expected> out;
  for (const auto& b : blocks) {
    EXPECT_TRUE(b.heading_path.empty());
    EXPECT_FALSE(b.bbox);
    out.push_back({b.text, b.page.value_or(0)});
  }
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

void replace_path(std::vector<std::string>& lines, const std::string& path) {
  for (auto& line : lines) line = replace_all(line, "{path}", path);
}

TEST(PageBlocks, SplitsAtTwoLineFeedsAndPagesAtFormFeeds) {
  EXPECT_EQ(simple(text_blocks("a\n\nb\fc")),
            (std::vector<Expected>{{"a", 1}, {"b", 1}, {"c", 2}}));
  // Four pages: an empty one, one of white space only, the one with text, and an empty one after
  // the last form feed. On the third, the piece before the first two line feeds is empty, and the
  // rest is trimmed to "x\ny", keeping its single line feed.
  EXPECT_EQ(simple(text_blocks("\f \u3000\f\n\n\nx\ny \u00a0\f")),
            (std::vector<Expected>{{"x\ny", 3}}));
}

// One row of the table: what the file holds and what parse() must return and log. `error` is
// compared as a prefix, since the rest of a message may come from the system or from poppler.
struct ParseCase {
  const char* name;
  std::optional<std::vector<std::string>> document;  // none: no file at all
  std::vector<Expected> blocks;
  std::string error;               // empty: success
  std::vector<std::string> lines;  // the log lines, "{path}" standing for the file's path
};

class PdfiumParse : public PdfTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(PdfiumParse, GivesBlocksOrFallsBack) {
  const ParseCase& c = GetParam();
  const fs::path path = dir_.path() / "doc.pdf";
  if (c.document) testing::write_file(path, fake_document(*c.document));
  // Empties the capture so that the comparison at the end sees only what this parse logs.
  LogCapture::get().take();
  auto blocks = parse(path);
  if (c.error.empty()) {
    ASSERT_TRUE(blocks) << blocks.error().message();
    EXPECT_EQ(simple(*blocks), c.blocks);
  } else {
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error().message().substr(0, c.error.size()), c.error)
        << blocks.error().message();
  }
  // The test parameter is const and the file's path is known only at run time, so the placeholder
  // is filled in on a copy.
  auto lines = c.lines;
  replace_path(lines, path.string());
  EXPECT_EQ(LogCapture::get().take(), lines);
}

const char* kPdfiumInfo = "INFO quorvel_parser_pdf pdf parsed via pdfium: ";
const char* kFellBack = "WARN quorvel_parser_pdf pdfium parse failed (";

// Raw strings keep the backslash escapes as typed, leaving them to the fake document. In
// "Paragraphs" the second page is only white space, so the next block carries page 3, and the
// nulls ending that page are dropped. "UnloadablePageEndsTheReading" still succeeds with two
// blocks, whereas "NoTextLayerFallsBack" discards page one and moves to poppler. Poppler cannot
// read a fake document, so the rows that fall back expect an error, and the log line shows why
// PDFium was given up.
INSTANTIATE_TEST_SUITE_P(
    Table, PdfiumParse,
    ::testing::Values(
        ParseCase{
            "Paragraphs",
            {{R"(page  Lead\n\nSecond\r\n\r\nstill second\n\n\n\nthird )",
              R"(page \u3000 \t\n\u00a0)", R"(page 第1条\n（目的）\u0000\u0000)"}},
            {{"Lead", 1}, {"Second\r\n\r\nstill second", 1}, {"third", 1}, {"第1条\n（目的）", 3}},
            "",
            {std::string(kPdfiumInfo) + "4 blocks ({path})"}},
        ParseCase{"UndecodableTextIsEmpty",
                  {{R"(page lone \uD800 half)", R"(page 😀 pair)"}},
                  {{"😀 pair", 2}},
                  "",
                  {std::string(kPdfiumInfo) + "1 blocks ({path})"}},
        ParseCase{"UnloadablePageEndsTheReading",
                  {{"page one", "page two", "unloadable", "page four"}},
                  {{"one", 1}, {"two", 2}},
                  "",
                  {std::string(kPdfiumInfo) + "2 blocks ({path})"}},
        ParseCase{"ScannedGivesNoBlock",
                  {{"page ", R"(page \n\n)"}},
                  {},
                  "",
                  {std::string(kPdfiumInfo) + "0 blocks ({path})"}},
        ParseCase{"NoTextLayerFallsBack",
                  {{"page one", "no-text"}},
                  {},
                  "parse: pdf: the file is not a readable PDF document",
                  {std::string(kFellBack) +
                   "parse: pdfium page text 2: unknown error); falling back to poppler"}},
        ParseCase{"PasswordFallsBack",
                  {{"error 4"}},
                  {},
                  "parse: pdf: ",
                  {std::string(kFellBack) + "parse: pdfium load: password required or incorrect "
                                            "password); falling back to poppler"}},
        ParseCase{"MissingFile",
                  std::nullopt,
                  {},
                  "io: ",
                  {std::string(kFellBack) +
                   "parse: stat {path}: No such file or directory); falling back to poppler"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PdfTest, TheSameUnchangedFileIsOpenedOnce) {
  const fs::path path = write("cached.pdf", fake_document({"page one"}));
  ASSERT_TRUE(pdfium_blocks(path));
  ASSERT_TRUE(pdfium_blocks(path));
  EXPECT_EQ(fake_.counts().documents_opened, 1);

  // Two seconds is enough to show even on a file system that stores write times coarsely. The
  // content is unchanged, so the time alone forces the second open.
  const auto touched = fs::last_write_time(path) + 2s;
  fs::last_write_time(path, touched);
  ASSERT_TRUE(pdfium_blocks(path));
  EXPECT_EQ(fake_.counts().documents_opened, 2);

  // Grown, with its last write time put back: the size alone tells.
  std::ofstream(path, std::ios::app) << "page two\n";
  fs::last_write_time(path, touched);
  auto blocks = pdfium_blocks(path);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(simple(*blocks), (std::vector<Expected>{{"one", 1}, {"two", 2}}));
  EXPECT_EQ(fake_.counts().documents_opened, 3);
  // Replacing the cached document leaves the library bound: three opens, one initialisation.
  EXPECT_EQ(fake_.counts().initialisations, 1);
}

// A library that is present but does not bind must be reported as such, not replaced by a
// download. The fetcher counts its calls, and the last check expects none.
TEST_F(PdfTest, BindingFailuresNameTheirCause) {
  const fs::path doc = write("doc.pdf", fake_document({"page one"}));
  int fetches = 0;
  set_provisioning({"http://127.0.0.1:9", std::string(64, '0'),
                    [&](const std::string&, size_t) -> base::expected<FetchResponse, std::string> {
                      ++fetches;
                      return base::unexpected(std::string("refused"));
                    }});

  const fs::path not_library = write("libpdfium.so", "not a library\n");
  testing::set_library(not_library.string());
  auto bound = pdfium_blocks(doc);
  ASSERT_FALSE(bound);
  // Only the text up to the loader's own message is compared, because that message depends on the
  // platform.
  const std::string bundled = "parse: pdfium unavailable (bundled " + not_library.string() +
                              "): Failed to bind PDFium from '" + not_library.string() + "': ";
  EXPECT_EQ(bound.error().message().substr(0, bundled.size()), bundled);

  // No release is needed between the two attempts: the failed bind left no library in the state,
  // so this call searches again and finds the new setting.
  testing::set_library(FAKE_PDFIUM_INCOMPLETE);
  bound = pdfium_blocks(doc);
  ASSERT_FALSE(bound);
  // This library loads but lacks a function, and the error has to name it.
  EXPECT_NE(bound.error().message().find("FPDFText_ClosePage"), std::string::npos)
      << bound.error().message();
  EXPECT_EQ(fetches, 0);
}

TEST_F(PdfTest, WithNoLibraryEveryParseFallsBackAndTheNextSearchesAgain) {
  testing::set_library(std::nullopt);
  const fs::path doc = write("doc.pdf", fake_document({"page one"}));
  // The second round must log the same reason as the first, which shows that the failure is met
  // anew each time.
  for (int i = 0; i < 2; ++i) {
    LogCapture::get().take();
    EXPECT_FALSE(parse(doc));
    EXPECT_EQ(LogCapture::get().take(),
              std::vector<std::string>{std::string(kFellBack) +
                                       "parse: pdfium ensure: no expected digest configured "
                                       "(PDFIUM_SHA256)); falling back to poppler"});
  }
  // With a library now in place the same process succeeds, so the two failures before left nothing
  // that blocks a later bind.
  testing::set_library(FAKE_PDFIUM);
  auto blocks = parse(doc);
  ASSERT_TRUE(blocks) << blocks.error().message();
  EXPECT_EQ(simple(*blocks), (std::vector<Expected>{{"one", 1}}));
}

// Guards against a lock tied to the life of a thread instead of the length of a parse. The first
// thread parses and then stays alive, while a second one must still get through.
TEST_F(PdfTest, AnIdleThreadThatParsedHoldsNoOneUp) {
  const fs::path doc = write("doc.pdf", fake_document({"page one"}));
  std::promise<void> finish;
  std::promise<bool> parsed;
  std::thread idle([&] {
    parsed.set_value(static_cast<bool>(parse(doc)));
    finish.get_future().wait();  // alive and idle, as a pool thread between tasks
  });
  ASSERT_TRUE(parsed.get_future().get());
  auto other = std::async(std::launch::async, [&] { return static_cast<bool>(parse(doc)); });
  // The wait is bounded so that a lock held too long shows as a failed check and not as a hanging
  // test.
  const bool finished = other.wait_for(10s) == std::future_status::ready;
  // The idle thread is released and joined before the assertion, because a failed ASSERT leaves
  // the function, and destroying a joinable thread ends the process.
  finish.set_value();
  idle.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(other.get());
}

// Eight threads parse eight different files five times each, so they compete for both the lock and
// the single cached document.
TEST_F(PdfTest, ParsesFromManyThreadsOneAtATimeInPdfium) {
  std::vector<fs::path> docs;
  for (int i = 0; i < 8; ++i) {
    docs.push_back(write("doc" + std::to_string(i) + ".pdf",
                         fake_document({"page thread " + std::to_string(i), "page end"})));
  }
  std::vector<std::future<int>> parses;
  for (const fs::path& doc : docs) {
    // Capturing `doc` by reference works because `docs` is complete before the first task starts
    // and outlives the get() calls below.
    parses.push_back(std::async(std::launch::async, [&doc] {
      int good = 0;
      for (int round = 0; round < 5; ++round) {
        auto blocks = parse(doc);
        // Adds 1 when the parse succeeded with both pages' blocks, so a faultless thread returns
        // 5.
        good += blocks && blocks->size() == 2;
      }
      return good;
    }));
  }
  for (auto& p : parses) EXPECT_EQ(p.get(), 5);
  const auto counts = fake_.counts();
  EXPECT_EQ(counts.overlaps, 0);
  EXPECT_EQ(counts.initialisations, 1);
  // Each file is opened at least once. How many more opens follow, up to 40, depends on
  // scheduling: a thread that gets the lock twice in a row reuses its document.
  EXPECT_GE(counts.documents_opened, 8);
}

// Real PDFs, exported by LibreOffice, read with no PDFium at hand.
class PopplerRoad : public PdfTest {
 protected:
  // The base set-up runs first, so that the choice of no library made here is the one in force
  // when the test body starts.
  void SetUp() override {
    PdfTest::SetUp();
    testing::set_library(std::nullopt);
  }
  // TAVU_TESTDATA must be set, since a path cannot be built from the null pointer that getenv()
  // returns otherwise.
  static fs::path fixture(const std::string& name) {
    return fs::path(std::getenv("TAVU_TESTDATA")) / "pdf" / name;
  }
};

TEST_F(PopplerRoad, BlocksFollowTheFormFeedsAsPdftotextReadsThem) {
  auto blocks = parse(fixture("text.pdf"));
  ASSERT_TRUE(blocks) << blocks.error().message();
  auto pdftotext = platform::read_file(fixture("text.pdftotext.txt"), 1 << 20);
  ASSERT_TRUE(pdftotext);
  // The saved pdftotext output passes through the same splitting, so a difference points to the
  // extracted text and not to how it is cut.
  EXPECT_EQ(simple(*blocks), simple(text_blocks(*pdftotext)));
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].text.substr(0, 17), "Service Agreement");
  EXPECT_EQ((*blocks)[1].page, 2u);
  // substr() counts bytes: the seven characters take three bytes each in UTF-8, hence 21.
  EXPECT_EQ((*blocks)[1].text.substr(0, 21), "業務委託契約書");
  EXPECT_EQ((*blocks)[2].page, 3u);
}

// The picture page yields no block but still ends in a form feed, so the text after it is numbered
// page 3 and not 2.
TEST_F(PopplerRoad, AnImageOnlyPageGivesNoBlock) {
  auto blocks = parse(fixture("image_page.pdf"));
  ASSERT_TRUE(blocks) << blocks.error().message();
  EXPECT_EQ(simple(*blocks),
            (std::vector<Expected>{{"The page after this one holds only a picture.", 1},
                                   {"The last page holds text again.", 3}}));
  auto pdftotext = platform::read_file(fixture("image_page.pdftotext.txt"), 1 << 20);
  ASSERT_TRUE(pdftotext);
  EXPECT_EQ(simple(*blocks), simple(text_blocks(*pdftotext)));
}

TEST_F(PopplerRoad, APasswordProtectedFileFailsAndTheNextStillReads) {
  auto locked = parse(fixture("password.pdf"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "parse: pdf: the document needs a password");
  // A good file directly after the refused one shows that the failure does not carry over to the
  // next parse.
  EXPECT_TRUE(parse(fixture("text.pdf")));
}

}  // namespace
}  // namespace toolkit::parser_pdf
