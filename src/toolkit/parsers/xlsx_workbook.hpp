// Reads an Office Open XML workbook's sheets into typed cells: the sheet names from
// xl/workbook.xml, each worksheet's part from its relationships, the shared strings without their
// phonetic runs, and the cells placed by their references.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/zip.hpp"
#include "toolkit/parsers/xlsx_parser.hpp"

namespace toolkit::parsers::xlsx {

struct Sheet {
  std::string name;
  std::optional<std::string> part;  // none for a chart sheet, a dialog sheet or a broken link
};

// The cells of a sheet that carry a value, as texts, by row and column (both from 1).
struct SheetCells {
  std::map<uint32_t, std::vector<std::pair<uint32_t, std::string>>> rows;
  uint32_t left = UINT32_MAX;
  uint32_t right = 0;
};

class Workbook {
 public:
  // The error is the reason shown after "xlsx: ".
  static base::expected<Workbook, std::string> open(const std::filesystem::path& path);

  const std::vector<Sheet>& sheets() const { return sheets_; }
  // The error says why the sheet cannot be read.
  base::expected<SheetCells, std::string> cells(const Sheet& sheet);

 private:
  explicit Workbook(base::zip::Archive archive) : archive_(std::move(archive)) {}

  base::zip::Archive archive_;
  std::vector<Sheet> sheets_;
  std::vector<std::string> shared_strings_;
};

}  // namespace toolkit::parsers::xlsx
