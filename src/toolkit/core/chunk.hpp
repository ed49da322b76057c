// The chunk record: one piece of one source document's text with the place it came from; the
// unit the chunk stores keep, search and cite. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"

namespace toolkit::core {

struct Chunk {
  base::Uuid id;
  base::Uuid source_id;
  uint32_t ord = 0;  // position among the chunks of its source
  std::string text;
  std::vector<std::string> heading_path;  // outermost heading first
  std::optional<uint32_t> page;
  std::optional<std::array<float, 4>> bbox;  // x0, y0, x1, y1
  std::optional<std::string> summary;

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

}  // namespace toolkit::core
