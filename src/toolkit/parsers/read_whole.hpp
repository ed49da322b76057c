// Reading a source file whole, with the parsers' size cap.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"

namespace toolkit::parsers {

// Error::Io with the system's text, or naming the size of a file over `limit`.
base::expected<std::string, core::Error> read_whole_file(const std::filesystem::path& path,
                                                         size_t limit);

}  // namespace toolkit::parsers
