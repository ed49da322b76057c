// Hashing of chunk ids for the maps a search fills with thousands of them: the bytes of a random
// UUID are already well spread, so a mix of its two halves, computed inline, is enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/uuid.hpp"

namespace toolkit::store_core {

struct UuidHash {
  size_t operator()(const base::Uuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ull);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};

struct UuidEq {
  bool operator()(const base::Uuid& x, const base::Uuid& y) const noexcept {
    uint64_t a[2], b[2];
    std::memcpy(a, x.bytes.data(), 16);
    std::memcpy(b, y.bytes.data(), 16);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
};

template <class V>
using UuidMap = std::unordered_map<base::Uuid, V, UuidHash, UuidEq>;
using UuidSet = std::unordered_set<base::Uuid, UuidHash, UuidEq>;

}  // namespace toolkit::store_core
