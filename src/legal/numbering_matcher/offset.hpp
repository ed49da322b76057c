// Offset tables between UTF-8 byte offsets (the matcher's own unit) and UTF-16 code units (the
// unit of every range that leaves the matcher). Built once per text, and only for texts that are
// not all ASCII, where both units agree.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace numbering_matcher {

using OffsetTable = std::vector<uint32_t>;

bool is_ascii(std::string_view text);

// Entry b: the UTF-16 units before byte b (L + 1 entries for L bytes).
OffsetTable utf16_offsets(std::string_view text);

// The UTF-16 units before byte offsets (character boundaries) of well-formed `text`, each counted
// from the offset asked for before, on or back: linear in the text for offsets asked for in
// increasing order or a little behind the one before, without a table of it.
class Utf16Counter {
 public:
  explicit Utf16Counter(std::string_view text) : text_(text) {}
  uint64_t units_before(size_t byte);

 private:
  std::string_view text_;
  size_t byte_ = 0;
  uint64_t units_ = 0;
};

// Entry u: the first byte of the character holding unit u (both units of a surrogate pair map to
// the same byte); the last entry is the byte length (U + 1 entries for U units).
OffsetTable utf16_to_byte_offsets(std::string_view text);

}  // namespace numbering_matcher
