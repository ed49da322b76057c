#include "server/tavu_server/routes/box_base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace tavu_server::routes::box_integration {

namespace {

constexpr uint32_t kBad = 0x80000000u;  // not in the alphabet ("=" included)

// One table per position in a group: the character's six bits already in place.
struct Tables {
  std::array<uint32_t, 256> at[4];
};

constexpr Tables make_tables() {
  Tables t{};
  for (auto& table : t.at) {
    for (auto& v : table) v = kBad;
  }
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint32_t i = 0; i < kAlphabet.size(); ++i) {
    const auto c = static_cast<uint8_t>(kAlphabet[i]);
    t.at[0][c] = i << 18;
    t.at[1][c] = i << 12;
    t.at[2][c] = i << 6;
    t.at[3][c] = i;
  }
  return t;
}

constexpr Tables kTables = make_tables();

bool in_alphabet(unsigned char c) { return kTables.at[3][c] != kBad; }

std::string symbol_fault(std::string_view what, unsigned char c, size_t offset) {
  return std::string(what) + std::to_string(static_cast<unsigned>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

// Writes the three bytes of `v` (24 bits) at `o`, and one byte more that the next group
// overwrites or the final size drops.
void put3(unsigned char* o, uint32_t v) {
  const uint32_t be = __builtin_bswap32(v << 8);
  std::memcpy(o, &be, 4);
}

}  // namespace

base::expected<void, std::string> decode_base64_in_place(std::string& text) {
  const size_t n = text.size();
  auto* in = reinterpret_cast<unsigned char*>(text.data());
  if (n % 4 == 1 && !in_alphabet(in[n - 1]) && in[n - 1] != '=') {
    return base::unexpected(symbol_fault("Invalid symbol ", in[n - 1], n - 1));
  }
  // Padding: at most two "=" at the very end, inside the last group of four.
  const size_t last_group = n == 0 ? 0 : (n - 1) / 4 * 4;
  size_t pad = 0;
  while (pad < 2 && pad < n && in[n - 1 - pad] == '=' && n - 1 - pad >= last_group) ++pad;
  const size_t data = n - pad;

  // Output lands behind the input: group i is read before bytes [3i/4, 3i/4 + 4) are written.
  unsigned char* o = in;
  size_t i = 0;
  size_t w = 0;
  for (; i + 4 <= data; i += 4) {
    const uint32_t v = kTables.at[0][in[i]] | kTables.at[1][in[i + 1]] | kTables.at[2][in[i + 2]] |
                       kTables.at[3][in[i + 3]];
    if (v & kBad) {
      for (size_t k = i; k < i + 4; ++k) {
        if (!in_alphabet(in[k])) return base::unexpected(symbol_fault("Invalid symbol ", in[k], k));
      }
    }
    if (i + 4 < n) {
      put3(o + w, v);
    } else {
      o[w] = static_cast<unsigned char>(v >> 16);
      o[w + 1] = static_cast<unsigned char>(v >> 8);
      o[w + 2] = static_cast<unsigned char>(v);
    }
    w += 3;
  }
  const size_t rest = data - i;
  for (size_t k = i; k < data; ++k) {
    if (!in_alphabet(in[k])) return base::unexpected(symbol_fault("Invalid symbol ", in[k], k));
  }
  if (rest == 1) return base::unexpected("Invalid input length: " + std::to_string(n));
  if (pad != (rest == 0 ? 0 : 4 - rest)) return base::unexpected(std::string("Invalid padding"));
  if (rest >= 2) {
    uint32_t v = 0;
    for (size_t k = i; k < data; ++k) v = (v << 6) | kTables.at[3][in[k]];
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
  text.resize(w);
  return {};
}

base::expected<std::string, std::string> decode_base64(std::string_view text) {
  std::string out(text);
  auto r = decode_base64_in_place(out);
  if (!r) return base::unexpected(std::move(r.error()));
  return out;
}

}  // namespace tavu_server::routes::box_integration
