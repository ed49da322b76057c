// The shared thinning and ordering of definitions and occurrences.
#include "lint/reference_resolver/types.hpp"

#include <gtest/gtest.h>

namespace reference_resolver {
namespace {

using Kind = Occurrence::Kind;

Definition def(std::string text, Span span) { return {{std::move(text), span}, {}, {}, {}}; }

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
  const std::vector<Case> cases = {
      {{{0, 2}, {0, 4}}, {{0, 4}}}, {{{0, 4}, {2, 6}}, {{0, 4}, {2, 6}}},
      {{{0, 4}, {1, 3}}, {{0, 4}}}, {{{0, 0}, {1, 2}}, {{1, 2}}},
      {{{3, 5}}, {{3, 5}}},         {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Occurrence> occ;
    for (auto [s, e] : c.in) occ.push_back({Kind::Referrer, {0, s, e}, 0, {}});
    resolve_overlaps(occ);
    std::vector<std::pair<size_t, size_t>> kept;
    for (const auto& o : occ) kept.emplace_back(o.span.start, o.span.end);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(ResolveOverlaps, ADefinitionSiteHidesAUseAtTheSameSpan) {
  std::vector<Occurrence> occ = {{Kind::DefinitionSite, {0, 2, 4}, 0, {}},
                                 {Kind::Referrer, {0, 2, 4}, 0, {}},
                                 {Kind::Undefined, {0, 6, 7}, 0, "甲"}};
  resolve_overlaps(occ);
  std::vector<Definition> defs = {def("甲", {0, 2, 4})};
  std::vector<UndefinedReferrer> undefined;
  distribute_occurrences(occ, defs, undefined);
  EXPECT_TRUE(occ.empty());
  EXPECT_TRUE(defs[0].referrer_occurrence.empty());
  EXPECT_EQ(undefined, (std::vector<UndefinedReferrer>{{"甲", {0, 6, 7}}}));
}

}  // namespace
}  // namespace reference_resolver
