// The chunker: a parsed document becomes the chunks the stores keep. Legal text is cut by article
// (or, without enough articles, at chapter headings) and then recursively at paragraphs, Japanese
// sentence ends, line feeds, commas and spaces, and last into character windows. Sizes are in
// characters. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/core/chunk.hpp"
#include "toolkit/core/parsed.hpp"

namespace toolkit::chunker {

struct ChunkerConfig {
  size_t target_chars = 350;    // merging stops before a piece would pass this; the window size
  size_t max_chars = 600;       // a text this long or shorter is never cut
  size_t overlap_chars = 60;    // each new piece starts with this much of the one before
  size_t min_chars = 80;        // a shorter piece joins the chunk before under the same headings
  bool heading_prefix = false;  // block chunks start with "(" innermost heading ")"
};

std::vector<core::Chunk> split_text(const core::ParsedDocument& doc, const base::Uuid& source_id,
                                    const ChunkerConfig& config);

// `level` indexes the separators "\n\n", "。", "？", "！", "\n", "、", " " and the window split.
std::vector<std::string> split_recursive(std::string_view text, size_t level,
                                         const ChunkerConfig& config);
std::vector<std::string> char_windows(std::string_view text, size_t size, size_t overlap);
// Characters with the Alphabetic property.
size_t letter_count(std::string_view text);

// Where a piece stands: its heading path, page and box, and whether it may get the heading prefix.
struct PiecePlace {
  const std::vector<std::string>& heading_path;
  std::optional<uint32_t> page;
  std::optional<std::array<float, 4>> bbox;
  bool prefix_allowed = false;
};
// Adds one piece to `chunks`: dropped when nearly letterless, appended to the last chunk when
// short and under the same headings, else a new chunk.
void add_piece(std::vector<core::Chunk>& chunks, std::string piece, const PiecePlace& place,
               const base::Uuid& source_id, const ChunkerConfig& config);

class RecursiveChunker {
 public:
  explicit RecursiveChunker(ChunkerConfig config) : config_(config) {}
  std::vector<core::Chunk> chunk(const core::ParsedDocument& doc,
                                 const base::Uuid& source_id) const {
    return split_text(doc, source_id, config_);
  }

 private:
  ChunkerConfig config_;
};

}  // namespace toolkit::chunker

namespace toolkit {

// True for text with nothing to search: blank, fewer than 25 letters, mostly dot leaders, or a
// table of contents (two or more numbered heading lines, without clause or sentence text, that
// outweigh the other lines). A short text is content when it holds a sentence, or is a clause
// with five letters beyond its label and caption: its label opens it, or, where the chunk's
// heading path is known, the path's last entry is a clause label.
bool is_low_content_text(std::string_view text, std::span<const std::string> heading_path = {});

// How many of `chunks` some search can find: those that are not low content.
size_t searchable_chunk_count(std::span<const core::Chunk> chunks);

}  // namespace toolkit
