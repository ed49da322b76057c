/*
 * Checks the target and popover range of references on small hand-worked documents, then on random
 * ones. The hand-worked cases mostly compare rendered strings, so an expectation reads as id,
 * target index and half-open range. The random test runs the indexed resolver against a second
 * implementation that uses plain loops and a sort, and demands equal results. A change of the
 * resolution rules therefore has to be made in both places.
 */
#include "legal/numbering_matcher/resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "legal/numbering_matcher/renumber.hpp"

namespace numbering_matcher {
namespace {

// The text and the number are given separately and nothing ties them together: the resolver takes
// the kind and the repeated-heading check from the text, and the matching from the number.
NumberingBranch level(std::string text, int32_t num, std::optional<int32_t> branch = std::nullopt) {
  NumberingBranch b{{std::move(text), num}, std::nullopt, false};
  if (branch) b.branch = NumberingElement{"の" + std::to_string(*branch), *branch};
  return b;
}

// A Japanese numbering: article, optional article branch, paragraph and item.
Numbering ja(int32_t jou, std::optional<int32_t> branch = std::nullopt,
             std::optional<int32_t> kou = std::nullopt, std::optional<int32_t> gou = std::nullopt) {
  Numbering n;
  n.jou = level("第" + std::to_string(jou) + "条", jou, branch);
  if (kou) n.kou = level("第" + std::to_string(*kou) + "項", *kou);
  if (gou) n.gou = level("第" + std::to_string(*gou) + "号", *gou);
  return n;
}

std::string describe(const ResolvedReference& r) {
  if (!r.target_index) return r.id + " unresolved";
  return r.id + " " + std::to_string(*r.target_index) + " [" +
         std::to_string(*r.popover_start_index) + "," + std::to_string(*r.popover_end_index) + ")";
}

std::vector<std::string> resolve(const std::vector<ResolverParagraph>& paragraphs,
                                 const std::vector<ReferenceAnchor>& anchors) {
  std::vector<std::string> out;
  for (const ResolvedReference& r : resolve_references(paragraphs, anchors)) {
    out.push_back(describe(r));
  }
  return out;
}

TEST(ResolverTest, NearestHeadingAndPopover) {
  // The two 第3条 headings have the same text, so h3b counts as a repeat of h3 and is not a
  // candidate of its own.
  const std::vector<ResolverParagraph> paragraphs = {
      {"h3", 10, 0, ja(3)},
      {"h3.1", 20, 0, ja(3, std::nullopt, 1)},
      {"h3.2", 30, 0, ja(3, std::nullopt, 2)},
      {"none", 35, 0, std::nullopt},
      {"h3-2", 40, 0, ja(3, 2)},
      {"h4", 50, 0, ja(4)},
      {"en", 60, 0, Numbering{level("4.", 4), std::nullopt, std::nullopt}},
      {"h3b", 500, 0, ja(3)},
  };
  // item asks for 第3条第1項第2号, which no paragraph has; h3.2 stands in because its paragraph number 2
  // equals the item number. item-branch names item 2 without a paragraph, so 第3条の2 stands in.
  // explicit-branch gives up the named h3-2 since the reference is bare; explicit keeps h3.1, as
  // only the article is compared.
  const std::vector<ReferenceAnchor> anchors = {
      {"bare", 450, ja(3), std::nullopt},
      {"early", 5, ja(3), std::nullopt},
      {"kou", 0, ja(3, std::nullopt, 2), std::nullopt},
      {"branch", 0, ja(3, 2), std::nullopt},
      {"item", 0, ja(3, std::nullopt, 1, 2), std::nullopt},
      {"item-branch", 0, ja(3, std::nullopt, std::nullopt, 2), std::nullopt},
      {"no-jou", 0, Numbering{std::nullopt, level("第2項", 2), std::nullopt}, "h3"},
      {"explicit-branch", 0, ja(3), "h3-2"},
      {"explicit", 0, ja(3, std::nullopt, 2), "h3.1"},
      {"missing", 0, ja(9), std::nullopt},
      {"section", 0, Numbering{level("Section 4", 4), std::nullopt, std::nullopt}, std::nullopt},
      {"article", 0, Numbering{level("Article 4", 4), std::nullopt, std::nullopt}, std::nullopt},
      {"last", 0, ja(4), "h4"},
  };
  // Ranges starting at h3 stop at h4, index 5. The range of 第4条 runs over the 4. at index 6 and
  // stops at h3b; that of 4. runs over h3b, a heading of another kind, to the end.
  EXPECT_EQ(
      resolve(paragraphs, anchors),
      (std::vector<std::string>{"bare 0 [0,5)", "early 0 [0,5)", "kou 2 [0,5)", "branch 4 [0,5)",
                                "item 2 [0,5)", "item-branch 4 [0,5)", "no-jou unresolved",
                                "explicit-branch 0 [0,5)", "explicit 1 [0,5)", "missing unresolved",
                                "section 6 [6,8)", "article 6 [6,8)", "last 5 [5,7)"}));
}

// The deepest level named is the target; a shallower paragraph stands in only when the document
// has no paragraph of that level.
TEST(ResolverTest, DeepestLevelNamedIsTheTarget) {
  // s7 lies inside 第13条 but is of another kind, so it stays within the popover and the range
  // reaches the end of the document.
  std::vector<ResolverParagraph> paragraphs = {
      {"h13", 0, 0, ja(13)},
      {"p1", 10, 0, ja(13, std::nullopt, 1)},
      {"i1", 20, 0, ja(13, std::nullopt, 1, 1)},
      {"s7", 30, 0, Numbering{level("7.", 7), std::nullopt, std::nullopt}},
  };
  const std::vector<ReferenceAnchor> anchors = {
      {"item", 0, ja(13, std::nullopt, 1, 1), std::nullopt},
      {"explicit-item", 0, ja(13, std::nullopt, 1, 1), "p1"},
      {"sign", 0, Numbering{level("§ 7", 7), std::nullopt, std::nullopt}, std::nullopt},
      {"signs", 0, Numbering{level("§§ 7", 7), std::nullopt, std::nullopt}, std::nullopt},
  };
  EXPECT_EQ(resolve(paragraphs, anchors),
            (std::vector<std::string>{"item 2 [0,4)", "explicit-item 1 [0,4)", "sign 3 [3,4)",
                                      "signs 3 [3,4)"}));
  // Without i1, the paragraph 第13条第1項 stands in for item 1: the paragraph asked for is 1 and its
  // own number equals the item's.
  paragraphs.erase(paragraphs.begin() + 2);
  EXPECT_EQ(resolve(paragraphs, {anchors[0]}), (std::vector<std::string>{"item 1 [0,3)"}));
}

TEST(ResolverTest, RepeatedHeadingCountsOnce) {
  const std::vector<ResolverParagraph> paragraphs = {
      {"a", 0, 0, ja(2)}, {"b", 10, 0, ja(3)}, {"c", 20, 0, ja(3)}, {"d", 30, 0, ja(3)}};
  // The anchor at 25 is closest to c at 20, but c and d repeat the text of b, so b is the only
  // candidate and the range starts there.
  EXPECT_EQ(resolve(paragraphs, {{"x", 25, ja(3), std::nullopt}}),
            (std::vector<std::string>{"x 1 [1,4)"}));
  EXPECT_TRUE(resolve_references(paragraphs, {}).empty());
  // Two different English kinds do not match, even with the same number; only a bare list number
  // goes with both.
  const std::vector<ResolverParagraph> articles = {
      {"a", 0, 0, Numbering{level("Article 4", 4), std::nullopt, std::nullopt}}};
  const Numbering section{level("Section 4", 4), std::nullopt, std::nullopt};
  EXPECT_EQ(resolve(articles, {{"x", 0, section, std::nullopt}}),
            (std::vector<std::string>{"x unresolved"}));
}

// Among paragraphs of the same article the one starting nearest at or before the anchor wins,
// else the nearest after it; equally near ones go by paragraph order. The texts alternate so that
// no candidate repeats the heading of the one before it.
TEST(ResolverTest, NearestCandidateOrder) {
  // Builds one paragraph per start, named by position, and returns the index chosen for an anchor
  // at 100. It needs at least one start, since an unresolved result has no index to read.
  const auto target_of = [](std::vector<int32_t> starts) {
    std::vector<ResolverParagraph> paragraphs;
    for (size_t i = 0; i < starts.size(); ++i) {
      Numbering n = ja(3);
      if (i % 2) n.jou->number.text = "第三条";
      paragraphs.push_back({"p" + std::to_string(i), starts[i], 0, n});
    }
    return *resolve_references(paragraphs, {{"x", 100, ja(3), std::nullopt}})[0].target_index;
  };
  EXPECT_EQ(target_of({40, 90, 100, 130, 101}), 2u);
  // 90 wins over 101 although it is ten away and 101 only one.
  EXPECT_EQ(target_of({40, 90, 130, 101}), 1u);
  EXPECT_EQ(target_of({130, 101}), 1u);
  EXPECT_EQ(target_of({105, 90}), 1u);
  EXPECT_EQ(target_of({90, 90}), 0u);
}

// The resolution rules written out literally: linear searches and a stable sort per anchor.
class LiteralResolver {
 public:
  explicit LiteralResolver(const std::vector<ResolverParagraph>& p) : p_(p) {}

  ResolvedReference resolve(const ReferenceAnchor& a) const {
    ResolvedReference r{a.id, {}, {}, {}, {}};
    const Numbering& n = a.numbering;
    if (!n.jou) return r;
    std::optional<size_t> t;
    if (a.target_paragraph_id) {
      for (size_t i = 0; i < p_.size(); ++i) {
        if (p_[i].id != *a.target_paragraph_id) continue;
        if (has_article(i) && !(bare(n) && jou(i).branch) && same_article(*n.jou, jou(i))) t = i;
        // Stops at the first paragraph with the id even if it was refused, as the index keeps only
        // the first of repeated ids.
        break;
      }
    }
    if (!t) {
      std::optional<size_t> c;
      if (!n.jou->branch) c = find_unbranched(*n.jou, a.paragraph_start);
      if (!c) c = find_by_article(*n.jou, a.paragraph_start);
      if (!c) return r;
      // Every level matched first; a paragraph standing in for the item only after that.
      for (const bool exact : {true, false}) {
        // The !t condition also keeps the second pass from running once the exact pass has found a
        // paragraph.
        for (size_t i = *c; i < p_.size() && !t; ++i) {
          if (p_[i].numbering && p_[i].numbering->jou && full(n, *p_[i].numbering, exact)) t = i;
        }
      }
      if (!t) return r;
    }
    size_t start = *t;
    // A copy, because the branch may be dropped below; the indexed resolver switches to its
    // unbranched key instead.
    NumberingBranch key = *n.jou;
    if (!bare(n)) {
      if (!n.jou->branch) {
        start = find_by_article(*n.jou, p_[*t].start).value_or(*t);
      } else {
        key.branch.reset();
        start = find_unbranched(key, p_[*t].start).value_or(*t);
      }
    }
    size_t end = p_.size();
    for (size_t i = start + 1; i < p_.size(); ++i) {
      if (has_article(i) && boundary(key, jou(i))) {
        end = i;
        break;
      }
    }
    return {a.id, p_[*t].id, *t, start, end};
  }

 private:
  bool has_article(size_t i) const { return p_[i].numbering && p_[i].numbering->jou; }
  const NumberingBranch& jou(size_t i) const { return *p_[i].numbering->jou; }
  static bool bare(const Numbering& n) { return !n.jou->branch && !n.kou && !n.gou; }
  static bool kinds(const std::string& a, const std::string& b) {
    const std::string x = numbering_kind_key(a), y = numbering_kind_key(b);
    return x == y ||
           (x.starts_with("en:") && y.starts_with("en:") && (x == "en:list" || y == "en:list"));
  }
  static bool same_article(const NumberingBranch& a, const NumberingBranch& b) {
    if (a.number.num != b.number.num) return false;
    if (a.branch && (!b.branch || b.branch->num != a.branch->num)) return false;
    return kinds(a.number.text, b.number.text);
  }
  static bool boundary(const NumberingBranch& key, const NumberingBranch& b) {
    return kinds(key.number.text, b.number.text) &&
           (key.number.num != b.number.num ||
            (key.branch && (!b.branch || b.branch->num != key.branch->num)));
  }
  static bool same_branch(const std::optional<NumberingElement>& w,
                          const std::optional<NumberingElement>& h) {
    return !w || (h && h->num == w->num);
  }
  static bool level_ok(const std::optional<NumberingBranch>& w,
                       const std::optional<NumberingBranch>& h) {
    return !w || (h && h->number.num == w->number.num && same_branch(w->branch, h->branch));
  }
  // The article number is compared here because the scan passes paragraphs of every number, not
  // one number's list.
  static bool full(const Numbering& n, const Numbering& m, bool exact) {
    if (n.jou->number.num != m.jou->number.num) return false;
    const bool jb = same_branch(n.jou->branch, m.jou->branch);
    if (exact) return jb && level_ok(n.kou, m.kou) && level_ok(n.gou, m.gou);
    if (jb && n.kou && n.kou->number.num == 1 && n.gou && m.kou && !m.gou &&
        n.gou->number.num == m.kou->number.num && same_branch(n.gou->branch, m.kou->branch)) {
      return true;
    }
    return n.gou && m.jou->branch && m.jou->branch->num == n.gou->number.num;
  }
  // Takes the candidates by value since it reorders them. They must arrive in paragraph order: the
  // stable sort then leaves equally near ones in that order, as the strict comparison in the
  // indexed search does.
  std::optional<size_t> nearest(std::vector<size_t> c, int32_t pos) const {
    std::stable_sort(c.begin(), c.end(), [&](size_t a, size_t b) {
      const bool ab = p_[a].start <= pos, bb = p_[b].start <= pos;
      if (ab != bb) return ab;
      return std::abs(int64_t{p_[a].start} - pos) < std::abs(int64_t{p_[b].start} - pos);
    });
    if (c.empty()) return std::nullopt;
    return c.front();
  }
  std::optional<size_t> find_by_article(const NumberingBranch& key, int32_t pos) const {
    std::vector<size_t> c;
    for (size_t i = 0; i < p_.size(); ++i) {
      if (!has_article(i) || !same_article(key, jou(i))) continue;
      if (!c.empty() && jou(i).number.text == jou(c.back()).number.text) {
        const auto& last = jou(c.back()).branch;
        if (!last || (jou(i).branch && jou(i).branch->text == last->text)) continue;
      }
      c.push_back(i);
    }
    return nearest(c, pos);
  }
  std::optional<size_t> find_unbranched(NumberingBranch key, int32_t pos) const {
    key.branch.reset();
    std::vector<size_t> c;
    for (size_t i = 0; i < p_.size(); ++i) {
      if (!has_article(i) || jou(i).branch || !same_article(key, jou(i))) continue;
      if (!c.empty() && jou(i).number.text == jou(c.back()).number.text) continue;
      c.push_back(i);
    }
    return nearest(c, pos);
  }

  const std::vector<ResolverParagraph>& p_;
};

TEST(ResolverTest, IndexedSearchAgreesWithTheLiteralRules) {
  // A fixed seed gives the same documents on each run, so a failure can be repeated from the
  // printed round and anchor number.
  std::mt19937 random(11);
  const auto pick = [&](int n) { return static_cast<int32_t>(random() % n); };
  const auto numbering = [&]() -> std::optional<Numbering> {
    if (pick(8) == 0) return std::nullopt;
    Numbering n;
    const int32_t article = 1 + pick(6);
    // The second spelling differs from the first by a trailing space alone, so it does not count
    // as a repeat of the same heading; the other two are of English kinds.
    const std::string texts[] = {
        "第" + std::to_string(article) + "条", "第" + std::to_string(article) + "条 ",
        "Section " + std::to_string(article), std::to_string(article) + "."};
    n.jou = level(texts[pick(8) == 0 ? 1 + pick(3) : 0], article);
    // The text and the number of the branch are drawn separately and may disagree, which tells the
    // repeat check, done on text, from the match, done on number.
    if (pick(4) == 0)
      n.jou->branch = NumberingElement{"の" + std::to_string(1 + pick(3)), 1 + pick(3)};
    if (pick(2) == 0) n.kou = level("項", 1 + pick(3));
    if (pick(3) == 0) n.gou = level("号", 1 + pick(3));
    if (pick(10) == 0) n.jou.reset();
    return n;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<ResolverParagraph> paragraphs;
    for (int i = 0, n = 1 + pick(40); i < n; ++i) {
      // Starts run from -50 to 349 in no order, and several may coincide, so neither side can lean
      // on sorted positions.
      paragraphs.push_back({"p" + std::to_string(i), pick(400) - 50, 0, numbering()});
    }
    std::vector<ReferenceAnchor> anchors;
    for (int i = 0; i < 30; ++i) {
      auto n = numbering();
      std::optional<std::string> target;
      // The id can be up to two past the last paragraph, so some explicit targets name nothing and
      // must fall back to the search.
      if (pick(3) == 0)
        target = "p" + std::to_string(pick(static_cast<int>(paragraphs.size()) + 2));
      anchors.push_back({"a" + std::to_string(i), pick(400) - 50, n.value_or(Numbering{}), target});
    }
    const LiteralResolver literal(paragraphs);
    const auto got = resolve_references(paragraphs, anchors);
    ASSERT_EQ(got.size(), anchors.size());
    for (size_t i = 0; i < anchors.size(); ++i) {
      // Compared as strings first for a readable message; the records are then compared as a
      // whole, which adds the target paragraph id.
      ASSERT_EQ(describe(got[i]), describe(literal.resolve(anchors[i]))) << round << " " << i;
      ASSERT_EQ(got[i], literal.resolve(anchors[i]));
    }
  }
}

}  // namespace
}  // namespace numbering_matcher
