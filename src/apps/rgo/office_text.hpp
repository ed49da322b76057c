// Plain text of Word, Excel and PowerPoint packages for the file search: paragraphs, rows and
// slide paragraphs end with a line feed; cells are separated by tabs.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace rgo {

enum class OfficeFormat { Docx, Xlsx, Pptx };

// An error text for a file that cannot be opened, is not a package, or exceeds the size caps.
base::expected<std::string, std::string> office_text(const std::filesystem::path& path,
                                                     OfficeFormat format);

}  // namespace rgo
