/*
 * Turns a workbook file into text blocks, one sheet after another. The reader's sparse cells
 * become a dense grid over the used range, the grid's text size is worked out, and only then are
 * blocks built, so a sheet with too much text is dropped before its blocks take memory. A failure
 * to open the workbook ends the parse, while a failure in one sheet costs that sheet alone.
 */
#include "toolkit/parsers/xlsx_parser.hpp"

#include <charconv>
#include <cmath>

#include "base/unicode.hpp"
#include "toolkit/parsers/xlsx_workbook.hpp"

namespace toolkit::parsers {

namespace {

constexpr size_t kGroupRows = 20;
constexpr std::string_view kSeparator = " | ";

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";  // negative zero too
  // The shortest digits that read back as the same number, never in exponent form.
  char buffer[400];
  // The longest result is a value near 1e-308 with 17 digits and a minus sign, 327 characters, so
  // the buffer fits each finite double and the result needs no check.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string_view error_name(CellError e) {
  switch (e) {
    case CellError::Div0:
      return "Div0";
    case CellError::NA:
      return "NA";
    case CellError::Name:
      return "Name";
    case CellError::Null:
      return "Null";
    case CellError::Num:
      return "Num";
    case CellError::Ref:
      return "Ref";
    case CellError::Value:
      return "Value";
    case CellError::GettingData:
      return "GettingData";
  }
  return "";
}

// Pads to width with empty texts: {"b"} at width 3 gives "b |  | ".
void append_line(const std::vector<std::string>& row, size_t width, std::string& out) {
  for (size_t i = 0; i < width; ++i) {
    if (i > 0) out += kSeparator;
    if (i < row.size()) out += row[i];
  }
}

// Must match what append_line writes: {"a", "", "c"} at width 3 is 2 * 3 + 2 = 8 bytes. No row may
// be longer than width.
size_t line_size(const std::vector<std::string>& row, size_t width) {
  size_t n = width > 0 ? (width - 1) * kSeparator.size() : 0;
  for (const std::string& text : row) n += text.size();
  return n;
}

bool all_blank(const std::vector<std::string>& row) {
  for (const std::string& text : row) {
    if (!base::unicode::trim_white_space(text).empty()) return false;
  }
  return true;
}

// The size of the blocks' text, to refuse a sheet before building it.
uint64_t blocks_size(const std::vector<std::vector<std::string>>& rows, size_t width) {
  if (rows.size() < 2) return rows.empty() ? 0 : line_size(rows[0], width);
  // Rounds up: 45 data rows give (45 + 19) / 20 = 3 groups, each with its own copy of the header.
  // Blank rows and trimmed ends are counted too, so the result may be above the real size but not
  // below it.
  const uint64_t groups = (rows.size() - 1 + kGroupRows - 1) / kGroupRows;
  uint64_t n = groups * (line_size(rows[0], width) + 1);
  for (size_t i = 1; i < rows.size(); ++i) n += line_size(rows[i], width) + 1;
  return n;
}

// The sheet's rows of texts over its used range, or none when the range passes the bound.
std::optional<std::vector<std::vector<std::string>>> range_rows(xlsx::SheetCells& cells) {
  if (cells.rows.empty()) return std::vector<std::vector<std::string>>();
  const uint64_t top = cells.rows.begin()->first;
  const uint64_t height = cells.rows.rbegin()->first - top + 1;
  const uint64_t width = uint64_t{cells.right} - cells.left + 1;
  // Checked before the allocation, since two cells far apart are enough to span a huge range. The
  // largest sheet, 1,048,576 by 16,384, does not overflow 64 bits.
  if (height * width > kMaxRangeCells) return std::nullopt;
  // Row numbers missing from the map stay as empty rows: cells B3 and D5 give three rows, with the
  // texts at 0 and 2.
  std::vector<std::vector<std::string>> rows(height);
  for (auto& [number, row_cells] : cells.rows) {
    std::vector<std::string>& row = rows[number - top];
    for (auto& [column, text] : row_cells) {
      const size_t at = column - cells.left;
      if (row.size() <= at) row.resize(at + 1);
      row[at] = std::move(text);  // a cell written twice keeps its last value
    }
  }
  return rows;
}

size_t range_width(const std::vector<std::vector<std::string>>& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  return width;
}

}  // namespace

std::string xlsx_cell_text(const CellValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double d) const { return number_text(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(CellError e) const { return "#ERR(" + std::string(error_name(e)) + ")"; }
  };
  return std::visit(Visitor{}, value);
}

std::vector<core::ParsedBlock> xlsx_sheet_blocks(
    std::string_view sheet_name, const std::vector<std::vector<std::string>>& rows) {
  std::vector<core::ParsedBlock> out;
  const size_t width = range_width(rows);
  if (rows.empty()) return out;
  if (rows.size() == 1) {
    core::ParsedBlock& block = out.emplace_back();
    append_line(rows[0], width, block.text);
    block.heading_path = {std::string(sheet_name)};
    return out;
  }
  for (size_t first = 1, k = 0; first < rows.size(); first += kGroupRows, ++k) {
    core::ParsedBlock& block = out.emplace_back();
    append_line(rows[0], width, block.text);
    block.text += '\n';
    const size_t last = std::min(rows.size(), first + kGroupRows);
    for (size_t i = first; i < last; ++i) {
      // A skipped row still counts towards its group, so the numbers in later headings hold.
      if (all_blank(rows[i])) continue;
      append_line(rows[i], width, block.text);
      block.text += '\n';
    }
    // Takes off the last line feed and the space after a trailing separator.
    block.text.resize(base::unicode::trim_end_white_space(block.text).size());
    // Counts from the top of the used range, whose first row is 1: k = 1 gives 2 + 20 = "rows 22".
    block.heading_path = {std::string(sheet_name), "rows " + std::to_string(2 + kGroupRows * k)};
  }
  return out;
}

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_xlsx_file(
    const std::filesystem::path& path) {
  auto book = xlsx::Workbook::open(path);
  if (!book) return base::unexpected(core::Error::parse("xlsx: " + book.error()));
  std::vector<core::ParsedBlock> out;
  uint64_t text_bytes = 0;
  for (const xlsx::Sheet& sheet : book->sheets()) {
    auto cells = book->cells(sheet);
    if (!cells) continue;  // a sheet that cannot be read is left out
    auto rows = range_rows(*cells);
    if (!rows) continue;
    const uint64_t size = blocks_size(*rows, range_width(*rows));
    // Skipped sheets add nothing to the sum, so a smaller sheet further on can still fit.
    if (text_bytes + size > kMaxWorkbookTextBytes) continue;
    text_bytes += size;
    for (auto& block : xlsx_sheet_blocks(sheet.name, *rows)) out.push_back(std::move(block));
  }
  return out;
}

}  // namespace toolkit::parsers
