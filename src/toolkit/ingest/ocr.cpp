/*
 * Holds the small decisions around OCR: which pages need it, how many run at once, and how
 * recognised blocks become one box, one text and the embedder's input. The functions work on their
 * arguments alone, except for the process-wide concurrency setting. That setting is stored by
 * set_ocr_page_setting and parsed again at each call of the ocr_page_concurrency overload without
 * arguments.
 */
#include "toolkit/ingest/ocr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/shared_value.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"

namespace toolkit::ingest {
namespace {

// Covers kana, two blocks of Han ideographs and half-width katakana. CJK punctuation such as
// U+3002 lies outside, so a text ending in it is followed by a line feed.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF66 && c <= 0xFF9F);
}

bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U')' || c == U'。' || c == U'」' ||
         c == U'』' || c == U'！' || c == U'）' || c == U'？';
}

}  // namespace

namespace ocr {

std::optional<Box> union_bbox(const std::vector<OcrBlock>& blocks) {
  std::optional<Box> out;
  for (const OcrBlock& b : blocks) {
    const Box& v = b.bbox;
    // An all-zero box means none; merging it would drag the left and top edges to 0.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f) continue;
    if (!out) {
      out = v;
      continue;
    }
    Box& u = *out;
    // {10, 20, 30, 40} and {5, 25, 35, 30} give {5, 20, 35, 40}.
    u = {std::fmin(u[0], v[0]), std::fmin(u[1], v[1]), std::fmax(u[2], v[2]),
         std::fmax(u[3], v[3])};
  }
  return out;
}

std::string join_block_text(const std::vector<OcrBlock>& blocks) {
  std::string out;
  char32_t last = 0;  // none yet, or after an empty text: joins by a line feed like a non-CJK one
  for (const OcrBlock& b : blocks) {
    if (!out.empty()) {
      // Only the first code point of the text is needed, so the advanced index is dropped.
      size_t i = 0;
      const bool direct = !b.text.empty() && !ends_sentence(last) && is_cjk(last) &&
                          is_cjk(base::utf::next(b.text, i));
      if (!direct) out.push_back('\n');
    }
    out += b.text;
    last = 0;
    if (!b.text.empty()) {
      size_t start = 0;
      last = base::utf::previous(b.text, b.text.size(), start);
    }
  }
  return out;
}

}  // namespace ocr

std::vector<uint32_t> pages_missing_text(uint32_t page_count,
                                         const std::vector<core::ParsedBlock>& blocks) {
  // Indexed by page number, with slot 0 unused; widening before the addition keeps the largest
  // page_count from wrapping to 0.
  std::vector<bool> has_text(size_t{page_count} + 1, false);
  for (const core::ParsedBlock& b : blocks) {
    if (b.page && *b.page >= 1 && *b.page <= page_count) has_text[*b.page] = true;
  }
  std::vector<uint32_t> missing;
  // A 32-bit counter could never pass a page_count of UINT32_MAX, and the loop would not end.
  for (uint64_t p = 1; p <= page_count; ++p) {
    if (!has_text[p]) missing.push_back(static_cast<uint32_t>(p));
  }
  return missing;
}

size_t ocr_page_concurrency(const std::optional<std::string>& setting) {
  if (const auto& value = setting) {
    std::string_view digits(*value);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole string must be a number: "+4" gives 4, while "4x", "-1", an empty string or an
    // overflowing value falls through to the thread count.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      return std::max<size_t>(n, 1);
    }
  }
  const auto threads = platform::available_parallelism();
  if (!threads) return 2;
  // 8 threads give 2, 10 give 3 and 12 or more give 4.
  return std::clamp<size_t>(*threads / 3, 2, 4);
}

namespace {
// Never destroyed: an ingestion may still read it while the process ends.
base::SharedValue<std::optional<std::string>>& page_setting() {
  static auto* setting = new base::SharedValue<std::optional<std::string>>;
  return *setting;
}
}  // namespace

void set_ocr_page_setting(std::optional<std::string> setting) {
  page_setting().set(std::move(setting));
}

size_t ocr_page_concurrency() { return ocr_page_concurrency(page_setting().get()); }

// Headings "A" and "B" with text "t" give "A / B", a line feed, then "t".
std::string embedding_text(const core::Chunk& chunk) {
  if (chunk.heading_path.empty()) return chunk.text;
  std::string out;
  for (size_t i = 0; i < chunk.heading_path.size(); ++i) {
    if (i > 0) out += " / ";
    out += chunk.heading_path[i];
  }
  out += '\n';
  out += chunk.text;
  return out;
}

}  // namespace toolkit::ingest
