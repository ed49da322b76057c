// SentencePiece's precompiled character map: a double-array trie over UTF-8 byte sequences
// whose values index a pool of NUL-terminated replacement strings. Normalising replaces the
// longest matching prefix at each position, or copies one character when nothing matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace toolkit::embed_static_jp {

class PrecompiledMap {
 public:
  // `blob`: the decoded charsmap (trie byte size as 32-bit little-endian, trie, string pool).
  static base::expected<PrecompiledMap, std::string> parse(std::string_view blob);
  std::string normalize(std::string_view text) const;

 private:
  // The length of the longest match at the start of `key` and its replacement, or 0.
  size_t longest_match(std::string_view key, std::string_view& replacement) const;
  std::vector<uint32_t> units_;
  std::string pool_;
};

}  // namespace toolkit::embed_static_jp
