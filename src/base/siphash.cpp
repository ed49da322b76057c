/*
 * Hashes the bytes as 8-byte words mixed into four 64-bit lanes, then a last word with the tail
 * and the length, then three closing rounds. Words are built by shifts, so the digest does not
 * depend on the machine's byte order.
 */
#include "base/siphash.hpp"

#include <cstring>

namespace base {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash13(std::string_view data, uint64_t k0, uint64_t k1) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= uint64_t{static_cast<uint8_t>(data[i + b])} << (8 * b);
    s.absorb(m);
  }
  // The length's low byte sits above at most 7 tail bytes: for 11 bytes, 3 tail bytes fill bits 0
  // to 23 and 11 goes in bits 56 to 63.
  uint64_t last = uint64_t{data.size() & 0xFF} << 56;
  for (size_t i = whole; i < data.size(); ++i) {
    last |= uint64_t{static_cast<uint8_t>(data[i])} << (8 * (i - whole));
  }
  s.absorb(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace base
