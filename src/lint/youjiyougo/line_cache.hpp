// The process-wide cache of term-usage findings by line text: 1000 lines and 64 MiB of findings
// at most, least recently used evicted, shared by every YoujiYougoLint. Its lock is held for the
// lookup and for the insertion only, never while a line is matched, so lints of different
// linters match lines side by side; two that miss on the same text both match it and the later
// insertion replaces the earlier, equal list. The lock is released on every exit, a fault
// included, and never left unusable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/lru_cache.hpp"
#include "lint/tokenizer/text_key.hpp"
#include "lint/zarvi_lint_core/lint_list.hpp"

namespace youjiyougo {

using zarvi_lint_core::LintList;

struct LineCacheKey {
  uint64_t rules_digest = 0;
  tokenizer::TextKey text;
  bool operator==(const LineCacheKey&) const = default;
};

struct LineCacheKeyHash {
  size_t operator()(const LineCacheKey& k) const {
    return tokenizer::TextKeyHash{}(k.text) ^
           static_cast<size_t>(k.rules_digest * 0x9e3779b97f4a7c15ULL);
  }
};

struct LineCache {
  static constexpr size_t kCapacity = 1000;
  static constexpr size_t kByteCapacity = size_t{64} << 20;
  // A line with more findings than this is not cached: such a line seldom comes again, and its
  // findings would be held twice.
  static constexpr size_t kMostLineBytes = size_t{1} << 20;

  std::mutex mutex;
  // Findings of one line, block 0, offsets from the line's first character, or none for a line
  // without findings; each weighs bytes_of.
  base::LruCache<LineCacheKey, std::unique_ptr<LintList>, LineCacheKeyHash> lines{kCapacity,
                                                                                  kByteCapacity};
};

// The memory a line's findings take in the cache.
size_t bytes_of(const LintList& lints);

// Created empty on first use.
LineCache& youjiyougo_line_cache();

}  // namespace youjiyougo
