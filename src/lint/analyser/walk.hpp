// Building the walked trie from either form of the surface trie: the decoded vectors, or the
// records of a binary file read in place (which spares the load a copy of the whole trie).
#pragma once

#include <cstring>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

struct NodeFields {
  uint32_t edge_start = 0;
  uint32_t edge_count = 0;
  uint32_t candidate_start = 0;
  uint32_t candidate_count = 0;
  uint32_t pruned_start = 0;
  uint32_t pruned_count = 0;
};

class VectorTrie {
 public:
  explicit VectorTrie(const SurfaceTrie& t) : t_(t) {}
  size_t node_count() const { return t_.nodes.size(); }
  size_t edge_total() const { return t_.edges.size(); }
  size_t candidate_total() const { return t_.candidates.size(); }
  NodeFields node(size_t i) const {
    const TrieNode& n = t_.nodes[i];
    return {n.edge_start(),      n.edge_count(),   n.candidate_start(),
            n.candidate_count(), n.pruned_start(), n.pruned_count()};
  }
  TrieEdge edge(size_t i) const { return t_.edges[i]; }
  Candidate candidate(size_t i) const { return t_.candidates[i]; }

 private:
  const SurfaceTrie& t_;
};

// The index section's records as the file lays them out: nodes of 22 bytes, edges of 5 and
// candidates of 12, little-endian and unaligned.
class FileTrie {
 public:
  FileTrie(const unsigned char* nodes, size_t node_count, const unsigned char* edges,
           size_t edge_count, const unsigned char* candidates, size_t candidate_count)
      : nodes_(nodes),
        node_count_(node_count),
        edges_(edges),
        edge_count_(edge_count),
        candidates_(candidates),
        candidate_count_(candidate_count) {}
  size_t node_count() const { return node_count_; }
  size_t edge_total() const { return edge_count_; }
  size_t candidate_total() const { return candidate_count_; }
  NodeFields node(size_t i) const {
    const unsigned char* p = nodes_ + 22 * i;
    NodeFields f;
    f.edge_start = get<uint32_t>(p);
    f.edge_count = get<uint16_t>(p + 4);
    f.candidate_start = get<uint32_t>(p + 6);
    f.candidate_count = get<uint32_t>(p + 10);
    f.pruned_start = get<uint32_t>(p + 14);
    f.pruned_count = get<uint32_t>(p + 18);
    return f;
  }
  TrieEdge edge(size_t i) const {
    TrieEdge e;
    std::memcpy(&e, edges_ + 5 * i, 5);
    return e;
  }
  Candidate candidate(size_t i) const {
    const unsigned char* p = candidates_ + 12 * i;
    Candidate c;
    c.entry = get<uint32_t>(p);
    c.left_id = get<uint16_t>(p + 4);
    c.right_id = get<uint16_t>(p + 6);
    c.cost = get<int32_t>(p + 8);
    return c;
  }

 private:
  template <class T>
  static T get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  const unsigned char* nodes_;
  size_t node_count_;
  const unsigned char* edges_;
  size_t edge_count_;
  const unsigned char* candidates_;
  size_t candidate_count_;
};

// Builds `d.walk` from `src` (validated), the double array and the entry tables of `d`; the
// root's children come from the root's edges.
template <class Source>
Result<void> build_walk_from(Dictionary& d, const Source& src);

}  // namespace analyser
