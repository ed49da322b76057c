/*
 * Runs the file search on small trees written for each test and checks results, errors and
 * refusals. The fixture gives every test an empty folder of its own; a test fills it, adjusts the
 * default options and calls run(), which searches the whole folder. Fixed examples cover line
 * breaks, case, Word packages, the folder walk, cancellation and the length limit. The last two
 * tests generate texts from fixed seeds and compare the search with simpler references: the
 * expression applied directly to each text, and a plain UTF-8 check.
 */
#include "apps/rgo/search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/utf.hpp"
#include "platform/platform.hpp"

namespace rgo {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so tests can name nested paths directly. A failed ASSERT
// leaves only this helper; the calling test goes on with the failure recorded.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::replace_file(p, data));
}

// Builds a package that holds nothing but word/document.xml, with the given paragraphs as its
// body.
void write_docx(const fs::path& p, const std::string& paragraphs_xml) {
  fs::create_directories(p.parent_path());
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // With 0 as its last argument zip_source_buffer neither copies nor frees the data, and libzip
  // reads it only in zip_close. The string must therefore stay alive and unchanged until then.
  static std::string xml;
  xml =
      R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
      paragraphs_xml + "</w:body></w:document>";
  zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
  zip_file_add(z, "word/document.xml", src, ZIP_FL_OVERWRITE);
  // The archive is written to disk here, so errors in reading the source or writing the file
  // surface in this call.
  ASSERT_EQ(zip_close(z), 0);
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel from deleting each other's
    // files.
    root_ = fs::temp_directory_path() /
            ("tavu-rgo-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Options under which an ordinary text or Office file near the root is searched; tests change
  // single fields to show the effect of each.
  SearchOptions defaults() const {
    SearchOptions o;
    o.extensions = {"docx", "xlsx", "pptx", "txt"};
    o.max_depth = 5;
    o.skip_hidden = true;
    return o;
  }
  // The flag is set before the search starts, so `cancelled` tests a search that is cancelled from
  // the outset, not one interrupted midway.
  base::expected<SearchOutput, SearchError> run(const std::string& pattern, const SearchOptions& o,
                                                bool cancelled = false) {
    auto flag = base::CancelFlag::make(cancelled);
    return search_files(pattern, {root_.string()}, o, flag);
  }

  fs::path root_;
};

// The expression lets any number of line breaks stand between two characters, so "ab" matches
// across the empty line. Lines are cut at the line feed only, which is why the carriage returns
// stay in the expected text.
TEST_F(SearchTest, FindsTextAcrossLineBreaksAndReportsTheSpannedLines) {
  write(root_ / "a.txt", "xa\r\n\r\nby\nrest");
  write(root_ / "none.txt", "nothing here");
  auto out = run("ab", defaults());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->results.size(), 1u);  // the file without the text is not a hit
  const auto& lines = out->results[0].first_match->lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "xa\r");
  EXPECT_EQ(lines[1], "\r");
  EXPECT_EQ(lines[2], "by");
  EXPECT_TRUE(out->results[0].modified_at.has_value());
  EXPECT_TRUE(out->errors.empty());
}

// With case respected neither candidate fits: "axb" because the dot is escaped, "A.B" because of
// its capitals. Folding case lets "A.B" match, while "axb" still must not.
TEST_F(SearchTest, PatternIsLiteralAndCaseRuleApplies) {
  write(root_ / "a.txt", "axb and A.B");
  auto o = defaults();
  EXPECT_EQ(run("a.b", o)->results.size(), 0u);
  o.case_insensitive = true;
  EXPECT_EQ(run("a.b", o)->results.size(), 1u);
  EXPECT_EQ(build_search_pattern("a.b", false), "a(?:\\r?\\n)*\\.(?:\\r?\\n)*b");
}

TEST_F(SearchTest, ReadsWordPackagesAndReportsUnreadableFiles) {
  write_docx(
      root_ / "contract.docx",
      "<w:p><w:r><w:t>第1条 目的</w:t></w:r></w:p><w:p><w:r><w:t>本契約は</w:t></w:r></w:p>");
  write(root_ / "broken.docx", "not a zip");
  // The first byte can't begin a UTF-8 sequence, so the file is reported as unreadable instead of
  // being searched as garbled text.
  write(root_ / "sjis.txt", "\x96\x7B\x8C\x5F\x96\xF1");  // 本契約 in Shift_JIS
  // A name that is only a dot and letters has no extension by the usual path rules, hence the
  // parse error below. It also counts as hidden, so skip_hidden is turned off to reach it.
  write(root_ / ".docx", "x");
  auto o = defaults();
  o.skip_hidden = false;
  auto out = run("本契約", o);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->results.size(), 1u);
  // Each paragraph is a line of its own: the first paragraph is not part of the reported match.
  EXPECT_EQ(out->results[0].first_match->lines, std::vector<std::string>{"本契約は"});
  std::vector<std::string> messages;
  for (const auto& e : out->errors) messages.push_back(e.message());
  // Sorted because the walk may meet the files in any order.
  std::sort(messages.begin(), messages.end());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Failed to load file: " + (root_ / "broken.docx").string());
  EXPECT_EQ(messages[1], "Failed to load file: " + (root_ / "sjis.txt").string());
  EXPECT_EQ(messages[2], "Failed to parse extension : " + (root_ / ".docx").string());
}

TEST_F(SearchTest, WalkHonoursDepthHiddenExclusionsAndLockFiles) {
  write(root_ / "top.txt", "hit");
  write(root_ / "sub" / "deep.txt", "hit");
  write(root_ / ".hidden" / "secret.txt", "hit");
  write(root_ / "Backup" / "old.txt", "hit");
  write(root_ / "~$lock.txt", "hit");
  auto o = defaults();
  o.exclude_folders = {"**/backup"};
  // Reads the results without testing for an error, so it is meant for options that the search
  // accepts.
  auto names = [&](const SearchOptions& opts) {
    std::vector<std::string> n;
    auto out = run("hit", opts);
    for (const auto& r : out->results) n.push_back(fs::path(r.file_path).filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_EQ(names(o), (std::vector<std::string>{"deep.txt", "top.txt"}));
  // Depth 1 reaches files directly in the root and depth 0 reaches none, so 0 does not mean
  // unlimited.
  o.max_depth = 1;
  EXPECT_EQ(names(o), (std::vector<std::string>{"top.txt"}));
  o.max_depth = 0;
  EXPECT_TRUE(names(o).empty());
  o.max_depth = 5;
  o.skip_hidden = false;
  o.exclude_folders.clear();
  EXPECT_EQ(names(o), (std::vector<std::string>{"deep.txt", "old.txt", "secret.txt", "top.txt"}));
}

// More folders than the walk holds open at once: every file is still read, in walk order, with
// its own path and time, whichever way it was opened; a FIFO is refused, not waited for.
TEST_F(SearchTest, WideTreesAreReadWhole) {
  std::vector<std::string> expected;
  for (int f = 0; f < 150; ++f) {
    const fs::path folder = root_ / ("f" + std::to_string(f));
    for (int i = 0; i < 3; ++i) {
      const fs::path file = folder / ("doc" + std::to_string(i) + ".txt");
      fs::create_directories(folder);
      // Each matching file contains its own path, so the check of the lines below would expose
      // content read from one file and reported under another. The middle file of each folder has
      // no match.
      std::ofstream(file) << (i == 1 ? "no" : "a hit in " + file.string());
      if (i != 1) expected.push_back(file.string());
    }
    // True for folders 0, 50 and 100, which gives the three errors expected below.
    if (f % 50 == 0) {
      ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    }
  }
  auto o = defaults();
  auto out = run("hit", o);
  ASSERT_TRUE(out);
  std::vector<std::string> found;
  for (const auto& r : out->results) {
    found.push_back(r.file_path);
    ASSERT_EQ(r.first_match->lines, std::vector<std::string>{"a hit in " + r.file_path});
    ASSERT_EQ(r.modified_at, platform::modified_time(r.file_path).value());
  }
  // Both lists are sorted as strings, where f10 comes before f2; the order of creation would not
  // match.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  ASSERT_EQ(out->errors.size(), 3u);  // the FIFOs, which are no regular files
  EXPECT_EQ(out->errors[0].kind, SearchFileError::Kind::LoadFile);
  // The files were written moments apart, so a limit this far past the first one's time leaves
  // none of them.
  o.modified_after = *platform::modified_time(expected[0]) + 1000;
  EXPECT_TRUE(run("hit", o)->results.empty());
}

TEST_F(SearchTest, FailuresAndCancellation) {
  write(root_ / "a.txt", "text");
  auto o = defaults();
  // The valid "docx" does not save the list: one bad entry refuses the whole search. Extensions
  // are given without the dot, and the message repeats the entry as given.
  o.extensions = {"docx", ".txt"};
  auto bad_ext = run("t", o);
  ASSERT_FALSE(bad_ext);
  EXPECT_EQ(bad_ext.error().message(), "Unsupported extension: .txt");
  o = defaults();
  o.exclude_folders = {"**/[x"};
  EXPECT_EQ(run("t", o).error().message(), "Failed to collect files");
  EXPECT_EQ(run("t", defaults(), true).error().message(), "Operation cancelled");
  o = defaults();
  // An empty keyword is contained in any text, so it excludes every file.
  o.exclude_keywords = {""};
  EXPECT_TRUE(run("t", o)->results.empty());
  o = defaults();
  // An empty list selects no files; it does not mean every type.
  o.extensions.clear();
  EXPECT_TRUE(run("t", o)->results.empty());
  o = defaults();
  // No time can be later than the largest value, so this also shows that the comparison does not
  // wrap around.
  o.modified_after = INT64_MAX;
  EXPECT_TRUE(run("t", o)->results.empty());
}

// The longest text allowed is searched; a longer one is refused before it is built, and nothing
// reaches standard error on either side of the limit.
TEST_F(SearchTest, ALongSearchTextIsRefusedBeforeItIsBuilt) {
  // Exactly at the limit. Digits have no case variants, while the letters below make folding do
  // its work on a text of full length.
  const std::string longest(kMaxPatternChars, '1');
  const std::string letters(kMaxPatternChars, 'K');
  // Each long text has a line to itself, so the reported line must equal it exactly, without the
  // neighbouring ones.
  write(root_ / "a.txt", "x\n" + longest + "\n" + letters + "\n");
  struct Case {
    std::string pattern;
    bool case_insensitive;
    std::string refusal;  // empty: found in a.txt, on the line `found`
    std::string found;
  };
  const std::string too_long = "Failed to build regex: the search text is longer than " +
                               std::to_string(kMaxPatternChars) + " characters";
  const Case cases[] = {
      {longest, false, "", longest},
      {longest + "1", false, too_long, ""},
      {std::string(300'000, 'a'), false, too_long, ""},
      {std::string(kMaxPatternChars + 1, 'k'), true, too_long, ""},
      {std::string(kMaxPatternChars, 'k'), true, "", letters},
  };
  for (const Case& c : cases) {
    // The trace shows the length because the pattern itself would flood the output.
    SCOPED_TRACE(c.pattern.size());
    auto o = defaults();
    o.case_insensitive = c.case_insensitive;
    ::testing::internal::CaptureStderr();
    auto r = run(c.pattern, o);
    // Ends the capture before any ASSERT can leave the test, since a capture left open would
    // swallow later output and make the next one fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ(r->results.size(), 1u);
      ASSERT_TRUE(r->results[0].first_match);
      EXPECT_EQ(r->results[0].first_match->lines, std::vector<std::string>{c.found});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

// Random texts over letters, case variants, line breaks and CJK: the engine's answer for each file
// is what the expression alone finds in it.
TEST_F(SearchTest, AnswersAgreeWithTheExpressionOnRandomTexts) {
  // Includes the Kelvin sign and the long s, which fold to k and s, and a lone carriage return,
  // which the expression does not accept as a line break.
  const std::vector<std::string> alphabet = {"a",      "b",  "A",      "B",  "k",    "K",
                                             "\u212A", "s",  "\u017F", "\n", "\r\n", "\r",
                                             ".",      "本", "契",     " "};
  const std::vector<std::string> patterns = {"ab",   "aab", "ba",  "a.b", "Ab",  "ks",
                                             "本契", "b本", "a b", "k",   "abab"};
  // A fixed seed, with plain remainders instead of a library distribution, yields the same texts
  // on every platform, so a failure can be repeated.
  std::mt19937 rng(27);
  std::vector<std::string> texts;
  for (int f = 0; f < 200; ++f) {
    std::string text;
    // Lengths run from 0 to 119 pieces, so empty files can occur too.
    const int n = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    write(root_ / ("f" + std::to_string(f) + ".txt"), text);
    texts.push_back(text);
  }
  for (const std::string& pattern : patterns) {
    for (bool fold : {false, true}) {
      auto o = defaults();
      o.case_insensitive = fold;
      auto out = run(pattern, o);
      ASSERT_TRUE(out);
      std::map<std::string, std::vector<std::string>> got;
      for (const auto& r : out->results) got[r.file_path] = r.first_match->lines;
      for (size_t f = 0; f < texts.size(); ++f) {
        const auto want = first_match_lines(texts[f], build_search_pattern(pattern, fold));
        const std::string path = (root_ / ("f" + std::to_string(f) + ".txt")).string();
        const auto it = got.find(path);
        // Checks both directions: a file must be among the results exactly when the expression
        // matches its text, so missed and invented hits both fail.
        ASSERT_EQ(it != got.end(), want.has_value()) << pattern << " " << fold << " " << texts[f];
        if (want) {
          EXPECT_EQ(it->second, want->lines) << pattern << " " << fold << " " << texts[f];
        }
      }
    }
  }
}

// Texts of every length around the pass's blocks, good UTF-8 or with one ill-formed sequence
// somewhere (cut short at the end too): a file is refused exactly when its bytes are not UTF-8,
// wherever the pass over it stops.
TEST_F(SearchTest, IllFormedTextsAreRefusedWhereverTheFaultLies) {
  const std::vector<std::string> good = {"a",
                                         "b",
                                         "ab",
                                         " ",
                                         "\n",
                                         "本",
                                         "\xC3\xA9",
                                         "\xC2\x80",
                                         "\xE0\xA0\x80",
                                         "\xED\x9F\xBF",
                                         "\xEF\xBF\xBF",
                                         "\xF0\x9F\x98\x80",
                                         "\xF4\x8F\xBF\xBF"};
  // No piece in `good` begins with a continuation byte, so a sequence cut short here can't be
  // completed by whatever follows it.
  const std::vector<std::string> bad = {"\x80",
                                        "\xBF",
                                        "\xC0\x80",
                                        "\xC1\xBF",
                                        "\xE0\x80\x80",
                                        "\xE0\x9F\xBF",
                                        "\xED\xA0\x80",
                                        "\xF0\x80\x80\x80",
                                        "\xF0\x8F\xBF\xBF",
                                        "\xF4\x90\x80\x80",
                                        "\xF5\x80\x80\x80",
                                        "\xFF",
                                        "\xE3\x81",
                                        "\xF0\x9F\x98",
                                        "\xC3",
                                        "\xC3\xA9\x80"};
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int f = 0; f < 400; ++f) {
    std::string text;
    const int n = static_cast<int>(rng() % 160);
    // Odd-numbered files get one fault at a position from 0 to n, even ones none. Adding 1 also
    // keeps the remainder defined when n is 0.
    const int fault = f % 2 ? static_cast<int>(rng() % (n + 1)) : -1;
    // Runs one step past the last good piece so that a fault can end the text: with n = 3 and
    // fault = 3 it follows all three pieces.
    for (int i = 0; i <= n; ++i) {
      if (i == fault) text += bad[rng() % bad.size()];
      if (i < n) text += good[rng() % good.size()];
    }
    std::ofstream(root_ / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << text;
    texts.push_back(text);
  }
  for (const std::string pattern : {"ab", "b本", "a\nb"}) {
    auto out = run(pattern, defaults());
    ASSERT_TRUE(out);
    std::map<std::string, bool> refused, found;
    for (const auto& e : out->errors) refused[e.path] = true;
    for (const auto& r : out->results) found[r.file_path] = true;
    for (size_t f = 0; f < texts.size(); ++f) {
      const std::string path = (root_ / ("f" + std::to_string(f) + ".txt")).string();
      const bool valid = base::utf::valid(texts[f]);
      // Holds even if the pattern occurs before the fault: an early match must not keep the file
      // from being refused.
      EXPECT_EQ(refused.count(path) == 1, !valid) << pattern << " " << f;
      // Hits are compared for valid texts only, since for the others the refusal is the whole
      // answer.
      if (valid) {
        EXPECT_EQ(found.count(path) == 1,
                  first_match_lines(texts[f], build_search_pattern(pattern, false)).has_value())
            << pattern << " " << f;
      }
    }
  }
}

}  // namespace
}  // namespace rgo
