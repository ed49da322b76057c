// The plain-text and Markdown parsers: a file becomes its text blocks in reading order. Plain text
// is cut into paragraphs at blank lines in whatever encoding it arrives; Markdown (CommonMark, no
// extensions) gives one block per section, with the headings above it. Stateless, thread-safe.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parsers {

// Files larger than this are refused rather than read.
inline constexpr size_t kMaxTextFileBytes = size_t{256} << 20;

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_text_file(
    const std::filesystem::path& path);
std::vector<core::ParsedBlock> text_blocks(std::string_view bytes);

base::expected<std::vector<core::ParsedBlock>, core::Error> parse_markdown_file(
    const std::filesystem::path& path);
// `text` must be UTF-8.
std::vector<core::ParsedBlock> markdown_blocks(std::string_view text);

}  // namespace toolkit::parsers
