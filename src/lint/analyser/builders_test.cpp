#include "lint/analyser/builders.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lint/analyser/test_fixture.hpp"

namespace analyser {
namespace {

// A 2x2 matrix whose rows make left id 0 cheaper after right id 0 and left id 1 after right
// id 1 (incomparable), plus a third row that is worse everywhere.
ConnectionMatrix matrix(std::vector<int16_t> costs, uint64_t left, uint64_t right) {
  ConnectionMatrix m;
  m.left_count = left;
  m.right_count = right;
  m.costs = LeArray<int16_t>(std::move(costs));
  return m;
}

std::vector<PrunedCandidate> pruned_root_child(const std::vector<LexiconEntry>& entries,
                                               const ConnectionMatrix& m) {
  auto t = build_surface_trie(entries, m);
  EXPECT_TRUE(t);
  const TrieNode& n = t->nodes[1];
  return {t->pruned.begin() + n.pruned_start(),
          t->pruned.begin() + n.pruned_start() + n.pruned_count()};
}

TEST(SurfaceTrie, NodesEdgesAndCandidates) {
  std::vector<LexiconEntry> e = {{"ab", "", 5, 0, 0},
                                 {"a", "", 1, 0, 0},
                                 {"ac", "", 2, 0, 0},
                                 {"", "", 3, 0, 0},
                                 {"ab", "", 4, 0, 0}};
  auto t = build_surface_trie(e, matrix({0}, 1, 1));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->nodes.size(), 4u);  // root, a, ab, ac in creation order
  const TrieNode& a = t->nodes[1];
  ASSERT_EQ(a.edge_count(), 2u);
  EXPECT_EQ(t->edges[a.edge_start()].byte, 'b');
  EXPECT_EQ(t->edges[a.edge_start() + 1].byte, 'c');
  EXPECT_EQ(t->edges[a.edge_start()].child(), 2u);
  EXPECT_EQ(t->nodes[0].candidate_count(), 1u);  // the empty surface stays at the root
  const TrieNode& ab = t->nodes[2];
  ASSERT_EQ(ab.candidate_count(), 2u);
  EXPECT_EQ(t->candidates[ab.candidate_start()].entry, 0u);
  EXPECT_EQ(t->candidates[ab.candidate_start() + 1].entry, 4u);
  ASSERT_EQ(ab.pruned_count(), 1u);  // same ids: one record with the lower cost
  EXPECT_EQ(t->pruned[ab.pruned_start()].cost, 4);
}

TEST(SurfaceTrie, DominancePruning) {
  // Row l holds the costs of entering left id l after right ids 0 and 1.
  const ConnectionMatrix m = matrix({0, 10, 10, 0, 20, 20}, 3, 2);
  auto costs = [](const std::vector<PrunedCandidate>& p) {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : p) out.emplace_back(c.left_id, c.cost);
    return out;
  };
  using V = std::vector<std::pair<int, int>>;
  // Incomparable rows both stay; the row that is worse everywhere goes.
  EXPECT_EQ(
      costs(pruned_root_child({{"a", "", 0, 0, 0}, {"a", "", 0, 1, 0}, {"a", "", 0, 2, 0}}, m)),
      (V{{0, 0}, {1, 0}}));
  // A later candidate better everywhere removes the earlier one.
  EXPECT_EQ(costs(pruned_root_child({{"a", "", 0, 2, 0}, {"a", "", 0, 0, 0}}, m)), (V{{0, 0}}));
  // Different right ids are never compared.
  EXPECT_EQ(pruned_root_child({{"a", "", 0, 2, 0}, {"a", "", 0, 0, 1}}, m).size(), 2u);
  // Equal ids and equal cost: the earlier record stays as it is.
  EXPECT_EQ(costs(pruned_root_child({{"a", "", 7, 0, 0}, {"a", "", 7, 0, 0}}, m)), (V{{0, 7}}));
}

TEST(SurfaceTrie, RemovalMovesTheLastRecordIntoPlace) {
  // c1 (left 2), c2 (left 1), c4 (other right id), then c3 (left 0) dominating only c1.
  const ConnectionMatrix m = matrix({0, 10, 10, 0, 1, 11}, 3, 2);
  auto p = pruned_root_child(
      {{"a", "", 0, 2, 0}, {"a", "", 0, 1, 0}, {"a", "", 0, 0, 1}, {"a", "", 0, 0, 0}}, m);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].right_id, 1);  // c4 took c1's place
  EXPECT_EQ(p[1].left_id, 1);   // c2
  EXPECT_EQ(p[2].left_id, 0);   // c3 appended
}

TEST(UnknownIndex, AllPrunedAndFirst) {
  std::vector<UnknownEntry> u = {{1, "x", 9, 0, 0}, {1, "y", 5, 0, 0}, {2, "z", 3, 1, 1}};
  auto idx = build_unknown_index(3, u, matrix({0, 0, 0, 0}, 2, 2));
  ASSERT_TRUE(idx);
  EXPECT_TRUE(idx->all[0].empty());
  EXPECT_EQ(idx->first[0].entry, 0u);  // borrowed from unknown entry 0
  EXPECT_EQ(idx->first[0].cost, 9);
  ASSERT_EQ(idx->pruned[1].size(), 1u);
  EXPECT_EQ(idx->pruned[1][0].entry, 1u);  // the whole record is replaced
  EXPECT_EQ(idx->all[1].size(), 2u);
  EXPECT_EQ(build_unknown_index(2, u, matrix({0}, 1, 1)).error(), Error::InvalidDictionary);
}

TEST(LookupTables, PairAndCodePoint) {
  std::vector<LexiconEntry> e = {{"\xC3\xA9", "", 0, 0, 0},      // U+00E9
                                 {"\xE6\x9D\xB1", "", 0, 0, 0},  // U+6771
                                 {"\xED\xA0\x80", "", 0, 0, 0},  // a surrogate's bytes
                                 {"ab", "", 0, 0, 0}};
  auto t = build_surface_trie(e, matrix({0}, 1, 1));
  ASSERT_TRUE(t);
  const auto cp = build_code_point_table(*t);
  const auto pair = build_pair_table(*t);
  // Nodes in creation order: C3 A9 = 1 2, E6 9D B1 = 3 4 5, ED A0 80 = 6 7 8, a b = 9 10.
  EXPECT_EQ(cp[0xE9], 2u);
  EXPECT_EQ(cp[0x6771], 5u);
  EXPECT_EQ(cp[0xD800], kNone);
  EXPECT_EQ(cp['a'], kNone);
  EXPECT_EQ(pair['a' * 256 + 'b'], 10u);
  EXPECT_EQ(pair[0xE6 * 256 + 0x9D], 4u);
  EXPECT_EQ(pair[0xC3 * 256 + 0xA9], 2u);
  EXPECT_EQ(build_root_children(*t)['a'], 9u);
}

TEST(DoubleArray, OnlyForLargeTries) {
  std::vector<LexiconEntry> e = {{std::string_view(), "", 0, 0, 0}};
  const std::string long_surface(65534, 'a');
  e[0].surface = long_surface;
  auto t = build_surface_trie(e, matrix({0}, 1, 1));
  ASSERT_EQ(t->nodes.size(), 65535u);
  EXPECT_TRUE(build_double_array(*t).base.empty());
  const std::string longer(65535, 'a');
  e[0].surface = longer;
  t = build_surface_trie(e, matrix({0}, 1, 1));
  const DoubleArray da = build_double_array(*t);
  ASSERT_EQ(da.base.size(), 65536u);
  EXPECT_EQ(da.check.size(), 512u);
  for (size_t i = 0; i < da.base.size(); ++i) ASSERT_EQ(da.base[i], 0u);
}

TEST(DoubleArray, EveryWideNodeFindsItsChildren) {
  std::mt19937 rng(7);
  std::vector<std::string> surfaces;
  for (int i = 0; i < 40000; ++i) {
    std::string s;
    for (int k = 0; k < 6; ++k) s += static_cast<char>('a' + rng() % 20);
    surfaces.push_back(s);
  }
  std::vector<LexiconEntry> e;
  for (const auto& s : surfaces) e.push_back({s, "", 0, 0, 0});
  auto t = build_surface_trie(e, matrix({0}, 1, 1));
  ASSERT_GE(t->nodes.size(), 65536u);
  const DoubleArray da = build_double_array(*t);
  EXPECT_EQ(da.check.size() & (da.check.size() - 1), 0u);  // a power of two
  EXPECT_EQ(da.check[0], kNone);
  size_t owned = 0;
  for (uint32_t n = 0; n < t->nodes.size(); ++n) {
    const TrieNode& node = t->nodes[n];
    if (node.edge_count() < 3) {
      EXPECT_EQ(da.base[n], 0u);
      continue;
    }
    ASSERT_GE(da.base[n], 1u);
    for (uint32_t k = 0; k < node.edge_count(); ++k) {
      const TrieEdge& edge = t->edges[node.edge_start() + k];
      ASSERT_EQ(da.check[da.base[n] + edge.byte], n);
      ASSERT_EQ(da.next[da.base[n] + edge.byte], edge.child());
      ++owned;
    }
  }
  size_t used = 0;
  for (size_t s = 0; s < da.check.size(); ++s) used += da.check[s] != kNone;
  EXPECT_EQ(used, owned);  // no slot serves two nodes
}

}  // namespace
}  // namespace analyser
