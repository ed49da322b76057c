#include "server/tavu_server/routes/box_base64.hpp"

#include <array>
#include <cstdint>

namespace tavu_server::routes::box_integration {

namespace {

constexpr uint8_t kBad = 0xFF;
constexpr uint8_t kPad = 0xFE;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t['='] = kPad;
  return t;
}

constexpr std::array<uint8_t, 256> kTable = make_table();

std::string symbol_fault(std::string_view what, unsigned char c, size_t offset) {
  return std::string(what) + std::to_string(static_cast<unsigned>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

base::expected<std::string, std::string> decode_base64(std::string_view text) {
  const size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  if (n % 4 == 1 && kTable[in[n - 1]] == kBad) {
    return base::unexpected(symbol_fault("Invalid symbol ", in[n - 1], n - 1));
  }
  // Padding: at most two "=" at the very end, inside the last group of four.
  const size_t last_group = n == 0 ? 0 : (n - 1) / 4 * 4;
  size_t pad = 0;
  while (pad < 2 && pad < n && in[n - 1 - pad] == '=' && n - 1 - pad >= last_group) ++pad;
  const size_t data = n - pad;

  std::string out;
  out.resize(data / 4 * 3 + 2);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  size_t i = 0;
  size_t w = 0;
  // Whole groups first; a group with a bad or padding character is looked at one by one.
  for (; i + 4 <= data; i += 4) {
    const uint8_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]],
                  d = kTable[in[i + 3]];
    if ((a | b | c | d) & 0xC0) {
      for (size_t k = i; k < i + 4; ++k) {
        if (kTable[in[k]] & 0xC0) return base::unexpected(symbol_fault("Invalid symbol ", in[k], k));
      }
    }
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    o[w] = static_cast<unsigned char>(v >> 16);
    o[w + 1] = static_cast<unsigned char>(v >> 8);
    o[w + 2] = static_cast<unsigned char>(v);
    w += 3;
  }
  const size_t rest = data - i;
  for (size_t k = i; k < data; ++k) {
    if (kTable[in[k]] & 0xC0) return base::unexpected(symbol_fault("Invalid symbol ", in[k], k));
  }
  if (rest == 1) return base::unexpected("Invalid input length: " + std::to_string(n));
  if (pad != (rest == 0 ? 0 : 4 - rest)) return base::unexpected(std::string("Invalid padding"));
  if (rest >= 2) {
    uint32_t v = 0;
    for (size_t k = i; k < data; ++k) v = (v << 6) | kTable[in[k]];
    const unsigned unused = rest == 2 ? 4 : 2;
    if (v & ((1u << unused) - 1)) {
      return base::unexpected(symbol_fault("Invalid last symbol ", in[data - 1], data - 1));
    }
    v >>= unused;
    if (rest == 2) {
      o[w++] = static_cast<unsigned char>(v);
    } else {
      o[w++] = static_cast<unsigned char>(v >> 8);
      o[w++] = static_cast<unsigned char>(v);
    }
  }
  out.resize(w);
  return out;
}

}  // namespace tavu_server::routes::box_integration
