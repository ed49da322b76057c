// The law-title index of one jurisdiction: a prefix tree keyed by the UTF-8 bytes of a title
// whose values are (law index, title index) pairs in insertion order. Built once at set-up and
// only read afterwards, so concurrent reads need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirto_core {

class HouNmTree {
 public:
  using Pair = std::pair<uint64_t, uint64_t>;  // (law index, title index)
  using Pairs = std::vector<Pair>;

  struct Match {
    size_t length;  // bytes of the text the key covers
    const Pairs* pairs;
  };

  // Appends the pair to the key's list, creating the key; the empty key is ignored.
  void insert(std::string_view key, Pair pair);
  // The pairs of exactly this key, or null.
  const Pairs* find(std::string_view key) const;
  // The longest key that `text` starts with, or none.
  std::optional<Match> longest_prefix(std::string_view text) const;

  size_t key_count() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

 private:
  struct Node {
    std::string label;               // edge from the parent
    std::vector<uint32_t> children;  // ordered by the first byte of their labels
    int64_t value = -1;              // index into values_
  };
  // The child of `node` whose label starts with `byte`, or none.
  std::optional<uint32_t> child_at(uint32_t node, unsigned char byte) const;
  void add_child(uint32_t parent, uint32_t child);

  std::vector<Node> nodes_ = std::vector<Node>(1);
  std::vector<Pairs> values_;
};

}  // namespace kirto_core
