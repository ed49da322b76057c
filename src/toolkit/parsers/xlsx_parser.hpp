// The Excel text extractor for retrieval: each worksheet of an Office Open XML workbook, in the
// workbook's order (hidden sheets included), as lines of " | "-joined cell texts in blocks of 20
// rows, each block under the repeated header row and headed by the sheet's name and "rows N".
// No number format is applied: dates read as their serial numbers. Stateless, thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parsers {

// A sheet whose used range holds more cells than this is skipped like an unreadable one.
inline constexpr uint64_t kMaxRangeCells = 10'000'000;
// The text of all blocks of a workbook together stays below this; a sheet that would pass it is
// skipped.
inline constexpr uint64_t kMaxWorkbookTextBytes = uint64_t{256} << 20;

enum class CellError : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// A cell's value as the workbook stores it: empty, a number (every number reads as a float),
// text (ISO date texts included), a Boolean or an error.
using CellValue = std::variant<std::monostate, double, std::string, bool, CellError>;

// Parse with "xlsx: " and the reason; "Cannot detect file format" when the file holds no workbook.
base::expected<std::vector<core::ParsedBlock>, core::Error> parse_xlsx_file(
    const std::filesystem::path& path);

std::string xlsx_cell_text(const CellValue& value);

// The blocks of one sheet from its rows of cell texts, top to bottom; a row shorter than the
// widest one has empty texts after its last.
std::vector<core::ParsedBlock> xlsx_sheet_blocks(std::string_view sheet_name,
                                                 const std::vector<std::vector<std::string>>& rows);

}  // namespace toolkit::parsers
