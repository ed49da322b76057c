#include "legal/numbering_matcher/offset.hpp"

#include "base/utf.hpp"

namespace numbering_matcher {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

OffsetTable utf16_offsets(std::string_view text) { return base::utf::byte_to_utf16_table(text); }

uint64_t Utf16Counter::units_before(size_t byte) {
  if (byte < byte_) byte_ = 0, units_ = 0;
  while (byte_ < byte) units_ += base::utf::utf16_width(base::utf::next(text_, byte_));
  return units_;
}

OffsetTable utf16_to_byte_offsets(std::string_view text) {
  OffsetTable table;
  table.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const auto start = static_cast<uint32_t>(i);
    const size_t width = base::utf::utf16_width(base::utf::next(text, i));
    table.insert(table.end(), width, start);
  }
  table.push_back(static_cast<uint32_t>(text.size()));
  return table;
}

}  // namespace numbering_matcher
