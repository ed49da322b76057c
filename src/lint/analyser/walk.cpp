#include "lint/analyser/walk.hpp"

namespace analyser {
namespace {

template <class Table>
std::vector<uint32_t> translated(const std::vector<uint32_t>& offset_of, const Table& table) {
  std::vector<uint32_t> out(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const uint32_t v = table[i];
    out[i] = v == kNone ? kNone : offset_of[v];
  }
  return out;
}

}  // namespace

template <class Source>
Result<void> build_walk_from(Dictionary& d, const Source& src) {
  const size_t count = src.node_count();
  WalkTrie w;
  if (count == 0) {
    d.walk = std::move(w);
    return {};
  }
  const bool has_da = !d.double_array.base.empty();
  auto uses_da = [&](const NodeFields& n) { return has_da && n.edge_count >= 3; };
  auto record_words = [&](const NodeFields& n) {
    const bool da = uses_da(n);
    return 1 + (da ? 1 : 0) + (n.pruned_count > 0 ? 2 : 0) + 3 * uint64_t{n.candidate_count} +
           (da ? 0 : 2 * uint64_t{n.edge_count});
  };
  // Records in node order: the trie builder numbers the nodes a word adds one after the other,
  // so a chain of single edges lies together, and both passes read the trie in order.
  std::vector<uint32_t> offset_of(count);
  uint64_t words = 0;
  for (size_t node = 0; node < count; ++node) {
    const NodeFields n = src.node(node);
    // A node has at most one edge per byte; the record's head holds counts up to 256.
    if (n.edge_count > 256) return base::unexpected(Error::InvalidDictionary);
    offset_of[node] = static_cast<uint32_t>(words);
    words += record_words(n);
    if (words >= kNone) return base::unexpected(Error::InvalidDictionary);
  }

  w.words.resize(words);
  for (size_t node = 0; node < count; ++node) {
    const NodeFields n = src.node(node);
    uint32_t* r = w.words.data() + offset_of[node];
    const bool da = uses_da(n);
    *r++ = n.candidate_count | n.edge_count << 16 | (da ? kWalkDoubleArray : 0) |
           (n.pruned_count > 0 ? kWalkPruned : 0);
    if (da) *r++ = d.double_array.base[node];
    if (n.pruned_count > 0) *r++ = n.pruned_start, *r++ = n.pruned_count;
    for (uint32_t i = 0; i < n.candidate_count; ++i) {
      const Candidate c = src.candidate(n.candidate_start + i);
      *r++ = c.entry;
      *r++ = static_cast<uint32_t>(c.cost);
      *r++ = c.left_id | uint32_t{c.right_id} << 16;
    }
    if (da) continue;
    for (uint32_t i = 0; i < n.edge_count; ++i) {
      const TrieEdge e = src.edge(n.edge_start + i);
      *r++ = e.byte;
      *r++ = offset_of[e.child()];
    }
  }
  const DoubleArray& da = d.double_array;
  w.slots.resize(da.check.size());
  for (size_t s = 0; s < da.check.size(); ++s) {
    const uint32_t check = da.check[s], next = da.next[s];
    const uint64_t parent = check == kNone ? kNone : offset_of[check];
    const uint64_t child = next == kNone ? kNone : offset_of[next];
    w.slots[s] = parent | child << 32;
  }
  w.root_children.assign(256, kNone);
  const NodeFields root = src.node(0);
  for (uint32_t e = 0; e < root.edge_count; ++e) {
    const TrieEdge edge = src.edge(root.edge_start + e);
    w.root_children[edge.byte] = offset_of[edge.child()];
  }
  w.pair_table = translated(offset_of, d.pair_table);
  w.code_point_table = translated(offset_of, d.code_point_table);
  w.triple_table = translated(offset_of, d.triple_table);
  d.walk = std::move(w);
  return {};
}

template Result<void> build_walk_from(Dictionary&, const VectorTrie&);
template Result<void> build_walk_from(Dictionary&, const FileTrie&);

Result<void> build_walk(Dictionary& d) { return build_walk_from(d, VectorTrie(d.trie)); }

void release_walked_trie(Dictionary& d) {
  d.trie.nodes = {};
  d.trie.edges = {};
  d.trie.candidates = {};
  d.double_array = {};
  d.root_children = {};
  d.pair_table = {};
  d.code_point_table = {};
  d.triple_table = {};
}

}  // namespace analyser
