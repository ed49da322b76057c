// The on-disk cache of each PDF page's OCR result: below the root, "ocr/v1/<key>/page-N.json",
// the key a digest of the source file's canonical path, modification time and size, so that an
// unchanged file is never recognised twice. Never fails its caller: every fault is a miss or a
// WARN event under "quorvel_ingest::ocr_cache". One writer per page at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_info.hpp"
#include "toolkit/ingest/ocr.hpp"

namespace toolkit::ingest::ocr_cache {

// The entry folder of `source`, or none when its metadata cannot be read. Creates nothing.
std::optional<std::filesystem::path> entry_dir(const std::filesystem::path& root,
                                               const std::filesystem::path& source);
// The bytes the entry key is the SipHash-1-3 (zero keys) of: the path's components (Windows
// prefixes included), a counter over them, then the stamp, all integers little-endian.
std::string entry_key_stream(std::string_view path, const platform::FileStamp& stamp);

// The cached blocks of a page (an empty list is a hit), or none.
std::optional<std::vector<OcrBlock>> load_page(const std::filesystem::path& entry, uint32_t page);
void store_page(const std::filesystem::path& entry, uint32_t page,
                const std::vector<OcrBlock>& blocks);

// The page-file forms.
std::string write_page_json(const std::vector<OcrBlock>& blocks);
// The reader's description of the fault when the text is not a page file.
base::expected<std::vector<OcrBlock>, std::string> read_page_json(std::string_view text);

}  // namespace toolkit::ingest::ocr_cache
