// The key of a text in every cache of the lint framework: a 128-bit hash in two 64-bit lanes
// beside the text's byte length. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tokenizer {

struct TextKey {
  uint64_t lane_a = 0;
  uint64_t lane_b = 0;
  size_t length = 0;

  bool operator==(const TextKey&) const = default;
};

TextKey text_key(std::string_view text);

struct TextKeyHash {
  size_t operator()(const TextKey& k) const {
    return static_cast<size_t>(k.lane_a ^ (k.lane_b * 0x9e3779b97f4a7c15ULL) ^ k.length);
  }
};

}  // namespace tokenizer
