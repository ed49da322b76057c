// A least-recently-used map of fixed capacity, optionally bounded by bytes as well: each entry
// carries the weight its owner gives it, and the least recently used entries leave while the
// total would pass the byte capacity. An entry heavier than the whole byte capacity is not kept.
// Not thread-safe: callers hold their own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace base {

template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(size_t capacity, size_t byte_capacity = SIZE_MAX)
      : capacity_(capacity), byte_capacity_(byte_capacity) {}

  // The value for `key`, which becomes the most recently used.
  std::optional<V> get(const K& key) {
    const V* value = find(key);
    return value ? std::optional<V>(*value) : std::nullopt;
  }
  // The same without a copy; valid until the next change of the cache.
  const V* find(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &std::get<1>(*it->second);
  }

  void put(K key, V value, size_t bytes = 0) {
    if (capacity_ == 0) return;
    if (auto it = index_.find(key); it != index_.end()) erase(it);
    if (bytes > byte_capacity_) return;
    while (!order_.empty() && (index_.size() >= capacity_ || bytes_ + bytes > byte_capacity_)) {
      erase(index_.find(std::get<0>(order_.back())));
    }
    order_.emplace_front(key, std::move(value), bytes);
    index_.emplace(std::move(key), order_.begin());
    bytes_ += bytes;
  }

  size_t size() const { return index_.size(); }
  size_t bytes() const { return bytes_; }
  void clear() {
    index_.clear();
    order_.clear();
    bytes_ = 0;
  }

 private:
  using Entry = std::tuple<K, V, size_t>;
  using Index = std::unordered_map<K, typename std::list<Entry>::iterator, Hash>;

  void erase(typename Index::iterator it) {
    bytes_ -= std::get<2>(*it->second);
    order_.erase(it->second);
    index_.erase(it);
  }

  size_t capacity_;
  size_t byte_capacity_;
  size_t bytes_ = 0;
  std::list<Entry> order_;
  Index index_;
};

}  // namespace base
