/*
 * Checks the extractor at three levels: the text of a single value, the blocks made from rows in
 * memory, and whole workbook files from the test data. The blocks expected of the book fixtures
 * come from book_blocks and are changed where a fixture differs, so an edit to that shared list
 * affects several cases at once. Blocks are compared as single strings that lines makes from
 * headings and text.
 */
#include "toolkit/parsers/xlsx_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace toolkit::parsers {
namespace {

namespace fs = std::filesystem;

// The environment variable TAVU_TESTDATA must name the test data directory before the file tests
// run.
fs::path fixture(const std::string& name) {
  return fs::path(std::getenv("TAVU_TESTDATA")) / "office" / name;
}

// Each block as "heading / heading: text".
std::vector<std::string> lines(const std::vector<core::ParsedBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) {
    std::string line;
    for (const auto& h : b.heading_path) line += (line.empty() ? "" : " / ") + h;
    EXPECT_FALSE(b.page);
    EXPECT_FALSE(b.bbox);
    out.push_back(line + ": " + b.text);
  }
  return out;
}

TEST(XlsxCellText, WritesEachKindOfValue) {
  struct Case {
    CellValue value;
    const char* text;
  };
  // The large and tiny numbers pin fixed notation: 1.5e-7 is written as 0.00000015. A text that
  // contains the separator passes through unescaped, and a date text is not reformatted.
  const Case cases[] = {
      {std::monostate(), ""},
      {3.0, "3"},
      {-0.0, "0"},
      {-42.0, "-42"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1234567.0, "1234567"},
      {0.125, "0.125"},
      {1e15, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {45292.5, "45292.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::string(" a | b "), " a | b "},
      {std::string("2024-01-01T00:00:00"), "2024-01-01T00:00:00"},
      {true, "true"},
      {false, "false"},
      {CellError::Div0, "#ERR(Div0)"},
      {CellError::NA, "#ERR(NA)"},
      {CellError::Name, "#ERR(Name)"},
      {CellError::Null, "#ERR(Null)"},
      {CellError::Num, "#ERR(Num)"},
      {CellError::Ref, "#ERR(Ref)"},
      {CellError::Value, "#ERR(Value)"},
      {CellError::GettingData, "#ERR(GettingData)"},
  };
  for (const Case& c : cases) EXPECT_EQ(xlsx_cell_text(c.value), c.text) << c.text;
}

TEST(XlsxSheetBlocks, GroupsTwentyDataRowsUnderTheHeader) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(lines(xlsx_sheet_blocks("Sales", {{"Name", "Qty"}, {"Apple", "3"}, {"Pear", "2.5"}})),
            (std::vector<std::string>{"Sales / rows 2: Name | Qty\nApple | 3\nPear | 2.5"}));
  EXPECT_EQ(lines(xlsx_sheet_blocks("Sales", {{"Title"}})),
            (std::vector<std::string>{"Sales: Title"}));
  EXPECT_TRUE(xlsx_sheet_blocks("Sales", {}).empty());
  // Blank rows are left out; an empty cell among filled ones keeps its place; a short row is
  // padded; leading white space stays and trailing white space goes.
  EXPECT_EQ(lines(xlsx_sheet_blocks("S", {{" h", "", ""}, {"", "\u3000"}, {"a", "", "c"}, {"b"}})),
            (std::vector<std::string>{"S / rows 2:  h |  | \na |  | c\nb |  |"}));
  // A blank data row leaves a block that holds the header alone.
  EXPECT_EQ(lines(xlsx_sheet_blocks("S", {{"h"}, {" "}})),
            (std::vector<std::string>{"S / rows 2: h"}));
  // One header and 45 data rows, so groups start at rows 2, 22 and 42 with 20, 20 and 5 rows.
  Rows long_rows = {{"No"}};
  for (int i = 1; i <= 45; ++i) long_rows.push_back({std::to_string(i)});
  const auto blocks = xlsx_sheet_blocks("Long", long_rows);
  ASSERT_EQ(blocks.size(), 3u);
  const char* headings[] = {"rows 2", "rows 22", "rows 42"};
  const char* firsts[] = {"No\n1\n", "No\n21\n", "No\n41\n"};
  const size_t counts[] = {20, 20, 5};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(blocks[k].heading_path, (std::vector<std::string>{"Long", headings[k]}));
    EXPECT_TRUE(blocks[k].text.starts_with(firsts[k])) << blocks[k].text;
    // The header adds a line and the trimmed end takes off a line feed, so the line feeds equal
    // the data rows.
    EXPECT_EQ(static_cast<size_t>(std::count(blocks[k].text.begin(), blocks[k].text.end(), '\n')),
              counts[k]);
  }
}

// Expected blocks of the sheet Long, shared by the book fixtures. The data row numbered i lies in
// row i + 1, so the group from 21 is headed "rows 22"; the bound of 45 cuts the last group to
// five.
const std::vector<std::string> kLong = [] {
  std::vector<std::string> out;
  for (int first : {1, 21, 41}) {
    std::string block = "Long / rows " + std::to_string(first + 1) + ": No | Item";
    for (int i = first; i < first + 20 && i <= 45; ++i) {
      block += "\n" + std::to_string(i) + " | item " + std::to_string(i);
    }
    out.push_back(block);
  }
  return out;
}();

// formula is the text expected for the formula cell, the one place where the blocks of the two
// writers' files differ. The second sheet is three columns wide because of its "empty middle" row,
// so shorter rows end in an empty third text.
std::vector<std::string> book_blocks(const std::string& formula) {
  std::vector<std::string> out = {
      "Sales / rows 2: Name | Qty\nApple | 3\nPear | 2.5",
      "Types & kinds / rows 2: Kind | Value | \ninteger | 1234567 | \nfraction | 0.125 | \n"
      "large | 100000000000000000000 | \ntrue | true | \nfalse | false | \ndate | 45292 | \n"
      "formula | " +
          formula +
          " | \npadded |  a  b  | \nfurigana | 契約 | \nempty middle |  | c\n"
          "Tom & Jerry | <tag> |",
      "Offset / rows 2: Head1 | Head2\na | b\nc |",
  };
  out.insert(out.end(), kLong.begin(), kLong.end());
  out.push_back("Title: Title");
  out.push_back("Hidden: secret");
  return out;
}

TEST(ParseXlsx, ReadsWhatOpenpyxlAndCalcWrite) {
  struct Case {
    const char* file;
    std::vector<std::string> blocks;
  };
  // Sales is the first sheet and the damaged one, so the other sheets must come through unchanged.
  std::vector<std::string> cut = book_blocks("");
  cut.erase(cut.begin());
  // Only the first sheet's block differs from the shared list.
  std::vector<std::string> cells = book_blocks("");
  cells[0] =
      "Sales / rows 2: Name | Qty\nApple | 3\nPear | 2.5\nf | 2024-01-01T00:00:00\n#ERR(NA) | 0";
  const Case cases[] = {
      // openpyxl writes inline strings and no cached formula values; Calc writes shared strings
      // and the values it computed.
      {"book.xlsx", book_blocks("")},
      {"book.calc.xlsx", book_blocks("#ERR(Div0)")},
      // Inline rich text without its phonetic run, a formula string, an ISO date, an error and
      // cells without references.
      {"cells.xlsx", cells},
      // A damaged sheet and one whose used range passes the bound are left out.
      {"cut_sheet.xlsx", cut},
      {"far.xlsx", {"Near: kept"}},
  };
  for (const Case& c : cases) {
    auto blocks = parse_xlsx_file(fixture(c.file));
    ASSERT_TRUE(blocks) << c.file << ": " << blocks.error().message();
    EXPECT_EQ(lines(*blocks), c.blocks) << c.file;
  }
}

TEST(ParseXlsx, FailsOnFilesThatHoldNoWorkbook) {
  struct Case {
    const char* file;
    std::string message;
  };
  // "parse: " comes from the error kind, "xlsx: " from parse_xlsx_file and the rest from
  // Workbook::open. The last file is a readable archive that lacks the workbook part.
  const Case cases[] = {
      {"missing.xlsx", "parse: xlsx: No such file"},
      {"not_a_zip.xlsx", "parse: xlsx: Not a zip archive"},
      {"no_workbook.xlsx", "parse: xlsx: Cannot detect file format"},
  };
  for (const Case& c : cases) {
    auto blocks = parse_xlsx_file(fixture(c.file));
    ASSERT_FALSE(blocks) << c.file;
    EXPECT_EQ(blocks.error().kind(), core::Error::Kind::Parse) << c.file;
    EXPECT_EQ(blocks.error().message(), c.message) << c.file;
  }
}

}  // namespace
}  // namespace toolkit::parsers
