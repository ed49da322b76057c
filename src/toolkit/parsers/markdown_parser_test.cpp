/*
 * Compares markdown_blocks with expected texts and heading paths, first on short strings and then
 * on a larger file against pandoc's rendering. blocks_of reduces the parser's blocks to the two
 * fields that the tables state. The last test covers the errors of the file entry point with a
 * temporary file and a missing path. The pandoc command must be installed and TAVU_TESTDATA set
 * for the comparison to run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/unicode.hpp"
#include "toolkit/parsers/text_parser.hpp"

namespace toolkit::parsers {
namespace {

namespace fs = std::filesystem;

struct Block {
  std::string text;
  std::vector<std::string> path;
  friend bool operator==(const Block&, const Block&) = default;
  // gtest prints blocks with this when a comparison fails, instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Block& b) {
    os << "{" << b.text << " |";
    for (const auto& p : b.path) os << " " << p;
    return os << "}";
  }
};

std::vector<Block> blocks_of(std::string_view md) {
  std::vector<Block> out;
  for (const auto& b : markdown_blocks(md)) {
    EXPECT_FALSE(b.page);
    EXPECT_FALSE(b.bbox);
    out.push_back({b.text, b.heading_path});
  }
  return out;
}

TEST(MarkdownBlocksTest, SectionsCarryTheirHeadingPaths) {
  // An empty heading still takes its level, so "#" followed by "x" gives the path {""}. A skipped
  // level is not filled in: level 3 directly under level 1 gives the path A, C.
  const std::pair<const char*, std::vector<Block>> rows[] = {
      {"", {}},
      {"  \n\n   \n", {}},
      {"intro\n\n# A\n\n## B\n\ntext\n\n# C\n\nmore\n",
       {{"intro", {}}, {"text", {"A", "B"}}, {"more", {"C"}}}},
      {"# A\n\n### C\n\nx\n\n## B\n\ny\n", {{"x", {"A", "C"}}, {"y", {"A", "B"}}}},
      {"#\n\nx\n", {{"x", {""}}}},
      {"# H\n\none\ntwo\n\nthree  \nfour\n", {{"one two\nthree four", {"H"}}}},
      {"intro\n\n- a\n- b\n\nafter\n", {{"intro\na\nb", {}}, {"after", {}}}},
      {"Title\n=====\n\nx\n\nSub\n---\n\ny\n", {{"x", {"Title"}}, {"y", {"Title", "Sub"}}}},
      // An ordered list's numbers are its clauses' labels; nested and bullet lists count apart.
      {"3. Fees\n4. Term\n\n- a\n\n7) b\n", {{"3. Fees\n4. Term", {}}, {"a", {}}, {"7) b", {}}}},
      {"[link text](http://h/x) ![alt](i.png) `a*b`\n\n<div>\nhtml\n</div>\n",
       {{"link text alt a*b", {}}}},
      {"```\ncode\n  kept\n```\n", {{"code\n  kept", {}}}},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", {{"| a | b | |---|---| | 1 | 2 |", {}}}},
      {"&amp; &#x41; &#65; &#0; &#xD800; &copy; &NotEqualTilde; &bogus; &amp\n",
       {{"& A A \uFFFD \uFFFD \u00A9 \u2242\u0338 &bogus; &amp", {}}}},
  };
  for (const auto& [md, want] : rows) EXPECT_EQ(blocks_of(md), want) << md;
  // Kept out of the table because a `const char*` would end at the NUL; the length 4 carries it
  // through.
  EXPECT_EQ(blocks_of(std::string_view("a\0b\n", 4)), (std::vector<Block>{{"a\uFFFDb", {}}}));
}

// Every line of every block is a line of pandoc's plain-text rendering of the same file.
TEST(MarkdownBlocksTest, AgreesWithPandocOnBlockText) {
  const fs::path file = fs::path(std::getenv("TAVU_TESTDATA")) / "markdown" / "guide.md";
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Without wrapping, a paragraph stays on one line, so a whole block line can be found in the
  // output.
  const std::string cmd = "pandoc -f commonmark -t plain --wrap=none " + file.string();
  std::string plain;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) plain.append(buf, n);
  // A failed pandoc run would leave partial or empty output to compare with.
  ASSERT_EQ(::pclose(p), 0);
  // Pandoc sets a list item's number two blanks before its text.
  plain = std::regex_replace(plain, std::regex("([0-9]+[.)])  +"), "$1 ");
  const auto blocks = markdown_blocks(ss.str());
  // Keeps the loop from passing with nothing to check, and makes `blocks.back()` below valid.
  ASSERT_GE(blocks.size(), 4u);
  for (const auto& b : blocks) {
    std::istringstream lines(b.text);
    for (std::string line; std::getline(lines, line);) {
      // A substring search, so pandoc's indentation of lists and code does not matter.
      EXPECT_NE(plain.find(std::string(base::unicode::trim_white_space(line))), std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(blocks.back().heading_path,
            (std::vector<std::string>{"取引基本契約 利用の手引き", "第2章 契約", "第5条 (解除)"}));
}

TEST(MarkdownFileTest, InvalidUtf8AndMissingFilesAreIo) {
  const fs::path bad = fs::temp_directory_path() / "markdown_bad.md";
  // The unnamed stream is destroyed at the end of this statement, so the bytes are on file before
  // the parser opens it.
  std::ofstream(bad, std::ios::binary) << "# ok\n\n\xFF\xFE";
  auto r = parse_markdown_file(bad);
  // Removed before the assertions, so a failing one does not leave the file behind.
  fs::remove(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::Error::Kind::Io);
  auto missing = parse_markdown_file("/nonexistent/a.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), core::Error::Kind::Io);
}

}  // namespace
}  // namespace toolkit::parsers
