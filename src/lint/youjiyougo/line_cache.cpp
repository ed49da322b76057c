/*
 * Holds the one cache instance and prices its entries, an empty list still costing 64 bytes.
 */
#include "lint/youjiyougo/line_cache.hpp"

namespace youjiyougo {

LineCache& youjiyougo_line_cache() {
  static LineCache cache;
  return cache;
}

size_t bytes_of(const LintList& lints) {
  return lints.empty() ? 64 : 64 + sizeof(LintList) + lints.heap_bytes();
}

}  // namespace youjiyougo
