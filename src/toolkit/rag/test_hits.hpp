// Hits for the scoring tests: chunk ids and source ids from small numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::rag::testing {

// Writes a small number into the last byte of an id, builds hits around such ids, and reads the
// byte back, so a test can state an expected order as a plain list of numbers.
inline base::Uuid id(uint8_t n) {
  base::Uuid u;
  u.bytes[15] = n;
  return u;
}

// Hits share source 0 unless a source is given, so tests that depend on the source must pass it.
inline store_core::ScoredChunk hit(uint8_t chunk, std::string text, float score = 0,
                                   store_core::Origin origin = store_core::Origin::Vector,
                                   std::optional<float> semantic = std::nullopt,
                                   uint8_t source = 0) {
  store_core::ScoredChunk h;
  h.chunk.id = id(chunk);
  h.chunk.source_id = id(source);
  h.chunk.text = std::move(text);
  h.score = score;
  h.origin = origin;
  h.semantic = semantic;
  return h;
}

// Keeps the order and any duplicates of the hits.
inline std::vector<uint8_t> chunk_numbers(const std::vector<store_core::ScoredChunk>& hits) {
  std::vector<uint8_t> out;
  for (const auto& h : hits) out.push_back(h.chunk.id.bytes[15]);
  return out;
}

}  // namespace toolkit::rag::testing
