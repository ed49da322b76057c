#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolkit::jp_law_thesaurus {
namespace {

using core::Chunk;

// A few rows in the shape of the linked thesaurus.
constexpr std::string_view kSmall = R"({
  "name": "small",
  "comment": "test rows",
  "license": "none",
  "entries": {
    "ふるさと納税": {"category": "税法-地方税", "synonyms": ["寄附金税額控除", "ワンストップ特例"],
      "scenarios": ["ふるさと納税で寄附金税額控除を受けるための申告は"], "enrich_mode": "literal_only"},
    "住居手当": {"category": "規程一般", "synonyms": ["住宅手当", "家賃補助"],
      "scenarios": ["賃貸住宅への住居手当"], "enrich_mode": "literal_only"},
    "保険料": {"category": "保険業法", "synonyms": ["掛金"], "enrich_mode": "literal_only"},
    "健康保険": {"category": "健康保険法", "synonyms": ["健保"], "enrich_mode": "literal_only"},
    "国民健康保険": {"category": "国民健康保険法", "synonyms": ["国保"], "enrich_mode": "literal_only"},
    "国民健康保険料": {"category": "税法-地方税", "synonyms": ["国保料"], "enrich_mode": "literal_only"},
    "____comment_v2_規程": "----- v2 expansion: 規程 -----",
    "敷金": {"category": "賃貸借", "synonyms": ["保証金"], "scenarios": ["退去時の返金"]},
    "更新料": {"category": "賃貸借", "synonyms": ["契約更新料"], "scenarios": ["更新のお金"]},
    "礼金": {"category": "賃貸借", "synonyms": ["権利金"], "scenarios": ["退去時の返金"]},
    "目的": {"category": "規程一般", "synonyms": ["趣旨", "適用範囲"],
      "scenarios": ["この規程は何のために定められたか"], "enrich_mode": "literal_only"},
    "賃料": {"category": "賃貸借", "synonyms": ["家賃"], "scenarios": ["毎月の家賃支払い"]},
    "空値": {"category": "テスト", "synonyms": [], "scenarios": []},
    "場面": {"category": "テスト", "synonyms": ["使わない"], "scenarios": ["場面だけ"],
      "enrich_mode": "scenario_only"}
  }
})";

const ThesaurusEnricher& small() {
  static const ThesaurusEnricher t = [] {
    auto r = ThesaurusEnricher::from_json(kSmall);
    EXPECT_TRUE(r) << r.error();
    return std::move(r).value();
  }();
  return t;
}

std::string enriched(const ThesaurusEnricher& t, std::string text) {
  Chunk c;
  c.text = std::move(text);
  t.enrich(c);
  return c.text;
}

struct Case {
  std::string before;
  std::string after;  // empty: unchanged
};

void check_cases(const ThesaurusEnricher& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Chunk chunk;
    chunk.text = c.before;
    const bool changed = t.enrich(chunk);
    EXPECT_EQ(changed, !c.after.empty()) << c.before;
    EXPECT_EQ(chunk.text, c.after.empty() ? c.before : c.after) << c.before;
  }
}

const std::vector<Case> kWorkedExamples = {
    {"(目的)\n第1条 この規程は、従業員の住居手当について定める。",
     "(目的 ｜ シナリオ: 住宅手当, 家賃補助, 趣旨, 適用範囲)\n第1条 "
     "この規程は、従業員の住居手当について定める。"},
    {"ふるさと納税の申告", "(ワンストップ特例, 寄附金税額控除)\nふるさと納税の申告"},
};

TEST(ThesaurusEnrich, CaptionAndPrefixForms) {
  check_cases(small(), kWorkedExamples);
  const std::string a199(199, 'a');
  check_cases(
      small(),
      {
          {"", ""},
          {"ただの文章", ""},
          {"空値", ""},                          // the kept entry selects no values
          {"場面の話", "(場面だけ)\n場面の話"},  // scenarios only
          {"賃料と敷金", "(保証金, 家賃, 毎月の家賃支払い, 退去時の返金)\n賃料と敷金"},
          {"更新料 敷金 礼金 賃料",
           "(保証金, 契約更新料, 更新のお金, 権利金, 退去時の返金)\n更新料 敷金 礼金 賃料"},
          {"敷金と礼金", "(保証金, 権利金, 退去時の返金)\n敷金と礼金"},  // the shared value once
          {"()賃料", "( ｜ シナリオ: 家賃, 毎月の家賃支払い)賃料"},
          {"(賃料", "(家賃, 毎月の家賃支払い)\n(賃料"},
          {"（賃料）", "(家賃, 毎月の家賃支払い)\n（賃料）"},
          {"(賃料 " + a199 + ")", "(賃料 " + a199 + " ｜ シナリオ: 家賃, 毎月の家賃支払い)"},
          {a199 + "賃料", ""},  // crosses the 200th character
          {std::string(198, 'a') + "賃料",
           "(家賃, 毎月の家賃支払い)\n" + std::string(198, 'a') + "賃料"},
          {std::string(300, 'a') + "賃料", ""},  // only after the head
      });
}

TEST(ThesaurusEnrich, NestedTermsKeepTheLongestThree) {
  EXPECT_EQ(enriched(small(), "国民健康保険料の納付"),
            "(健保, 国保, 国保料)\n国民健康保険料の納付");
}

TEST(ThesaurusEnrich, EnrichingTwiceIsNotIdempotent) {
  std::string once = enriched(small(), "(住居手当)本文");
  EXPECT_EQ(once, "(住居手当 ｜ シナリオ: 住宅手当, 家賃補助)本文");
  // 家賃 of 家賃補助 is no term here, but 住居手当 still is.
  EXPECT_EQ(enriched(small(), once),
            "(住居手当 ｜ シナリオ: 住宅手当, 家賃補助 ｜ シナリオ: 住宅手当, 家賃補助)本文");
}

TEST(ThesaurusEnrich, EnrichAllCountsAndLeavesTheRest) {
  std::vector<Chunk> chunks(3);
  chunks[0].text = "賃料の改定";
  chunks[1].text = "関係のない文";
  chunks[1].ord = 7;
  chunks[1].heading_path = {"第一章"};
  chunks[2].text = "敷金";
  const Chunk untouched = chunks[1];
  const core::CaptionEnricher& e = small();
  EXPECT_EQ(e.enrich_all(chunks), 2u);
  EXPECT_EQ(chunks[1], untouched);
  EXPECT_EQ(chunks[2].text, "(保証金, 退去時の返金)\n敷金");
  std::vector<Chunk> none(2);
  EXPECT_EQ(e.enrich_all(none), 0u);
}

TEST(ThesaurusParse, ReadsEntriesAndDropsComments) {
  const ThesaurusEnricher& t = small();
  EXPECT_EQ(t.name(), "small");
  EXPECT_EQ(t.entries().size(), 13u);
  EXPECT_FALSE(t.entries().contains("____comment_v2_規程"));
  const ThesaurusEntry& e = t.entries().at("賃料");
  EXPECT_EQ(e.category, "賃貸借");
  EXPECT_EQ(e.enrich_mode, EnrichMode::kBoth);
  EXPECT_EQ(t.entries().at("場面").enrich_mode, EnrichMode::kScenarioOnly);

  auto later = ThesaurusEnricher::from_json(
      R"({"entries":{"a":{"category":"x"},"a":{"category":"y","other":[1,{}]},"b":{"category":"z"},"b":"note"}})");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->entries().at("a").category, "y");
  EXPECT_FALSE(later->entries().contains("b"));
  EXPECT_EQ(later->name(), "");
}

TEST(ThesaurusParse, BadTextsFailWithThePosition) {
  const std::string untagged = "data did not match any variant of untagged enum ThesaurusValue";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"n"})", "missing field `entries` at line 1 column 12"},
      {R"({"name":"n","name":"m","entries":{}})", "duplicate field `name` at line 1 column 18"},
      {R"({"entries":{},"entries":{}})", "duplicate field `entries` at line 1 column 23"},
      {R"({"entries":{"a":5}})", untagged + " at line 1 column 17"},
      {R"({"entries":{"a":{"synonyms":[]}}})", untagged + " at line 1 column 31"},
      {R"({"entries":{"a":{"category":"x","enrich_mode":"all"}}})",
       untagged + " at line 1 column 52"},
      {R"({"entries":{"a":{"category":"x","category":"y"}}})", untagged + " at line 1 column 47"},
      {R"({"entries":{"a":{"category":"x","synonyms":[1]}}})", untagged + " at line 1 column 47"},
      {R"({"entries":{"a":{"category":"x",}}})", "trailing comma at line 1 column 33"},
      {R"({"name":5,"entries":{}})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"entries":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"entries":{}} x)", "trailing characters at line 1 column 16"},
      {"{\"entries\":{\n\"a\":", "EOF while parsing a value at line 2 column 4"},
  };
  for (const auto& [text, message] : cases) {
    auto r = ThesaurusEnricher::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "parse thesaurus json: " + message) << text;
  }
}

}  // namespace
}  // namespace toolkit::jp_law_thesaurus
