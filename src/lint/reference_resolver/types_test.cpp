// The shared thinning and ordering of definitions and occurrences.
#include "lint/reference_resolver/types.hpp"

#include <gtest/gtest.h>

namespace reference_resolver {
namespace {

using Kind = Occurrence::Kind;

Definition def(std::string text, Span span) { return {{std::move(text), span}, {}, {}, {}}; }

// A1 and A2 share a span and A1 comes first in the input, so it survives; B starts the input but
// sorts behind it.
TEST(NormalizeDefinitions, DropsUnnamedSortsAndKeepsTheFirstOfEqualSpans) {
  std::vector<Definition> defs = {def("B", {0, 5, 6}), def("", {0, 0, 1}), def("A1", {0, 1, 3}),
                                  def("A2", {0, 1, 3})};
  normalize_definitions(defs);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].referrer.text, "A1");
  EXPECT_EQ(defs[1].referrer.text, "B");
}

TEST(ResolveOverlaps, KeepsWhatReachesFurthestRight) {
  struct Case {
    std::vector<std::pair<size_t, size_t>> in;
    std::vector<std::pair<size_t, size_t>> kept;
  };
  // In order: equal starts, partial overlap, nesting, an empty span at 0 (its end does not exceed
  // the initial furthest end of 0), a single entry and no entry.
  const std::vector<Case> cases = {
      {{{0, 2}, {0, 4}}, {{0, 4}}}, {{{0, 4}, {2, 6}}, {{0, 4}, {2, 6}}},
      {{{0, 4}, {1, 3}}, {{0, 4}}}, {{{0, 0}, {1, 2}}, {{1, 2}}},
      {{{3, 5}}, {{3, 5}}},         {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Occurrence> occ;
    for (auto [s, e] : c.in) occ.push_back({{0, s, e}, 0, Kind::Referrer});
    resolve_overlaps(occ);
    std::vector<std::pair<size_t, size_t>> kept;
    for (const auto& o : occ) kept.emplace_back(o.span.start, o.span.end);
    EXPECT_EQ(kept, c.kept);
  }
}

// Both entries at {2,4} tie in the stable sort, so the one pushed first, the definition site,
// survives and the use behind it adds nothing.
TEST(ResolveOverlaps, ADefinitionSiteHidesAUseAtTheSameSpan) {
  std::vector<Occurrence> occ = {{{0, 2, 4}, 0, Kind::DefinitionSite},
                                 {{0, 2, 4}, 0, Kind::Referrer},
                                 {{0, 6, 7}, 3, Kind::Undefined}};
  resolve_overlaps(occ);
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[0].kind, Kind::DefinitionSite);
  EXPECT_EQ(occ[1].kind, Kind::Undefined);
  EXPECT_EQ(occ[1].what, 3u);
  std::vector<Definition> defs = {def("甲", {0, 2, 4})};
  // The surviving Undefined entry has `what` 3 while defs holds one element, so distribution must
  // skip that kind before indexing.
  distribute_occurrences(occ, defs);
  EXPECT_TRUE(occ.empty());
  EXPECT_TRUE(defs[0].referrer_occurrence.empty());
}

}  // namespace
}  // namespace reference_resolver
