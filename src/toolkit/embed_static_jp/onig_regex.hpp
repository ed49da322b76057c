// A compiled Oniguruma pattern (Ruby syntax, UTF-8), the dialect of tokenizer.json patterns.
// Searching is thread-safe: each search uses its own region.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace toolkit::embed_static_jp {

class OnigRegex {
 public:
  static base::expected<OnigRegex, std::string> compile(std::string_view pattern);
  // The [begin, end) byte ranges of the non-overlapping matches, left to right; an empty match
  // advances by one character.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace toolkit::embed_static_jp
