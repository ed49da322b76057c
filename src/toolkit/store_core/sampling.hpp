// The per-source sampling rules both chunk stores share. `chunks` are one source's records in
// ascending ord; the results are copies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "toolkit/core/chunk.hpp"

namespace toolkit::store_core {

// Up to n records, the first under each distinct first heading (compared exactly), in input
// order; the first n records when none has a heading path.
std::vector<core::Chunk> sample_by_heading(std::span<const core::Chunk> chunks, uint64_t n);
// Up to n records whose heading path, else whose text, contains the trimmed, lower-cased topic,
// in ascending ord; sample_by_heading for a blank topic or when nothing matches.
std::vector<core::Chunk> sample_by_topic(std::span<const core::Chunk> chunks, uint64_t n,
                                         std::string_view topic);

}  // namespace toolkit::store_core
