#include "legal/numbering_matcher/offset.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace numbering_matcher {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

OffsetTable utf16_offsets(std::string_view text) { return base::utf::byte_to_utf16_table(text); }

namespace {

// The UTF-16 units of well-formed UTF-8: one for each byte that begins a character, one more for
// each that begins a four-byte one. A plain byte loop, without decoding.
uint64_t units_of(std::string_view s) {
  uint64_t n = 0;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    n += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return n;
}

}  // namespace

uint64_t Utf16Counter::units_before(size_t byte) {
  byte = std::min(byte, text_.size());
  if (byte < byte_) {
    units_ -= units_of(text_.substr(byte, byte_ - byte));
  } else {
    units_ += units_of(text_.substr(byte_, byte - byte_));
  }
  byte_ = byte;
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
