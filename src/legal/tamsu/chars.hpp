// A text decoded once into chars with the byte offset of each, for the parsers that step back
// and forth by char index. Internal to tamsu.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu {

struct Chars {
  std::string_view text;
  std::u32string cps;
  std::vector<size_t> offsets;  // offsets[i] = byte offset of char i; offsets[size()] = length

  explicit Chars(std::string_view s);
  size_t size() const { return cps.size(); }
  char32_t at(size_t i) const { return i < cps.size() ? cps[i] : 0; }
  // First char at or after i that is not spacing (space, LF, CR, U+3000), or size().
  size_t skip_spacing(size_t i) const;
  // Bytes of chars [from, to).
  std::string_view slice(size_t from, size_t to) const {
    return text.substr(offsets[from], offsets[to] - offsets[from]);
  }
};

}  // namespace tamsu
