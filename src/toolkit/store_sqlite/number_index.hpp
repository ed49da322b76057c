// The number of each entry of an array kept elsewhere, found by the entry's key: an open-addressed
// table of 4-byte entry numbers, probed linearly from the key's hash and compared by the entries'
// own keys through `key_of(number)`. At most half of the slots are used; a removal shifts the
// slots after it back, so there are no tombstones. 8 to 16 bytes an entry instead of a hash node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace toolkit::store_sqlite {

// A hash of rowids that spreads runs of neighbouring values over the low bits.
struct RowidHash {
  size_t operator()(int64_t rowid) const noexcept {
    auto h = static_cast<uint64_t>(rowid) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
};

template <class Key, class Hash, class Equal = std::equal_to<Key>>
class NumberIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  template <class KeyOf>
  uint32_t find(const Key& key, const KeyOf& key_of) const {
    if (slots_.empty()) return kNone;
    for (size_t i = home(key);; i = next(i)) {
      const uint32_t at = slots_[i];
      if (at == kNone || Equal()(key_of(at), key)) return at;
    }
  }
  // Adds entry `at`, whose key is not in the table yet.
  template <class KeyOf>
  void insert(uint32_t at, const KeyOf& key_of) {
    if (2 * (used_ + 1) > slots_.size()) reserve(used_ + 1, key_of);
    size_t i = home(key_of(at));
    while (slots_[i] != kNone) i = next(i);
    slots_[i] = at;
    ++used_;
  }
  // Removes entry `at`, which is in the table.
  template <class KeyOf>
  void erase(uint32_t at, const KeyOf& key_of) {
    size_t hole = slot_of(at, key_of);
    slots_[hole] = kNone;
    --used_;
    // Each slot after the hole that its probe passes the hole to reach moves into it.
    const size_t mask = slots_.size() - 1;
    for (size_t i = next(hole); slots_[i] != kNone; i = next(i)) {
      const size_t start = home(key_of(slots_[i]));
      if (((i - start) & mask) >= ((i - hole) & mask)) {
        slots_[hole] = std::exchange(slots_[i], kNone);
        hole = i;
      }
    }
  }
  // Removes entry `at` from the table and from `entries`, whose last entry moves into its place.
  template <class Entry, class KeyOf>
  void erase_moving_last(std::vector<Entry>& entries, uint32_t at, const KeyOf& key_of) {
    erase(at, key_of);
    const auto last = static_cast<uint32_t>(entries.size() - 1);
    if (at != last) {
      renumber(last, at, key_of);
      entries[at] = std::move(entries[last]);
    }
    entries.pop_back();
  }
  // Entry `from`, which is in the table, is now entry `to` with the same key.
  template <class KeyOf>
  void renumber(uint32_t from, uint32_t to, const KeyOf& key_of) {
    slots_[slot_of(from, key_of)] = to;
  }
  template <class KeyOf>
  void reserve(size_t count, const KeyOf& key_of) {
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<uint32_t> old = std::exchange(slots_, std::vector<uint32_t>(size, kNone));
    used_ = 0;
    for (const uint32_t at : old) {
      if (at != kNone) insert(at, key_of);
    }
  }
  void clear() {
    slots_ = {};
    used_ = 0;
  }
  size_t size() const { return used_; }
  size_t memory_bytes() const { return slots_.capacity() * sizeof(uint32_t); }

 private:
  size_t home(const Key& key) const { return Hash()(key) & (slots_.size() - 1); }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  template <class KeyOf>
  size_t slot_of(uint32_t at, const KeyOf& key_of) const {
    size_t i = home(key_of(at));
    while (slots_[i] != at) i = next(i);
    return i;
  }

  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};

}  // namespace toolkit::store_sqlite
