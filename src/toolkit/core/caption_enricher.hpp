// Rewrites chunks before they are embedded. Implementations are shared between threads and
// keep no state between calls.
#pragma once

#include <cstddef>
#include <span>

#include "toolkit/core/chunk.hpp"

namespace toolkit::core {

class CaptionEnricher {
 public:
  virtual ~CaptionEnricher() = default;

  // True when it replaced the chunk's text; no other field is read or written.
  virtual bool enrich(Chunk& chunk) const = 0;

  // Enriches each chunk in order and counts the ones that changed.
  virtual size_t enrich_all(std::span<Chunk> chunks) const {
    size_t changed = 0;
    for (Chunk& c : chunks) {
      if (enrich(c)) ++changed;
    }
    return changed;
  }
};

}  // namespace toolkit::core
