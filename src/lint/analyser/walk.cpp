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

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

template <class Source, class F>
void for_each_edge(const Source& src, uint32_t node, F&& f) {
  const NodeFields n = src.node(node);
  for (uint32_t e = 0; e < n.edge_count; ++e) {
    const TrieEdge edge = src.edge(n.edge_start + e);
    f(edge.byte, edge.child());
  }
}

template <class Source>
bool has_candidates(const Source& src, uint32_t node) {
  const NodeFields n = src.node(node);
  return n.candidate_count > 0 || n.pruned_count > 0;
}

// Fills the two-character step of `w`: for every first character of the code point table,
// its table of the well-formed second characters of two or three bytes below it, and the word
// before its record that leads there.
template <class Source>
void add_second_chars(const Dictionary& d, const Source& src,
                      const std::vector<uint32_t>& offset_of, WalkTrie& w) {
  struct Pair {
    uint32_t second;
    uint32_t record;
  };
  // The second characters below `node` into `pairs`; false when they are left to the byte walk.
  auto collect = [&](uint32_t node, std::vector<Pair>& pairs) {
    pairs.clear();
    bool bytewise = false;
    for_each_edge(src, node, [&](uint8_t lead, uint32_t a) {
      if (lead < 0xC2 || lead > 0xEF) return;
      if (has_candidates(src, a)) bytewise = true;
      for_each_edge(src, a, [&](uint8_t x, uint32_t c) {
        if (!continuation(x)) return;
        if (lead <= 0xDF) {
          pairs.push_back({(lead & 0x1Fu) << 6 | (x & 0x3Fu), offset_of[c]});
          return;
        }
        if ((lead == 0xED && x >= 0xA0) || (lead == 0xE0 && x < 0xA0)) return;
        if (has_candidates(src, c)) bytewise = true;
        for_each_edge(src, c, [&](uint8_t y, uint32_t e) {
          if (!continuation(y)) return;
          const uint32_t second = (lead & 0x0Fu) << 12 | (x & 0x3Fu) << 6 | (y & 0x3Fu);
          pairs.push_back({second, offset_of[e]});
        });
      });
    });
    return !bytewise;
  };
  // At most two thirds full, so a probe ends at a free entry.
  auto bits_for = [](size_t count) {
    uint32_t bits = 1;
    while ((size_t{1} << bits) < count + count / 2) ++bits;
    return bits;
  };
  // Sized first, so the table is allocated once.
  std::vector<Pair> pairs;
  size_t total = 0;
  for (uint32_t first = 0; first < 65536; ++first) {
    const uint32_t node = d.code_point_table[first];
    if (node == kNone) continue;
    uint32_t& info = w.words[offset_of[node] - 1];
    info = WalkTrie::kPairsBytewise;
    if (!collect(node, pairs)) continue;
    if (pairs.empty()) {
      info = WalkTrie::kNoPairs;
      continue;
    }
    const uint32_t bits = bits_for(pairs.size());
    if (total + (size_t{1} << bits) >= (size_t{1} << 27)) continue;
    info = static_cast<uint32_t>(total) << 5 | bits;
    total += size_t{1} << bits;
  }
  w.second_chars.assign(total, 0);
  for (uint32_t first = 0; first < 65536; ++first) {
    const uint32_t node = d.code_point_table[first];
    if (node == kNone) continue;
    uint32_t& info = w.words[offset_of[node] - 1];
    if (info == WalkTrie::kPairsBytewise || info == WalkTrie::kNoPairs) continue;
    collect(node, pairs);
    const uint32_t bits = info & 31;
    uint64_t* table = w.second_chars.data() + (info >> 5);
    const uint32_t mask = (1u << bits) - 1;
    for (const Pair& p : pairs) {
      uint32_t i = ((p.second * 0x9E3779B1u) >> (32 - bits)) & mask;
      while (table[i] != 0 && static_cast<uint32_t>(table[i]) != p.second + 1) i = (i + 1) & mask;
      // The same pair twice: this first character is left to the byte walk.
      if (table[i] != 0) info = WalkTrie::kPairsBytewise;
      table[i] = (p.second + 1) | uint64_t{p.record} << 32;
    }
  }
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
  // With the two-character step, a first character's record is preceded by one word that
  // leads to its second characters.
  const bool second_step = !d.code_point_table.empty() && d.triple_table.empty();
  std::vector<bool> first_char(second_step ? count : 0);
  if (second_step) {
    for (size_t cp = 0; cp < d.code_point_table.size(); ++cp) {
      const uint32_t node = d.code_point_table[cp];
      if (node != kNone) first_char[node] = true;
    }
  }
  std::vector<uint32_t> offset_of(count);
  uint64_t words = 0;
  for (size_t node = 0; node < count; ++node) {
    const NodeFields n = src.node(node);
    // A node has at most one edge per byte; the record's head holds counts up to 256.
    if (n.edge_count > 256) return base::unexpected(Error::InvalidDictionary);
    if (second_step && first_char[node]) ++words;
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
  if (second_step) add_second_chars(d, src, offset_of, w);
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
