// What the ingestion pipeline does around OCR: the recognised-text record, which PDF pages still
// need OCR, how many pages are recognised at once, how one page's blocks become one text and one
// box, and the text handed to the embedder for a chunk. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/core/chunk.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::ingest {

using Box = std::array<float, 4>;  // x0, y0, x1, y1

struct OcrBlock {
  std::string text;
  Box bbox{};  // all zero: no box
  uint32_t page = 0;
  float confidence = 0;

  friend bool operator==(const OcrBlock&, const OcrBlock&) = default;
};

namespace ocr {

// The union of the blocks' boxes that are not all zero; a NaN value gives way to the other.
std::optional<Box> union_bbox(const std::vector<OcrBlock>& blocks);
// The texts in order, joined directly where a CJK character meets a CJK character and by a line
// feed everywhere else.
std::string join_block_text(const std::vector<OcrBlock>& blocks);

}  // namespace ocr

// The pages 1..page_count, ascending, that no block names as its page.
std::vector<uint32_t> pages_missing_text(uint32_t page_count,
                                         const std::vector<core::ParsedBlock>& blocks);
// The pages recognised at once: `setting` (QUORVEL_OCR_PAGE_CONCURRENCY) when it is an unsigned
// number (0 counts as 1), else a third of the hardware threads clamped to 2..4 (2 when unknown).
size_t ocr_page_concurrency(const std::optional<std::string>& setting);
// The process's setting, given at start-up (none until then), and the concurrency it makes.
void set_ocr_page_setting(std::optional<std::string> setting);
size_t ocr_page_concurrency();
// "heading / path" and a line feed before the text, or the text alone without headings.
std::string embedding_text(const core::Chunk& chunk);

}  // namespace toolkit::ingest
