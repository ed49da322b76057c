// The answers of the file search over the fixture tree of testdata/rgo (made by its
// make_fixtures.py), compared with testdata/rgo/golden.txt. TAVU_RGO_WRITE_GOLDEN=1 rewrites
// that file from the current answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "apps/rgo/search.hpp"
#include "platform/platform.hpp"

namespace rgo {
namespace {

namespace fs = std::filesystem;

// The modification time stamped on the copied tree, so that the times in the recorded answers
// don't depend on when the test runs.
constexpr int64_t kFileTime = 1'700'000'000;

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW stamps a link itself, so stamping
// link.txt leaves the time of contract.txt alone.
void set_mtime(const fs::path& p, int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// One search and the heading of its section in the golden file. Sections are compared by position,
// so adding, removing or moving a case means recording the file again.
struct Case {
  std::string name;
  std::string pattern;
  // Runs after answer() has set its defaults, so a case states only what differs from them.
  std::function<void(SearchOptions&)> adjust;
  std::vector<std::string> paths;  // below the root; empty: the root itself
};

std::vector<Case> cases() {
  auto ci = [](SearchOptions& o) { o.case_insensitive = true; };
  auto keep = [](SearchOptions&) {};
  return {
      {"plain", "agreement", keep, {}},
      {"folded", "agreement", ci, {}},
      {"upper pattern folded", "AGREEMENT", ci, {}},
      {"across a CRLF break", "governinglaw", ci, {}},
      {"metacharacters", "Price: $100 (net)", keep, {}},
      {"dot is literal", "a.b", keep, {}},
      {"line feed in the pattern", "agree\nment", keep, {}},
      {"japanese", "本契約", keep, {}},
      {"japanese folded", "本契約", ci, {}},
      {"greek folded", "οδος", ci, {}},
      {"kelvin sign folded", "kelvin sign: k", ci, {}},
      {"long s folded", "statute", ci, {}},
      {"sharp s folded", "strasse", ci, {}},
      {"final line of a large file", "final agreement", keep, {}},
      {"empty pattern", "", [](SearchOptions& o) { o.max_depth = 1; }, {}},
      {"keyword",
       "agreement",
       [](SearchOptions& o) {
         o.exclude_keywords = {"Confidential", "draft"};
       },
       {}},
      {"keyword folded",
       "agreement",
       [](SearchOptions& o) {
         o.case_insensitive = true;
         o.exclude_keywords = {"confidential", "DRAFT"};
       },
       {}},
      {"keyword folded by full lower-casing",
       "agreement",
       [](SearchOptions& o) {
         // Lower-casing İ in full gives two code points, i and a combining dot, so a mapping of
         // one character to one would produce a different keyword.
         o.case_insensitive = true;
         o.exclude_keywords = {"İstanbul", "οδοσ", "STRASSE"};
       },
       {}},
      {"greek keyword final sigma",
       "agreement",
       [](SearchOptions& o) {
         // Full lower-casing turns a Σ that ends a word into ς, where a character-by-character
         // mapping gives σ.
         o.case_insensitive = true;
         o.exclude_keywords = {"ΝΟΜΟΣ"};
       },
       {}},
      {"empty keyword", "agreement", [](SearchOptions& o) { o.exclude_keywords = {""}; }, {}},
      {"excluded folder",
       "agreement",
       [](SearchOptions& o) { o.exclude_folders = {"**/backup"}; },
       {}},
      {"excluded subtree and alternatives",
       "agreement",
       [](SearchOptions& o) {
         o.exclude_folders = {"**/sub/**", "**/{a,b}"};
       },
       {}},
      {"excluded folder in the middle",
       "agreement",
       [](SearchOptions& o) { o.exclude_folders = {"**/inner"}; },
       {}},
      {"bad glob", "agreement", [](SearchOptions& o) { o.exclude_folders = {"**/[x"}; }, {}},
      {"text files by upper-case name",
       "agreement",
       [](SearchOptions& o) { o.extensions = {"TXT"}; },
       {}},
      {"office files",
       "agreement",
       [](SearchOptions& o) {
         o.case_insensitive = true;
         o.extensions = {"docx", "XLSX", "pptx"};
       },
       {}},
      {"office japanese",
       "契約",
       [](SearchOptions& o) {
         o.extensions = {"docx", "xlsx", "pptx"};
       },
       {}},
      {"unknown extension", "agreement", [](SearchOptions& o) { o.extensions = {"md"}; }, {}},
      {"no extension", "agreement", [](SearchOptions& o) { o.extensions.clear(); }, {}},
      {"depth one", "agreement", [](SearchOptions& o) { o.max_depth = 1; }, {}},
      {"depth two", "agreement", [](SearchOptions& o) { o.max_depth = 2; }, {}},
      {"depth zero", "agreement", [](SearchOptions& o) { o.max_depth = 0; }, {}},
      {"hidden entries", "agreement", [](SearchOptions& o) { o.skip_hidden = false; }, {}},
      {"modified after",
       "agreement",
       [](SearchOptions& o) { o.modified_after = kFileTime + 1; },
       {}},
      {"several roots",
       "agreement",
       keep,
       {"sub", "contract.txt", "missing", "notes.md", "sub/inner/", "linkdir"}},
  };
}

// Cuts the root only where the path begins with it and keeps the slash after it: with root /tmp/r,
// /tmp/r/sub/a.txt becomes /sub/a.txt. Other paths come back unchanged.
std::string relative(const std::string& path, const std::string& root) {
  return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
}

// Searches a private copy of the fixture tree, completed with links, a badly named file and a
// FIFO, and turns each answer into text that is the same on every run.
class SearchGoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("TAVU_TESTDATA");
    ASSERT_NE(data, nullptr);
    testdata_ = fs::path(data) / "rgo";
    // The process id keeps test processes running at the same time out of each other's tree. What
    // an earlier process with the same id left behind is removed before the copy.
    root_ = fs::temp_directory_path() / ("tavu-rgo-golden-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::copy(testdata_ / "tree", root_, fs::copy_options::recursive);
    // Entries that a checkout cannot carry.
    fs::create_symlink("contract.txt", root_ / "link.txt");
    fs::create_directory_symlink("sub", root_ / "linkdir");
    // The byte 0xFF occurs in no valid UTF-8, so this name can be shown only with a replacement.
    ASSERT_TRUE(platform::replace_file(root_ / "bad\xff-name.txt", "agreement under a bad name"));
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here; a
    // search that waited would hang the test.
    ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
    // Stamping comes after every entry has been created, because adding an entry changes its
    // folder's time. The two files below get times of their own and must therefore follow this
    // loop. The iterator does not descend into linkdir.
    for (const auto& e : fs::recursive_directory_iterator(root_)) set_mtime(e.path(), kFileTime);
    // Only this file passes the "modified after" case, whose limit is kFileTime + 1.
    set_mtime(root_ / "contract.txt", kFileTime + 100);
    // A time before 1970, so a negative value has to pass through the search unharmed.
    set_mtime(root_ / "german.txt", -100);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The answer as text, results and errors sorted by path; the order of the walk is checked
  // against the file system's own listing.
  std::string answer(const Case& c) {
    SearchOptions o;
    o.extensions = {"docx", "xlsx", "pptx", "txt"};
    o.max_depth = 10;
    o.skip_hidden = true;
    // Must follow the defaults above, or they would overwrite what the case sets.
    c.adjust(o);
    std::vector<std::string> paths;
    if (c.paths.empty()) paths.push_back(root_.string());
    for (const std::string& p : c.paths) paths.push_back((root_ / p).string());
    auto out = search_files(c.pattern, paths, o, base::CancelFlag::make());
    std::ostringstream s;
    s << "== " << c.name << "\n";
    // A refused search is an answer too: its message is recorded in place of results.
    if (!out) {
      s << "! " << out.error().message() << "\n";
      return s.str();
    }
    // The listing used for the check starts at the root, so it says nothing about the order among
    // several given roots.
    if (c.paths.empty()) check_walk_order(*out);
    const std::string root = root_.string();
    // Keyed by path because directory order varies between file systems. Text is appended, so a
    // path reported twice also shows twice.
    std::map<std::string, std::string> lines;
    for (const SearchResult& r : out->results) {
      std::string& l = lines[relative(r.file_path, root)];
      l += "R " + relative(r.file_path, root) + " " +
           (r.modified_at ? std::to_string(*r.modified_at) : std::string("null")) + "\n";
      if (!r.first_match) {
        l += "  (no match)\n";
        continue;
      }
      for (const std::string& line : r.first_match->lines) l += "  | " + line + "\n";
    }
    std::map<std::string, std::string> errors;
    for (const SearchFileError& e : out->errors) {
      std::string text = e.message();
      // The root holds the process id and may stand anywhere in a message, so each occurrence is
      // cut. The loop ends because every pass shortens the text.
      for (size_t at; (at = text.find(root)) != std::string::npos;)
        text.replace(at, root.size(), "");
      errors[relative(e.path, root)] += "E " + text + "\n";
    }
    for (const auto& [_, l] : lines) s << l;
    for (const auto& [_, e] : errors) s << e;
    return s.str();
  }

  // Numbers the entries as the file system lists them and requires the numbers of the results
  // never to fall: 2, 5, 9 passes, 5 then 2 fails. This relies on an unchanged tree being listed
  // the same way twice.
  void check_walk_order(const SearchOutput& out) {
    std::map<std::string, size_t> position;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      position.emplace(e.path().string(), position.size());
    size_t last = 0;
    for (const SearchResult& r : out.results) {
      ASSERT_TRUE(position.count(r.file_path)) << r.file_path;
      EXPECT_GE(position[r.file_path], last) << r.file_path;
      last = position[r.file_path];
    }
    // Errors are a list of their own, so their order is checked from the start again.
    last = 0;
    for (const SearchFileError& e : out.errors) {
      if (!position.count(e.path)) continue;  // a name shown with its bad bytes replaced
      EXPECT_GE(position[e.path], last) << e.path;
      last = position[e.path];
    }
  }

  fs::path testdata_;
  fs::path root_;
};

TEST_F(SearchGoldenTest, AnswersStayAsRecorded) {
  std::string all;
  for (const Case& c : cases()) all += answer(c);
  const fs::path golden = testdata_ / "golden.txt";
  // Recording replaces the file and returns without comparing anything, so a run with this
  // variable set passes whatever the answers are.
  if (std::getenv("TAVU_RGO_WRITE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << all;
    return;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  // Case by case, so that a difference names its case.
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < text.size();) {
      // The search includes the line feed before a heading, and adding 1 leaves it with the
      // earlier part: "== a\nx\n== b\n" splits at 7. Matched lines are written indented, so found
      // text can't pass for a heading.
      size_t next = text.find("\n== ", at);
      next = next == std::string::npos ? text.size() : next + 1;
      parts.push_back(text.substr(at, next - at));
      at = next;
    }
    return parts;
  };
  const auto want = split(expected);
  const auto got = split(all);
  // Stops here on a difference in count, since the loop below indexes both lists by the size of
  // one.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

}  // namespace
}  // namespace rgo
