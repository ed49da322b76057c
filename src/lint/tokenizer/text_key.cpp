/*
 * Hashes a text eight bytes at a time into two lanes that see the same words but rotate and
 * multiply differently.
 */
#include "lint/tokenizer/text_key.hpp"

#include <bit>
#include <cstring>

namespace tokenizer {
namespace {

// Up to eight bytes as a little-endian word, zero-padded.
uint64_t load_le(const char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  } else {
    uint64_t w = 0;
    for (size_t i = n; i-- > 0;) w = (w << 8) | static_cast<unsigned char>(p[i]);
    return w;
  }
}

}  // namespace

TextKey text_key(std::string_view text) {
  uint64_t a = 0xcbf29ce484222325ULL;
  uint64_t b = 0x84222325cbf29ce4ULL;
  const auto mix = [&](uint64_t w) {
    a = std::rotl(a ^ w, 5) * 0x517cc1b727220a95ULL;
    b = std::rotl(b ^ w, 29) * 0x2545f4914f6cdd1dULL;
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) mix(load_le(text.data() + i, 8));
  // Ten bytes mix as bytes 0 to 7, then bytes 8 and 9 padded with zeros; the returned length tells
  // such padding from real trailing zeros.
  if (i < text.size()) mix(load_le(text.data() + i, text.size() - i));
  return {a, b, text.size()};
}

}  // namespace tokenizer
