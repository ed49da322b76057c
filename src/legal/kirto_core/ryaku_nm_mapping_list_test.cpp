#include "legal/kirto_core/ryaku_nm_mapping_list.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include "base/utf.hpp"
#include "legal/kirto_core/name_pass_fixture.hpp"

namespace kirto_core {
namespace {

const std::vector<RyakuNmDef> no_defs;

std::string article(int jou, int kou, const char* part_kind = "h") {
  return std::string("h:") + part_kind + "L20:::2:" + std::to_string(jou) + ".0.0.0-" +
         std::to_string(kou) + ".0-0.0.0-0-0-0-0";
}
std::string chapter(int syou) {
  return "h:hK20:::1:0.0.0-" + std::to_string(syou) + ".0.0-0.0.0-0.0-0.0";
}

// 0 第一章, 1 第一条1項, 2 第一条2項, 3 第二条, 4 第三条, 5 第二章, 6 第四条, 7 第五条, 8
// 附則第一条.
std::vector<ParagraphInfo> document() {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> keys = {
      {chapter(1), {}},   {article(1, 1), 0}, {article(1, 2), 0},
      {article(2, 1), 0}, {article(3, 1), 0}, {chapter(2), {}},
      {article(4, 1), 5}, {article(5, 1), 5}, {article(1, 1, "s"), 5}};
  std::vector<ParagraphInfo> out;
  for (const auto& [key, hss] : keys) {
    ParagraphInfo p;
    p.index = out.size();
    p.paragraph = TextParagraph{key, "本文", {}, 0};
    p.hss_index = hss;
    out.push_back(std::move(p));
  }
  return out;
}

// A scope of a wording, or of a range of two ("from~to").
Scope scope(const std::string& t) {
  Scope s;
  const size_t sep = t.find('~');
  if (sep == std::string::npos) {
    s.scope_text = t;
  } else {
    s.scope_text_from = t.substr(0, sep);
    s.scope_text_to = t.substr(sep + 1);
  }
  return s;
}

RyakuNmDef def(std::string name, uint64_t index, ScopeType type,
               std::vector<std::string> texts = {}) {
  RyakuNmDef d;
  d.ryaku_nm = std::move(name);
  d.index = index;
  d.scope_info.scope_type = type;
  for (auto& t : texts) d.scope_info.scope_list.push_back(scope(t));
  return d;
}

class MappingTest : public ::testing::Test {
 protected:
  Config config = testing::name_pass_config();
  std::vector<ParagraphInfo> records = document();
  ParagraphList paragraphs{records};
  std::vector<tamsu::BexoPosKey> free_keys;

  // The definition found for the text at the paragraph entered.
  static const RyakuNmDef* found(RyakuNmMappingList& list, std::string_view text) {
    size_t b = 0;
    return list.find_use(base::utf::next(text, b), text);
  }
  // The abbreviations in force at each paragraph, entered in order: those of the definitions
  // (in their order) that are found for their own abbreviation.
  std::vector<std::string> in_force(const std::vector<RyakuNmDef>& defs,
                                    const std::vector<uint64_t>& at) {
    RyakuNmMappingList list(config, defs, paragraphs, free_keys);
    std::vector<std::string> out;
    for (uint64_t a : at) {
      list.enter(a);
      std::string names;
      std::set<std::string> seen;
      for (const RyakuNmDef& d : defs) {
        if (!seen.insert(d.ryaku_nm).second) continue;
        const RyakuNmDef* f = found(list, d.ryaku_nm);
        if (f && f->ryaku_nm == d.ryaku_nm) names += (names.empty() ? "" : ",") + d.ryaku_nm;
      }
      out.push_back(names);
    }
    return out;
  }
};

TEST_F(MappingTest, ScopesComeIntoForce) {
  struct Case {
    std::string label;
    RyakuNmDef d;
    std::vector<uint64_t> at;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"from", def("甲", 4, ScopeType::From), {3, 4, 7, 3}, {"", "甲", "甲", "甲"}},
      {"supplementary never", def("甲", 8, ScopeType::All), {1, 8}, {"", ""}},
      {"supplementary never (from)", def("甲", 8, ScopeType::From), {8}, {""}},
      {"scope error never",
       [] {
         auto d = def("甲", 1, ScopeType::From);
         d.scope_info.error_message = "x";
         return d;
       }(),
       {1},
       {""}},
      {"この条", def("甲", 2, ScopeType::Single, {"この条"}), {1, 2, 3}, {"", "甲", ""}},
      {"次条", def("甲", 2, ScopeType::Single, {"次条"}), {2, 3, 4}, {"", "甲", ""}},
      {"この章", def("甲", 2, ScopeType::Single, {"この章"}), {2, 4, 6}, {"甲", "甲", ""}},
      {"range", def("甲", 1, ScopeType::Multiple, {"第一条~第二条"}), {1, 3, 4}, {"甲", "甲", ""}},
      {"up to", def("甲", 1, ScopeType::Multiple, {"~第三条"}), {1, 4, 6}, {"甲", "甲", ""}},
      {"list",
       def("甲", 1, ScopeType::Multiple, {"第二条", "第四条"}),
       {1, 3, 4, 6},
       {"", "甲", "", "甲"}},
      {"unresolved", def("甲", 1, ScopeType::Single, {"どこか"}), {1, 3}, {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(in_force({c.d}, c.at), c.want) << c.label;
}

TEST_F(MappingTest, ArticleRanges) {
  // A range covers the paragraphs between its bounds, each compared down to its own level, from
  // the first one covered at or after the definition on; the supplementary provisions' articles
  // count by their numbers.
  auto except = [](RyakuNmDef d, const std::string& text) {
    d.scope_info.scope_list[0].exclude_list.push_back(scope(text));
    return d;
  };
  struct Case {
    std::string label;
    std::vector<RyakuNmDef> defs;
    std::vector<uint64_t> at;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bound at a paragraph",
       {def("甲", 1, ScopeType::Multiple, {"第一条第二項~第二条"})},
       {1, 2, 3, 4},
       {"", "甲", "甲", ""}},
      {"covers nothing", {def("甲", 1, ScopeType::Multiple, {"第七条~第九条"})}, {1, 7}, {"", ""}},
      {"reversed", {def("甲", 1, ScopeType::Multiple, {"第三条~第一条"})}, {1, 4}, {"", ""}},
      {"relative bound",
       {def("甲", 1, ScopeType::Multiple, {"次条~第五条"})},
       {1, 3, 5, 7},
       {"", "甲", "", "甲"}},
      {"supplementary articles",
       {def("甲", 1, ScopeType::Multiple, {"第一条~第一条"})},
       {2, 6, 8},
       {"甲", "", "甲"}},
      {"defined after its range, entered back",
       {def("甲", 6, ScopeType::Multiple, {"第一条~第二条"})},
       {1, 3, 8, 3, 6},
       {"", "", "甲", "甲", ""}},
      {"overlapping",
       {def("甲", 1, ScopeType::Multiple, {"第一条~第三条"}),
        def("乙", 3, ScopeType::Multiple, {"第二条~第四条"})},
       {1, 3, 4, 6, 7},
       {"甲", "甲,乙", "甲,乙", "乙", ""}},
      {"nested, one abbreviation",
       {def("甲", 4, ScopeType::Multiple, {"第三条~第四条"}),
        def("甲", 1, ScopeType::Multiple, {"第一条~第五条"})},
       {1, 4, 7},
       {"甲", "甲", "甲"}},
      {"with a position",
       {def("甲", 1, ScopeType::Multiple, {"第四条", "第一条~第一条"})},
       {1, 3, 6},
       {"甲", "", "甲"}},
      {"except",
       {except(def("甲", 1, ScopeType::Multiple, {"第一条~第三条"}), "第二条")},
       {1, 3, 4},
       {"甲", "", "甲"}},
      {"except a range",
       {except(def("甲", 1, ScopeType::Multiple, {"第一条~第五条"}), "第二条~第三条")},
       {1, 2, 3, 4, 5, 6, 8},
       {"甲", "甲", "", "", "", "甲", "甲"}},
      {"except a position of several paragraphs",
       {except(def("甲", 1, ScopeType::Multiple, {"第一章~第二章"}), "第一条")},
       {1, 2, 3, 5, 7, 0},
       {"", "", "甲", "甲", "甲", "甲"}},
      {"except its own range",
       {except(def("甲", 1, ScopeType::Multiple, {"第一条~第五条"}), "第一条~第五条")},
       {1, 4, 5, 8},
       {"", "", "", ""}},
      // A heading between articles lies inside an article range's span, not in its scope; a
      // range of headings covers the headings and the articles under them.
      {"heading inside articles",
       {def("甲", 1, ScopeType::Multiple, {"第一条~第五条"})},
       {0, 1, 4, 5, 6, 5, 7, 0},
       {"", "甲", "甲", "", "甲", "", "甲", ""}},
      {"headings",
       {def("甲", 1, ScopeType::Multiple, {"第一章~第一章"}),
        def("乙", 1, ScopeType::Multiple, {"第二章~第二章"})},
       {0, 2, 4, 5, 7, 0},
       {"", "甲", "甲", "乙", "乙", "甲"}},
      {"headings and articles",
       {def("甲", 1, ScopeType::Multiple, {"第一条~第五条"}),
        def("甲", 1, ScopeType::Multiple, {"第二章~第二章"})},
       {1, 5, 6, 8},
       {"甲", "甲", "甲", "甲"}},
      {"one abbreviation, one range, many definitions",
       {def("甲", 1, ScopeType::Multiple, {"第一条~第五条"}),
        def("甲", 3, ScopeType::Multiple, {"第一条~第五条"}),
        def("乙", 4, ScopeType::Multiple, {"第一条~第五条"})},
       {1, 3, 4, 5, 7, 3},
       {"甲", "甲", "甲,乙", "", "甲,乙", "甲,乙"}},
  };
  for (const Case& c : cases) EXPECT_EQ(in_force(c.defs, c.at), c.want) << c.label;
  // Of one abbreviation the definition in force first wins where both cover the paragraph.
  const std::vector<RyakuNmDef> defs = {def("甲", 4, ScopeType::Multiple, {"第三条~第四条"}),
                                        def("甲", 1, ScopeType::Multiple, {"第一条~第五条"})};
  RyakuNmMappingList list(config, defs, paragraphs, free_keys);
  std::vector<const RyakuNmDef*> got;
  for (uint64_t p : {1, 4, 6, 7}) {
    list.enter(p);
    got.push_back(found(list, "甲"));
  }
  EXPECT_EQ(got, (std::vector<const RyakuNmDef*>{&defs[1], &defs[1], &defs[1], &defs[1]}));
}

TEST_F(MappingTest, WholeDocumentDefinitionsBesideScopedOnes) {
  // A whole-document definition is left out where a limited one of its law's title is in scope:
  // not at the heading between the articles the limited one covers, nor back at the first.
  std::vector<RyakuNmDef> defs = {def("丙", 1, ScopeType::Multiple, {"第一条~第五条"}),
                                  def("乙", 1, ScopeType::All), def("丁", 1, ScopeType::All)};
  defs[0].law = defs[1].law = std::pair<uint64_t, uint64_t>{0, 0};
  defs[0].jtt_cd = defs[1].jtt_cd = "01";
  EXPECT_EQ(in_force(defs, {1, 5, 6, 8, 0, 4}),
            (std::vector<std::string>{"丙,丁", "乙,丁", "丙,丁", "丙,丁", "乙,丁", "丙,丁"}));
  // Of the same abbreviation: the limited one where it is in scope, else the whole-document one.
  defs = {def("甲", 3, ScopeType::Multiple, {"第二条~第四条"}), def("甲", 1, ScopeType::All)};
  RyakuNmMappingList list(config, defs, paragraphs, free_keys);
  std::vector<const RyakuNmDef*> got;
  for (uint64_t p : {1, 3, 5, 6, 7, 3}) {
    list.enter(p);
    got.push_back(found(list, "甲"));
  }
  EXPECT_EQ(got, (std::vector<const RyakuNmDef*>{&defs[1], &defs[0], &defs[1], &defs[0], &defs[1],
                                                 &defs[0]}));
}

TEST_F(MappingTest, FarScopes) {
  // Scopes whose first paragraph lies far from the definition: 第一章, articles 1 to 99 at 1 to
  // 99, 第二章 at 100 and articles 100 to 119 after it.
  records.clear();
  auto add = [&](std::string key, std::optional<uint64_t> hss) {
    ParagraphInfo p;
    p.index = records.size();
    p.paragraph = TextParagraph{std::move(key), "本文", {}, 0};
    p.hss_index = hss;
    records.push_back(std::move(p));
  };
  add(chapter(1), {});
  for (int a = 1; a < 100; ++a) add(article(a, 1), 0);
  add(chapter(2), {});
  for (int a = 100; a < 120; ++a) add(article(a, 1), 100);
  const std::vector<RyakuNmDef> defs = {
      def("甲", 1, ScopeType::Single, {"第九十条"}),
      def("乙", 1, ScopeType::Multiple, {"第八十条~第八十一条"}),
      def("丙", 1, ScopeType::Multiple, {"第二章~第二章"}),
      def("丁", 2, ScopeType::Multiple, {"第二百条", "第百十条~第百十一条"}),
      def("戊", 95, ScopeType::Single, {"第九十条"})};
  EXPECT_EQ(
      in_force(defs, {1, 79, 80, 81, 90, 99, 100, 101, 111, 113, 90}),
      (std::vector<std::string>{"", "", "乙", "乙", "甲", "", "丙", "丙", "丙,丁", "丙", "甲"}));
}

TEST_F(MappingTest, OneAbbreviationOfSeveralScopes) {
  // 甲 for the first article; for the first to the second article, defined in the second; and
  // from the third on. Where both scoped ones cover a paragraph, the one in force first wins.
  const std::vector<RyakuNmDef> defs = {def("甲", 1, ScopeType::Single, {"この条"}),
                                        def("甲", 3, ScopeType::Multiple, {"第一条~第二条"}),
                                        def("甲", 4, ScopeType::From)};
  RyakuNmMappingList list(config, defs, paragraphs, free_keys);
  std::vector<const RyakuNmDef*> got;
  for (uint64_t p : {0, 1, 2, 3, 4, 6, 2, 1}) {
    list.enter(p);
    got.push_back(found(list, "甲の"));
  }
  EXPECT_EQ(got, (std::vector<const RyakuNmDef*>{nullptr, &defs[0], &defs[0], &defs[1], &defs[2],
                                                 &defs[2], &defs[0], &defs[0]}));
}

TEST_F(MappingTest, ResolvedPositions) {
  RyakuNmMappingList list(config, no_defs, paragraphs, free_keys);
  auto key = list.resolve_scope_text("この条", 2);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->to_poskey_string(), "h:hL20:::2:1.0.0.0-0.0-0.0.0-0-0-0-0");
  key = list.resolve_scope_text("この章", 3);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->to_poskey_string(), chapter(1));
  key = list.resolve_scope_text("次条", 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->to_poskey_string(), "h:hL20:::2:2.0.0.0-0.0-0.0.0-0-0-0-0");
  key = list.resolve_scope_text("第四条", 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->kind, "2");
  EXPECT_EQ(key->part_code, "___");
  EXPECT_FALSE(list.resolve_scope_text("", 1));

  Scope s;
  s.scope_text = "第四条各号";
  list.resolve_scope(s, 1);
  EXPECT_FALSE(s.pos.empty());
  EXPECT_EQ(s.jkg_level, JkgLevel::Jou);
  ASSERT_EQ(s.exclude_list.size(), 1u);
  EXPECT_EQ(s.exclude_list[0].pos, s.pos);
  EXPECT_EQ(s.exclude_list[0].jkg_level, JkgLevel::Gou);
  EXPECT_EQ(s.exclude_list[0].hss_level, HssLevel::None);
}

TEST_F(MappingTest, AllScopeAndOrder) {
  std::vector<RyakuNmDef> defs = {def("法", 1, ScopeType::All),  def("同法律", 1, ScopeType::All),
                                  def("法", 3, ScopeType::All),  def("乙", 1, ScopeType::From),
                                  def("甲", 1, ScopeType::From), def("同法", 2, ScopeType::From),
                                  def("甲", 2, ScopeType::From)};
  EXPECT_EQ(in_force(defs, {2}), std::vector<std::string>{"法,同法律,乙,甲,同法"});
  RyakuNmMappingList list(config, defs, paragraphs, free_keys);
  list.enter(1);
  EXPECT_EQ(found(list, "同法律第一条")->ryaku_nm, "同法律");
  EXPECT_EQ(found(list, "同法第一条"), nullptr) << "同法 is not in force yet";
  list.enter(2);
  // The longest abbreviation; of one abbreviation the first definition; the second 法 is dropped.
  EXPECT_EQ(found(list, "同法律")->ryaku_nm, "同法律");
  EXPECT_EQ(found(list, "同法第一条")->ryaku_nm, "同法");
  EXPECT_EQ(found(list, "甲"), &defs[4]);
  EXPECT_EQ(found(list, "法"), &defs[0]);
  EXPECT_EQ(found(list, "丙"), nullptr);
  // An all-scope definition of a title that an in-force definition already names is left out.
  defs = {def("甲", 1, ScopeType::From), def("乙", 1, ScopeType::All)};
  defs[0].law = defs[1].law = std::pair<uint64_t, uint64_t>{0, 0};
  defs[0].jtt_cd = defs[1].jtt_cd = "01";
  EXPECT_EQ(in_force(defs, {0, 2}), (std::vector<std::string>{"乙", "甲"}));
}

TEST_F(MappingTest, ManyDefinitionsCostTheirSpans) {
  // Many definitions, each of its own abbreviation and all in force at once over much of the
  // document: building the list and entering every paragraph in order takes about four times as
  // long for four times the articles (and definitions), well under sixteen. A chapter heading after
  // every ten articles (or one for all).
  using Scopes = std::function<std::vector<std::string>(int article, int articles)>;
  auto except = [](const std::string& range, const std::string& excluded) {
    return range + "(" + excluded + ")";
  };
  const struct {
    const char* kind;
    Scopes scopes;
    int per_chapter = 10;
  } cases[] = {
      {"one range of articles",
       [](int, int) { return std::vector<std::string>{"第一条~第九千条"}; }},
      {"one range of headings",
       [](int, int) { return std::vector<std::string>{"第一章~第九百章"}; }},
      {"nested ranges",
       [](int a, int n) {
         return std::vector<std::string>{"第" + std::to_string(a) + "条~第" +
                                         std::to_string(2 * n - a) + "条"};
       }},
      {"ranges from each on", [](int, int) { return std::vector<std::string>{"この条~第九千条"}; }},
      {"one position", [](int, int) { return std::vector<std::string>{"この章"}; }, 100000},
      {"exclusions",
       [&](int a, int) {
         return std::vector<std::string>{
             except("第一条~第九千条", "第" + std::to_string(a + 3) + "条")};
       }},
  };
  for (const auto& c : cases) {
    auto seconds = [&](int articles) {
      records.clear();
      std::vector<RyakuNmDef> defs;
      for (int a = 1; a <= articles; ++a) {
        if (a % c.per_chapter == 1) {
          ParagraphInfo h;
          h.index = records.size();
          h.paragraph = TextParagraph{chapter(1 + a / c.per_chapter), "本文", {}, 0};
          records.push_back(std::move(h));
        }
        ParagraphInfo p;
        p.index = records.size();
        p.paragraph = TextParagraph{article(a, 1), "本文", {}, 0};
        p.hss_index = p.index - static_cast<uint64_t>((a - 1) % c.per_chapter) - 1;
        records.push_back(std::move(p));
        std::vector<std::string> texts = c.scopes(a, articles);
        std::vector<std::string> excluded;
        for (std::string& t : texts) {
          if (const size_t open = t.find('('); open != std::string::npos) {
            excluded.push_back(t.substr(open + 1, t.size() - open - 2));
            t.resize(open);
          }
        }
        RyakuNmDef d =
            def("略" + std::to_string(a), records.size() - 1, ScopeType::Multiple, texts);
        for (const std::string& e : excluded) {
          d.scope_info.scope_list[0].exclude_list.push_back(scope(e));
        }
        defs.push_back(std::move(d));
      }
      const ParagraphList list_of(records);
      double best = 1e9;
      for (int run = 0; run < 3; ++run) {
        const std::clock_t start = std::clock();
        RyakuNmMappingList list(config, defs, list_of, free_keys);
        size_t seen = 0;
        for (uint64_t p = 0; p < records.size(); ++p) {
          list.enter(p);
          seen += found(list, "略1") != nullptr;
        }
        EXPECT_GT(seen, 0u) << c.kind;
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      }
      return best;
    };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own cost hides the ratio: the walk is only checked there.
    seconds(100);
#else
    const double once = seconds(200), four_times = seconds(800);
    EXPECT_LT(four_times, 6 * once + 0.02) << c.kind << ": " << once << " s, then " << four_times;
#endif
  }
}

}  // namespace
}  // namespace kirto_core
