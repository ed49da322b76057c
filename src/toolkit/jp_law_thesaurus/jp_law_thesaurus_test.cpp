/*
 * Checks the thesaurus enricher on a small inline thesaurus and on the one linked into the
 * program. The inline rows make captions, limits and parse errors exact, while the linked data is
 * compared with tab-separated tables and a few complete rows. Both enrichers are built once in
 * function-local statics and shared by the tests, which works because enriching is const. One list
 * of worked examples runs against both, so the inline rows for its terms must select the same
 * values as the linked ones.
 */
#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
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

// Parsed on first use and kept for the whole run. Callers get a reference because the enricher
// cannot be copied.
const ThesaurusEnricher& small() {
  static const ThesaurusEnricher t = [] {
    auto r = ThesaurusEnricher::from_json(kSmall);
    EXPECT_TRUE(r) << r.error();
    return std::move(r).value();
  }();
  return t;
}

// Drops the flag returned by enrich, for tests that care only about the text.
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

// Checks the returned flag as well as the text, so a case fails if enrich reports a change it did
// not make, or makes one without reporting it. The empty `after` is free to mean "unchanged" since
// an enriched text always holds at least its caption.
void check_cases(const ThesaurusEnricher& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Chunk chunk;
    chunk.text = c.before;
    const bool changed = t.enrich(chunk);
    EXPECT_EQ(changed, !c.after.empty()) << c.before;
    EXPECT_EQ(chunk.text, c.after.empty() ? c.before : c.after) << c.before;
  }
}

// Every term here is literal_only, so no scenario phrase shows up. In the first case 目的 is found
// in the caption and 住居手当 in the body; both lie within the head, and their four synonyms are
// merged in byte order.
const std::vector<Case> kWorkedExamples = {
    {"(目的)\n第1条 この規程は、従業員の住居手当について定める。",
     "(目的 ｜ シナリオ: 住宅手当, 家賃補助, 趣旨, 適用範囲)\n第1条 "
     "この規程は、従業員の住居手当について定める。"},
    {"ふるさと納税の申告", "(ワンストップ特例, 寄附金税額控除)\nふるさと納税の申告"},
};

TEST(ThesaurusEnrich, CaptionAndPrefixForms) {
  check_cases(small(), kWorkedExamples);
  // Places a term around the limit of 200 characters. After 199 letters, 賃 is character 200 and 料
  // falls outside, so nothing matches; after 198 letters the term just fits.
  const std::string a199(199, 'a');
  // With 更新料, 敷金, 礼金 and 賃料 all present, 更新料 is kept for its three characters, and the
  // two-character terms compete in byte order, so 賃料 loses and its 家賃 is missing. In the case with
  // a long caption the closing bracket lies beyond the head and is still used. The full-width
  // brackets open no caption, so that text gets a new first line.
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
  // The text contains 国民健康保険料, 国民健康保険, 健康保険 and 保険料. The last is the shortest and is cut, so its
  // 掛金 must not appear.
  EXPECT_EQ(enriched(small(), "国民健康保険料の納付"),
            "(健保, 国保, 国保料)\n国民健康保険料の納付");
}

TEST(ThesaurusEnrich, FindsWhatAPlainSubstringSearchFinds) {
  // A term after a lead byte without its continuation, and the empty term, which every head
  // contains.
  auto t = ThesaurusEnricher::from_json(
      R"({"entries":{"AB":{"category":"c","synonyms":["ab"]},"":{"category":"c","synonyms":["空"]}}})");
  ASSERT_TRUE(t) << t.error();
  // E3 announces three bytes; a search that stepped by characters would swallow A and B and miss
  // the term. The literal is split because A and B are hex digits and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(enriched(*t,
                     "\xE3"
                     "AB"),
            "(ab, 空)\n\xE3"
            "AB");
  // No named term occurs here, so the values come from the empty term alone.
  EXPECT_EQ(enriched(*t, "x"), "(空)\nx");
}

// Enriching leaves no mark that a text was done, so a second pass adds the values again before the
// same closing bracket. Callers must run it once per chunk.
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
  // Fields other than the text are set so that the comparison below would notice a change to them
  // too.
  chunks[1].ord = 7;
  chunks[1].heading_path = {"第一章"};
  chunks[2].text = "敷金";
  const Chunk untouched = chunks[1];
  // enrich_all comes from the base class and calls the overridden enrich for the chunks; its
  // result is the number changed, here the first and the last.
  const core::CaptionEnricher& e = small();
  EXPECT_EQ(e.enrich_all(chunks), 2u);
  EXPECT_EQ(chunks[1], untouched);
  EXPECT_EQ(chunks[2].text, "(保証金, 退去時の返金)\n敷金");
  // Chunks with empty text match nothing and are not counted.
  std::vector<Chunk> none(2);
  EXPECT_EQ(e.enrich_all(none), 0u);
}

TEST(ThesaurusParse, ReadsEntriesAndDropsComments) {
  const ThesaurusEnricher& t = small();
  EXPECT_EQ(t.name(), "small");
  // Fourteen rows less the one whose value is a string.
  EXPECT_EQ(t.entries().size(), 13u);
  EXPECT_FALSE(t.entries().contains("____comment_v2_規程"));
  const ThesaurusEntry& e = t.entries().at("賃料");
  EXPECT_EQ(e.category, "賃貸借");
  // This row has no enrich_mode, so the default applies.
  EXPECT_EQ(e.enrich_mode, EnrichMode::kBoth);
  EXPECT_EQ(t.entries().at("場面").enrich_mode, EnrichMode::kScenarioOnly);

  // Repeated terms: the second "a" replaces the first, and its unknown member "other" is skipped;
  // the string given for "b" removes the entry read before it.
  auto later = ThesaurusEnricher::from_json(
      R"({"entries":{"a":{"category":"x"},"a":{"category":"y","other":[1,{}]},"b":{"category":"z"},"b":"note"}})");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->entries().at("a").category, "y");
  EXPECT_FALSE(later->entries().contains("b"));
  EXPECT_EQ(later->name(), "");
}

TEST(ThesaurusParse, BadTextsFailWithThePosition) {
  const std::string untagged = "data did not match any variant of untagged enum ThesaurusValue";
  // Lines and columns count from 1. A well-formed value that is no entry is reported at its end:
  // {"synonyms":[]} closes at column 31. A syntax fault inside an entry is reported where it
  // occurs, as with the trailing comma, found at the brace in column 33. The last case breaks off
  // after four characters of its second line.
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

// Rows of a table beside the data, comment lines skipped.
std::vector<std::vector<std::string>> table(const std::string& name) {
  std::ifstream in(std::string(JP_LAW_THESAURUS_TABLES_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    // A trailing empty cell is not produced, so such a row comes out one cell short, and the size
    // check on term rows catches it.
    for (std::string c; std::getline(s, c, '\t');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// Parses the large linked text once for all tests below.
const ThesaurusEnricher& builtin() {
  static const ThesaurusEnricher t = ThesaurusEnricher::builtin();
  return t;
}

TEST(BuiltinThesaurus, HoldsTheTermsOfTheTable) {
  const ThesaurusEnricher& t = builtin();
  EXPECT_EQ(t.name(), "jp-law-thesaurus-v8");
  EXPECT_EQ(t.entries().size(), 649u);
  std::map<std::string, size_t> per_category;
  size_t both = 0;
  for (const auto& row : table("terms.tsv")) {
    ASSERT_EQ(row.size(), 3u);
    auto it = t.entries().find(row[0]);
    // Stops the test here, as the lines below dereference the iterator.
    ASSERT_NE(it, t.entries().end()) << row[0];
    EXPECT_EQ(it->second.category, row[1]) << row[0];
    // Any mode in the table other than "both" is expected to be literal-only; a scenario_only row
    // would need a third case.
    EXPECT_EQ(it->second.enrich_mode,
              row[2] == "both" ? EnrichMode::kBoth : EnrichMode::kLiteralOnly)
        << row[0];
    ++per_category[row[1]];
  }
  for (const auto& [term, e] : t.entries()) {
    if (e.enrich_mode == EnrichMode::kBoth) ++both;
  }
  // Counted over the loaded entries, whereas the category counts come from the table rows.
  EXPECT_EQ(both, 354u);
  // Must precede the lookups below, because operator[] adds a category that is absent and would
  // change the size.
  EXPECT_EQ(per_category.size(), 117u);
  EXPECT_EQ(per_category["税法-地方税"], 30u);
  EXPECT_EQ(per_category["職務発明"], 1u);
  // The comment keys must be gone from the parsed map, though the raw text still contains them.
  const auto comments = table("comments.tsv");
  EXPECT_EQ(comments.size(), 35u);
  for (const auto& row : comments) EXPECT_FALSE(t.entries().contains(row[0])) << row[0];
  // The linked text holds the comment rows themselves.
  EXPECT_NE(ThesaurusEnricher::builtin_text().find(
                "\"____comment_v5_刑訴\": \"----- v5 expansion: 刑事訴訟 -----\""),
            std::string_view::npos);
}

TEST(BuiltinThesaurus, KeepsTheCompleteRows) {
  using V = std::vector<std::string>;
  const EnrichMode both = EnrichMode::kBoth, literal = EnrichMode::kLiteralOnly;
  const std::vector<std::pair<std::string, ThesaurusEntry>> rows = {
      {"目的", {"規程一般", V{"趣旨", "適用範囲"}, V{"この規程は何のために定められたか"}, literal}},
      {"住居手当", {"規程一般", V{"住宅手当", "家賃補助"}, V{"賃貸住宅への住居手当"}, literal}},
      {"ふるさと納税",
       {"税法-地方税", V{"寄附金税額控除", "ワンストップ特例"},
        V{"ふるさと納税で寄附金税額控除を受けるための申告は"}, literal}},
      {"不動産",
       {"民法-物権", V{"土地", "建物", "家屋", "宅地", "定着物"},
        V{"土地に建っている家", "家の売買", "アパートの賃貸", "土地建物の登記"}, both}},
      {"動産",
       {"民法-物権", V{"有体物", "物品", "家具", "車両", "宝石"},
        V{"車の売買", "家具の引渡し", "宝石の購入"}, both}},
      {"賃料", {"賃貸借", V{"家賃", "月額賃料"}, V{"毎月の家賃支払い", "家賃の値上げ"}, both}},
      {"アスベスト",
       {"重要事項説明", V{"石綿", "石綿使用", "建材のアスベスト"},
        V{"古い建物のアスベスト使用調査"}, both}},
      {"BIS規制", {"銀行法", V{"自己資本比率規制", "バーゼル規制"}, V{}, literal}},
      {"アレルゲン表示",
       {"食品表示法",
        V{"特定原材料", "卵", "乳", "小麦", "そば", "落花生", "えび", "かに", "くるみ"}, V{},
        literal}},
      {"虚偽表示",
       {"民法-法律行為", V{"通謀虚偽表示", "仮装売買", "仮装契約", "偽装契約", "通謀", "仮装行為"},
        V{"税逃れのために売買契約書だけ作る", "知人と相談して偽装契約を結ぶ",
          "強制執行を逃れるため通謀して名義変更", "偽装離婚で財産を隠す",
          "債務逃れのため形だけの不動産売買"},
        both}},
  };
  // Compares whole entries, so the order of synonyms and scenarios counts as well. A term that is
  // absent makes at() throw, which fails the test.
  for (const auto& [term, entry] : rows) EXPECT_EQ(builtin().entries().at(term), entry) << term;
}

TEST(BuiltinThesaurus, EnrichesAsTheWorkedExamples) {
  check_cases(builtin(), kWorkedExamples);
  // Four nested candidates; 保険料, the shortest, is dropped.
  std::vector<std::string_view> values;
  // The expected caption is built from the loaded entries, so this test checks the choice of terms
  // and the joining, not the exact synonyms.
  for (const char* term : {"国民健康保険料", "国民健康保険", "健康保険"}) {
    const ThesaurusEntry& e = builtin().entries().at(term);
    values.insert(values.end(), e.synonyms.begin(), e.synonyms.end());
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string joined;
  // The two += group from the right: separator and value are joined in a temporary, which is then
  // appended. The first value gets no separator.
  for (std::string_view v : values) joined += std::string(joined.empty() ? "" : ", ") += v;
  EXPECT_EQ(enriched(builtin(), "国民健康保険料の納付"), "(" + joined + ")\n国民健康保険料の納付");
  // Guards the check above: had a synonym of the dropped term also come from a kept one, its
  // absence would prove nothing.
  for (const std::string& s : builtin().entries().at("保険料").synonyms) {
    EXPECT_EQ(joined.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace toolkit::jp_law_thesaurus
