// The PDF parser: one block per paragraph of each page's text layer, each with its page number.
// The text is read through PDFium when a library can be bound, else, and whenever anything on
// that road fails, through poppler. A page without a text layer gives no block, so the caller
// knows which pages to OCR. Thread-safe: PDFium work runs one parse at a time, under a lock held
// for the length of that parse only; the poppler road needs no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::parser_pdf {

// Files larger than this are refused by the poppler road.
inline constexpr size_t kMaxPdfFileBytes = size_t{512} << 20;

base::expected<std::vector<core::ParsedBlock>, core::Error> parse(
    const std::filesystem::path& path);

// The PDFium road alone. The process keeps one bound library and the last document opened; the
// same unchanged file (path, last write, size) is read again without opening it.
base::expected<std::vector<core::ParsedBlock>, core::Error> pdfium_blocks(
    const std::filesystem::path& path);
// Closes the open document and releases the library; the next parse binds again.
void release_pdfium();

// Appends the paragraphs of one page's text: pieces between two consecutive line feeds, trimmed
// of White_Space, the empty ones dropped.
void page_blocks(std::string_view text, uint32_t page, std::vector<core::ParsedBlock>& out);
// The blocks of a whole document's text whose pages are separated by form feeds.
std::vector<core::ParsedBlock> text_blocks(std::string_view text);

}  // namespace toolkit::parser_pdf
