/*
 * Derives the structures used for lookup from the entries, unknown words and connection matrix of
 * a dictionary. Entries go into a byte trie whose nodes carry their full candidates and a pruned
 * set, and the direct tables and the double array are then read off that trie, so it has to be
 * built before them. Unknown words are grouped by category and pruned by the same rule. Candidates
 * hold copies of the connection ids, so renumbering has to happen before the search structures are
 * built. An absent node, slot or link is kNone throughout.
 */
#include "lint/analyser/builders.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

namespace analyser {
namespace {

// True when `c` is no better than `k` in any context: a(r) >= b(r) for every right id r.
// Sets `k_better_somewhere` when b(r) < a(r) for some r.
template <class A, class B>
bool dominated(const A& c, const B& k, const ConnectionMatrix& m, bool& k_better_somewhere) {
  const uint64_t rc = m.right_count;
  // The cost for left id l and right id r is at l * right_count + r: with three right ids, the row
  // of left id 2 starts at 6.
  const size_t ca = size_t{c.left_id} * rc;
  const size_t kb = size_t{k.left_id} * rc;
  bool c_worse_everywhere = true;
  k_better_somewhere = false;
  for (uint64_t r = 0; r < rc; ++r) {
    // Sums in 64 bits, so that adding the connection cost cannot overflow.
    const int64_t a = int64_t{c.cost} + m.costs[ca + r];
    const int64_t b = int64_t{k.cost} + m.costs[kb + r];
    // The loop does not stop early because the caller needs both answers. Costs that tie for each
    // r give true with the flag unset, so the record kept first wins.
    if (a < b) c_worse_everywhere = false;
    if (b < a) k_better_somewhere = true;
  }
  return c_worse_everywhere;
}

// Dominance pruning shared by the trie and the unknown index. `replace_whole` says what happens
// when a kept record has the same ids and a higher cost: the trie lowers the cost, the unknown
// index takes the candidate as a whole.
template <class Kept, class In>
void prune_into(std::vector<Kept>& kept, const In& c, const ConnectionMatrix& m,
                Kept (*convert)(const In&), bool replace_whole) {
  size_t i = 0;
  while (i < kept.size()) {
    Kept& k = kept[i];
    // Records are compared within one right id, because that id decides what the next word will
    // cost. Records that differ in it may each be needed.
    if (k.right_id != c.right_id) {
      ++i;
      continue;
    }
    if (k.left_id == c.left_id) {
      // Equal ids mean equal connection costs in each context, so the word cost alone decides. On
      // a tie the earlier record stays.
      if (c.cost < k.cost) {
        // A pruned trie record has no entry id, so changing its cost is enough. An unknown record
        // carries its id, which must move together with the cost.
        if (replace_whole) {
          k = convert(c);
        } else {
          k.cost = c.cost;
        }
      }
      return;
    }
    // Without right ids there is no context to compare in, so the first record for this right id
    // stays.
    if (m.right_count == 0) return;
    bool k_better_somewhere = false;
    if (dominated(c, k, m, k_better_somewhere)) return;
    // Each of the two is better in some context, so both stay.
    if (k_better_somewhere) {
      ++i;
      continue;
    }
    // Here `k` is never better, so the last record takes its place and `i` stays put to test that
    // one next. Dropping A from A, B, C leaves C, B, so the kept order is not the input order.
    kept[i] = kept.back();
    kept.pop_back();
  }
  kept.push_back(convert(c));
}

PrunedCandidate to_pruned(const Candidate& c) { return {c.cost, c.left_id, c.right_id}; }
Candidate same(const Candidate& c) { return c; }

}  // namespace

Result<SurfaceTrie> build_surface_trie(std::span<const LexiconEntry> entries,
                                       const ConnectionMatrix& matrix) {
  // Construction lists: edges of a node as a singly linked list in insertion order, entries of
  // a node likewise; both are flattened in node order afterwards.
  struct BuildEdge {
    // `child` is a node number and `next` an index into the edge list, where kNone ends the chain.
    uint32_t child;
    uint32_t next;
    uint8_t byte;
  };
  // The root is node 0 and exists from the start, even without entries.
  std::vector<uint32_t> first_edge{kNone};
  std::vector<BuildEdge> build_edges;
  std::vector<uint32_t> first_entry{kNone}, last_entry{kNone};
  // Links entries that share a surface. Appending at the tail keeps their ids in rising order.
  std::vector<uint32_t> next_entry(entries.size(), kNone);
  build_edges.reserve(entries.size() * 2);

  // Walks each surface from the root and adds the nodes it lacks. "ab" followed by "ac" gives
  // nodes 1 for "a", 2 for "ab" and 3 for "ac". An empty surface ends on the root itself.
  for (uint32_t id = 0; id < entries.size(); ++id) {
    uint32_t node = 0;
    for (unsigned char b : entries[id].surface) {
      // `last` ends on the tail of the chain, where a new edge is hooked in if no edge has this
      // byte.
      uint32_t e = first_edge[node], last = kNone;
      while (e != kNone && build_edges[e].byte != b) last = e, e = build_edges[e].next;
      if (e == kNone) {
        // The per-node lists grow together, so their common length is the number of the next node.
        const uint32_t child = static_cast<uint32_t>(first_edge.size());
        first_edge.push_back(kNone);
        first_entry.push_back(kNone);
        last_entry.push_back(kNone);
        e = static_cast<uint32_t>(build_edges.size());
        build_edges.push_back({child, kNone, b});
        (last == kNone ? first_edge[node] : build_edges[last].next) = e;
      }
      node = build_edges[e].child;
    }
    (last_entry[node] == kNone ? first_entry[node] : next_entry[last_entry[node]]) = id;
    last_entry[node] = id;
  }

  SurfaceTrie trie;
  const size_t node_count = first_edge.size();
  trie.nodes.reserve(node_count);
  trie.edges.reserve(build_edges.size());
  trie.candidates.reserve(entries.size());
  std::vector<TrieEdge> sorted;
  std::vector<PrunedCandidate> kept;
  // Nodes are written out in the order of their numbers, so the child numbers already stored in
  // the edges stay right.
  for (size_t n = 0; n < node_count; ++n) {
    sorted.clear();
    for (uint32_t e = first_edge[n]; e != kNone; e = build_edges[e].next) {
      sorted.push_back(TrieEdge::make(build_edges[e].byte, build_edges[e].child));
    }
    // build_double_array relies on this order: it takes the last edge for the highest byte and
    // compares label sets as strings.
    std::sort(sorted.begin(), sorted.end(),
              [](const TrieEdge& a, const TrieEdge& b) { return a.byte < b.byte; });
    const size_t edge_start = trie.edges.size();
    trie.edges.insert(trie.edges.end(), sorted.begin(), sorted.end());

    const size_t candidate_start = trie.candidates.size();
    kept.clear();
    for (uint32_t id = first_entry[n]; id != kNone; id = next_entry[id]) {
      const LexiconEntry& en = entries[id];
      const Candidate c{id, en.cost, en.left_id, en.right_id};
      trie.candidates.push_back(c);
      // The full list keeps each entry for the node, while `kept` holds the records that can still
      // give the lowest cost.
      prune_into(kept, c, matrix, &to_pruned, false);
    }
    const size_t pruned_start = trie.pruned.size();
    trie.pruned.insert(trie.pruned.end(), kept.begin(), kept.end());

    const size_t candidate_count = trie.candidates.size() - candidate_start;
    // Checked while the values are still size_t, before the casts below could cut them and the
    // node packs them into its narrower fields.
    if (edge_start > TrieNode::kMaxStart || candidate_start > TrieNode::kMaxStart ||
        pruned_start > TrieNode::kMaxStart || sorted.size() > TrieNode::kMaxCount ||
        candidate_count > TrieNode::kMaxCount || kept.size() > TrieNode::kMaxCount) {
      return base::unexpected(Error::InvalidDictionary);
    }
    trie.nodes.emplace_back(
        static_cast<uint32_t>(edge_start), static_cast<uint32_t>(sorted.size()),
        static_cast<uint32_t>(candidate_start), static_cast<uint32_t>(candidate_count),
        static_cast<uint32_t>(pruned_start), static_cast<uint32_t>(kept.size()));
  }
  return trie;
}

Result<UnknownIndex> build_unknown_index(size_t category_count,
                                         std::span<const UnknownEntry> entries,
                                         const ConnectionMatrix& matrix) {
  UnknownIndex index;
  index.all.resize(category_count);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const UnknownEntry& u = entries[i];
    // Checked before the category is used as an index.
    if (u.category >= category_count) return base::unexpected(Error::InvalidDictionary);
    index.all[u.category].push_back({i, u.cost, u.left_id, u.right_id});
  }
  index.pruned.resize(category_count);
  index.first.resize(category_count);
  for (size_t c = 0; c < category_count; ++c) {
    // The indexes stored in the candidates point into `entries`, so a pruned record still names
    // its unknown entry.
    for (const Candidate& cand : index.all[c])
      prune_into(index.pruned[c], cand, matrix, &same, true);
    if (!index.all[c].empty()) {
      // The first entry in source order stands for its category. A category without entries
      // borrows entry 0, whatever category that belongs to, and with no unknown entries at all the
      // default value stays.
      index.first[c] = index.all[c].front();
    } else if (!entries.empty()) {
      index.first[c] = {0, entries[0].cost, entries[0].left_id, entries[0].right_id};
    }
  }
  return index;
}

std::vector<std::vector<uint32_t>> build_first_byte_buckets(std::span<const LexiconEntry> entries) {
  std::vector<std::vector<uint32_t>> buckets(256);
  for (uint32_t id = 0; id < entries.size(); ++id) {
    if (!entries[id].surface.empty()) {
      // The cast matters because plain char may be signed, and a byte such as 0xE6 would then give
      // a negative index. Empty surfaces have no first byte and are in no bucket.
      buckets[static_cast<unsigned char>(entries[id].surface[0])].push_back(id);
    }
  }
  return buckets;
}

std::vector<uint32_t> build_root_children(const SurfaceTrie& trie) {
  std::vector<uint32_t> out(256, kNone);
  if (trie.nodes.empty()) return out;
  const TrieNode& root = trie.nodes[0];
  for (uint32_t e = 0; e < root.edge_count(); ++e) {
    const TrieEdge& edge = trie.edges[root.edge_start() + e];
    out[edge.byte] = edge.child();
  }
  return out;
}

namespace {

template <class F>
void for_each_edge(const SurfaceTrie& trie, uint32_t node, F&& f) {
  const TrieNode& n = trie.nodes[node];
  for (uint32_t e = 0; e < n.edge_count(); ++e) {
    const TrieEdge& edge = trie.edges[n.edge_start() + e];
    f(edge.byte, edge.child());
  }
}

bool continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

std::vector<uint32_t> build_pair_table(const SurfaceTrie& trie) {
  // One slot for each pair of bytes, at b1 * 256 + b2: E6 9D is at 230 * 256 + 157 = 59037. The
  // slot holds the node reached after both bytes.
  std::vector<uint32_t> out(65536, kNone);
  if (trie.nodes.empty()) return out;
  for_each_edge(trie, 0, [&](uint8_t b1, uint32_t c1) {
    for_each_edge(trie, c1, [&](uint8_t b2, uint32_t c2) { out[b1 * 256u + b2] = c2; });
  });
  return out;
}

std::vector<uint32_t> build_code_point_table(const SurfaceTrie& trie) {
  // Indexed by code point up to U+FFFF. Characters of one or four bytes take neither branch below.
  std::vector<uint32_t> out(65536, kNone);
  if (trie.nodes.empty()) return out;
  for_each_edge(trie, 0, [&](uint8_t b, uint32_t c) {
    // Leads of two-byte sequences start at 0xC2, since 0xC0 and 0xC1 could only spell values that
    // fit in one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      for_each_edge(trie, c, [&](uint8_t x, uint32_t d) {
        // C3 A9 gives 3 * 64 + 41 = 233, which is U+00E9.
        if (continuation(x)) out[((b & 0x1Fu) << 6) | (x & 0x3Fu)] = d;
      });
    } else if (b >= 0xE0 && b <= 0xEF) {
      for_each_edge(trie, c, [&](uint8_t x, uint32_t d) {
        if (!continuation(x)) return;
        // For E6 9D B1 the first two bytes give 0x6740, and the last adds 0x31 for U+6771.
        const uint32_t g = ((b & 0x0Fu) << 12) | ((x & 0x3Fu) << 6);
        // Leaves out the surrogates U+D800 to U+DFFF, which have 0xED as lead. Leads 0xEE and 0xEF
        // lie above them and pass.
        if (g >= 0xD800 && b <= 0xED) return;
        for_each_edge(trie, d, [&](uint8_t y, uint32_t e) {
          if (continuation(y)) out[g | (y & 0x3Fu)] = e;
        });
      });
    }
  });
  return out;
}

DoubleArray build_double_array(const SurfaceTrie& trie) {
  const size_t node_count = trie.nodes.size();
  // A small trie gets no double array, and the result is empty.
  if (node_count < kDoubleArrayMinNodes) return {};
  // A placed node has a base of at least 1, so 0 marks a node that was not placed.
  std::vector<uint32_t> base(node_count, 0);
  std::vector<uint32_t> check(512, kNone), next(512, kNone);
  // free_at[s] leads to the lowest free slot at or after s (path-halving union-find); slots
  // beyond the arrays are free. It finds the same bases as a slot-by-slot scan, only faster.
  std::vector<uint32_t> free_at(513);
  std::iota(free_at.begin(), free_at.end(), 0u);
  auto find_free = [&](size_t s) {
    // A slot past the arrays is free as it stands; the caller grows the arrays once it has settled
    // on a base.
    if (s >= check.size()) return s;
    while (free_at[s] != s) {
      free_at[s] = free_at[free_at[s]];
      s = free_at[s];
      if (s >= check.size()) return s;
    }
    return s;
  };
  auto used = [&](size_t slot) { return slot < check.size() && check[slot] != kNone; };
  auto grow = [&](size_t needed) {
    if (needed <= check.size()) return;
    // Doubles until it fits: 700 slots needed from 512 gives 1024.
    size_t size = check.size();
    while (size < needed) size *= 2;
    // `free_at` has one element more than the arrays, so the search can lead to the first slot
    // past the end. That element is kept when growing, and new ones are added after it.
    const size_t old = free_at.size();
    check.resize(size, kNone);
    next.resize(size, kNone);
    free_at.resize(size + 1);
    std::iota(free_at.begin() + static_cast<std::ptrdiff_t>(old), free_at.end(),
              static_cast<uint32_t>(old));
  };

  std::vector<uint32_t> order(node_count);
  std::iota(order.begin(), order.end(), 0u);
  // The root stays in front. The rest go by falling edge count, because nodes with many edges are
  // the hardest to fit and do best while the arrays are still sparse.
  std::stable_sort(order.begin() + 1, order.end(), [&](uint32_t a, uint32_t b) {
    return trie.nodes[a].edge_count() > trie.nodes[b].edge_count();
  });

  // The last base given to each set of edge labels. Slots only ever fill and the hint only
  // rises, so every base below it that was rejected then is still rejected, and the base itself
  // is now taken: the next node with the same labels starts its search above it.
  std::unordered_map<std::string, size_t> last_base;
  std::string labels;
  size_t hint = 1;
  for (uint32_t node : order) {
    const TrieNode& n = trie.nodes[node];
    if (n.edge_count() < 3) break;  // sorted by edge count: the rest have fewer
    const TrieEdge* edges = &trie.edges[n.edge_start()];
    const uint32_t count = n.edge_count();
    const size_t f = edges[0].byte;
    labels.clear();
    // Edges are sorted by byte, so equal label sets always give equal strings.
    for (uint32_t e = 0; e < count; ++e) labels.push_back(static_cast<char>(edges[e].byte));
    size_t& last = last_base[labels];
    // Puts the first edge at the hint or above it while keeping the base at 1 or more: with hint
    // 300 and first byte 48 the search starts at base 252.
    size_t start = f < hint ? hint - f : 1;
    if (last != 0) start = std::max(start, last + 1);
    // The first edge's slot must be free, so only free slots are tried for it.
    size_t slot = find_free(start + f);
    for (;;) {
      const size_t k = slot - f;
      // Starts at the second edge, as the slot of the first is known to be free.
      uint32_t e = 1;
      while (e < count && !used(k + edges[e].byte)) ++e;
      if (e == count) break;
      slot = find_free(slot + 1);
    }
    const size_t k = slot - f;
    // The last edge has the highest byte, so growing for it covers the writes for the other edges
    // too.
    grow(k + edges[count - 1].byte + 1);
    base[node] = static_cast<uint32_t>(k);
    last = k;
    for (uint32_t e = 0; e < count; ++e) {
      const size_t s = k + edges[e].byte;
      // The owner recorded here is what lets nodes interleave: byte b leads from `node` to next[k
      // + b] only if check[k + b] is `node`.
      check[s] = node;
      next[s] = edges[e].child();
      // Sends later searches past the slot that was just taken.
      free_at[s] = static_cast<uint32_t>(s + 1);
    }
    hint = find_free(hint);
  }
  DoubleArray da;
  da.base = LeArray<uint32_t>(std::move(base));
  da.check = LeArray<uint32_t>(std::move(check));
  da.next = LeArray<uint32_t>(std::move(next));
  return da;
}

void renumber_connection_ids(Dictionary& dict) {
  ConnectionMatrix& m = dict.matrix;
  std::vector<double> left_weight(m.left_count, 0.0), right_weight(m.right_count, 0.0);
  auto weigh = [&](std::string_view surface, uint16_t left, uint16_t right) {
    // Counts characters as the bytes that are not UTF-8 continuation bytes, so 東京 counts as 2.
    size_t chars = 0;
    for (unsigned char c : surface) chars += (c & 0xC0) != 0x80;
    // The weight falls steeply with length: 1 for one character, 1/1024 for two. An empty surface
    // counts as one character, since zero has no negative power.
    const double w = std::pow(static_cast<double>(std::max<size_t>(chars, 1)), -10.0);
    left_weight[left] += w;
    right_weight[right] += w;
  };
  // The ids index the weight arrays directly, so they must already lie inside the matrix.
  for (const LexiconEntry& e : dict.entries) weigh(e.surface, e.left_id, e.right_id);
  for (const UnknownEntry& u : dict.unknown_entries) weigh("x", u.left_id, u.right_id);
  // New id of each old one: 0 stays (the context of the sentence start), the others by
  // weight, heaviest first, ties in the old order.
  auto ranks = [](const std::vector<double>& weight) {
    std::vector<uint16_t> order(weight.size());
    std::iota(order.begin(), order.end(), uint16_t{0});
    // Skips id 0, and so needs at least one id on each side of the matrix.
    std::stable_sort(order.begin() + 1, order.end(),
                     [&](uint16_t a, uint16_t b) { return weight[a] > weight[b]; });
    std::vector<uint16_t> rank(weight.size());
    // Turns the sorted order into a map from old id to new: order 0, 3, 1, 2 gives old id 3 the
    // new id 1.
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<uint16_t>(i);
    return rank;
  };
  const std::vector<uint16_t> left = ranks(left_weight), right = ranks(right_weight);
  // The entries and the matrix have to change together, or words would be charged the connection
  // costs of other ids.
  for (LexiconEntry& e : dict.entries) e.left_id = left[e.left_id], e.right_id = right[e.right_id];
  for (UnknownEntry& u : dict.unknown_entries) {
    u.left_id = left[u.left_id];
    u.right_id = right[u.right_id];
  }
  // A second array is filled because moving costs in place would overwrite some that are still to
  // be read.
  std::vector<int16_t> costs(m.costs.size());
  for (size_t l = 0; l < m.left_count; ++l) {
    for (size_t r = 0; r < m.right_count; ++r) {
      costs[left[l] * m.right_count + right[r]] = m.costs[l * m.right_count + r];
    }
  }
  m.costs = LeArray<int16_t>(std::move(costs));
}

Result<void> build_search_structures(Dictionary& dict) {
  // A lexicon below the limit gets first-byte buckets; a larger one gets the pair and code point
  // tables instead. Even then there are 256 empty buckets, so indexing them by a byte stays valid.
  const bool small = dict.entries.size() < kBucketLimit;
  dict.first_byte_buckets =
      small ? build_first_byte_buckets(dict.entries) : std::vector<std::vector<uint32_t>>(256);
  auto unknown = build_unknown_index(dict.char_definition.categories.size(), dict.unknown_entries,
                                     dict.matrix);
  // An error returns at once and leaves the dictionary partly filled, here with its buckets
  // already replaced.
  if (!unknown) return base::unexpected(unknown.error());
  dict.unknown_index = std::move(*unknown);
  auto trie = build_surface_trie(dict.entries, dict.matrix);
  if (!trie) return base::unexpected(trie.error());
  dict.trie = std::move(*trie);
  if (!small) {
    dict.pair_table = LeArray<uint32_t>(build_pair_table(dict.trie));
    dict.code_point_table = LeArray<uint32_t>(build_code_point_table(dict.trie));
  }
  dict.double_array = build_double_array(dict.trie);
  dict.root_children = build_root_children(dict.trie);
  // Comes last, when the trie and the tables read from it are in place, and its result is the
  // result of the whole build.
  return build_walk(dict);
}

}  // namespace analyser
