// The text parser for a file of a given kind: Word, Excel, PowerPoint, PDF, Markdown and text go
// to their parsers; an image has no text layer and gives no block; audio is refused. Synchronous
// and blocking: run it on the blocking pool. Thread-safe.
#pragma once

#include <filesystem>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parsers {

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_path(
    const std::filesystem::path& path, core::DocumentKind kind);

}  // namespace toolkit::parsers
