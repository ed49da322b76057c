/*
 * Exercises the set-up with small configurations written as JSON text and packed the way the
 * start-up file is. The string helpers build jurisdictions, laws and titles, encoded_json wraps
 * them, and init decodes them again. The tests look at how law lists pair with jurisdictions, what
 * the tables contain, and the wording of decoding and validation errors. The last test works on
 * the title tree directly.
 */
#include "legal/kirto_multi/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "legal/kirto_multi/config_reader.hpp"
#include "legal/kirto_multi/testing/archive.hpp"

namespace kirto_multi {
namespace {

using namespace kirto_core;
using testing::encoded_json;

// A jurisdiction with the required members and `extra` members spliced in.
std::string jititai(std::string_view code, std::string_view extra = "",
                    std::string_view settings = "{}") {
  // Built to pass validation by itself, so a test that adds one bad member gets the error for that
  // member alone.
  std::string j = R"({"jtt_cd":")" + std::string(code) +
                  R"(","inyou_keisyou":{"setuzokugo":[{"setsuzokugo":"及び"}],)"
                  R"("douhou":[{"linked_text":"同法","format":["法"],"title":["法"]}]},)"
                  R"("hou_sbt_list":[{"sbt_string":"法律","sbt_code":"00100"}],"parser_setting":)" +
                  std::string(settings);
  // The extra text is spliced in raw, so it must be one or more complete name and value pairs
  // without a leading comma.
  if (!extra.empty()) j += "," + std::string(extra);
  return j + "}";
}

// Own code 13 is the default, so a list holding only jurisdiction 14 makes the own-jurisdiction
// check fail.
std::string config_json(const std::vector<std::string>& jititai_list, std::string_view own = "13") {
  std::string list;
  for (const auto& j : jititai_list) list += (list.empty() ? "" : ",") + j;
  return R"({"jtt_cd":")" + std::string(own) + R"(","jititai_list":[)" + list + "]}";
}

// Titles are raw JSON, joined by commas when a law has several. Only the first date can be varied;
// the others are 0.
std::string law(std::string_view code, std::string_view titles, uint64_t kof = 4150101) {
  return R"({"hou_cd":")" + std::string(code) + R"(","sti_kof_ymd":)" + std::to_string(kof) +
         R"(,"sti_sko_ymd":0,"skk_ymd":0,"hou_name_list":[)" + std::string(titles) + "]}";
}

// The last argument goes in unquoted, so it can be null or a JSON array of names.
std::string title(std::string_view name, std::string_view matching = "null") {
  return R"(["H",0,0,0,0,")" + std::string(name) + R"(",)" + std::string(matching) + "]";
}

// Files are named laws0.json, laws1.json and so on, which is how error messages refer to them.
InitParamJtt partner(std::string code, const std::vector<std::string>& law_lists) {
  InitParamJtt p{std::move(code), {}};
  for (size_t k = 0; k < law_lists.size(); ++k) {
    p.hourei_json_list.push_back(
        {"laws" + std::to_string(k) + ".json", encoded_json(law_lists[k])});
  }
  return p;
}

TEST(Setup, LawListsPairAndIndex) {
  const std::string code1 = "H4150001000001";
  const std::string code2 = "H4150001000002";
  const std::string excluded = "H4150090000003";  // kind 00900
  Config config;
  // Jurisdiction 13 has two partners and only the first may count. Partner 99 matches no
  // jurisdiction, so its invalid base64 must never be decoded. Jurisdiction 14 has no partner, and
  // 15 has one without files.
  auto ok = init(
      config,
      encoded_json(config_json(
          {jititai("13", R"("ex_hou_sbt_list":["00900"],"hourei_list":[])"),
           jititai("14", R"("hourei_list":[)" + law("H9", title("旧法")) + "]"),
           jititai("15",
                   R"("gaibu_ryaku_list":[["m","","法","民法","h","H1","13",0,0,null,null]])")})),
      {partner("13", {"[" + law(code1, title("甲法") + "," + title("乙法", R"(["乙法"])")) + "]",
                      "[" + law(code1, title("丙法")) + "," + law(excluded, title("除外法")) + "," +
                          law(code2, title("")) + "]"}),
       partner("13", {"[" + law("H7", title("使われない法")) + "]"}), partner("99", {"not base64"}),
       partner("15", {})});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(config.jititai_list.size(), 3u);
  const Jititai& j13 = config.jititai_list[0];
  ASSERT_TRUE(j13.hourei_list);
  ASSERT_EQ(j13.hourei_list->size(), 4u);          // the first partner's files, in order
  EXPECT_EQ(j13.hou_cd_hourei_map.at(code1), 1u);  // the later law with the code wins
  // The joined order is code1, code1, excluded, code2, so this law has index 2. An excluded kind
  // stays reachable by code and is left out of the title tree only.
  EXPECT_EQ(j13.hou_cd_hourei_map.at(excluded), 2u);
  // A pair holds the law's index and the title's index within that law.
  EXPECT_EQ(*j13.hou_nm_tree.find("甲法"), (HouNmTree::Pairs{{0, 0}}));
  // The name stands both as the title and in its matching list, so the same pair is stored twice.
  EXPECT_EQ(*j13.hou_nm_tree.find("乙法"), (HouNmTree::Pairs{{0, 1}, {0, 1}}));
  // The first law with this code keeps its titles in the tree although the code table now points
  // to the second.
  EXPECT_EQ(*j13.hou_nm_tree.find("丙法"), (HouNmTree::Pairs{{1, 0}}));
  EXPECT_EQ(j13.hou_nm_tree.find("除外法"), nullptr);
  EXPECT_EQ(j13.hou_nm_tree.find("使われない法"), nullptr);
  EXPECT_EQ(j13.hou_nm_tree.key_count(), 3u);  // the empty title is no key

  const Jititai& j14 = config.jititai_list[1];  // no partner: the JSON's list stays
  ASSERT_TRUE(j14.hourei_list);
  EXPECT_EQ(j14.hou_cd_hourei_map.at("H9"), 0u);
  const Jititai& j15 = config.jititai_list[2];  // a partner without files empties the list
  ASSERT_TRUE(j15.hourei_list);
  EXPECT_TRUE(j15.hourei_list->empty());
  // An entry with an empty law code is filed under the empty key.
  EXPECT_EQ(j15.hou_cd_gaibu_map.at(""), std::vector<uint64_t>{0});
}

TEST(Setup, FirstArchiveEntryOnly) {
  Config config;
  // The second entry is not JSON, so set-up would fail if anything read it.
  const std::string two = testing::base64(
      testing::zip_archive({{"config.json", config_json({jititai("13")})}, {"b", "not json"}}));
  ASSERT_TRUE(init(config, two, {}));
  EXPECT_EQ(config.jtt_cd, "13");
  // Neither the JSON nor a partner supplies laws, so the list stays absent instead of becoming
  // empty.
  EXPECT_FALSE(config.jititai_list[0].hourei_list);
}

TEST(Setup, DecodingFailuresNameTheirStep) {
  const std::string good = encoded_json(config_json({jititai("13")}));
  struct Case {
    std::string config;
    std::vector<InitParamJtt> lists;
    std::string starts;
  };
  // One case per layer for the configuration, then JSON and base64 failures in a law list. Only
  // the start of each message is given, as the decoder's own detail may follow.
  const Case cases[] = {
      {"@@@", {}, "the configuration (config) is not valid base64"},
      {testing::base64({'P', 'K', 1, 2}), {}, "the configuration (config) is not a readable ZIP"},
      {encoded_json("{}"),
       {},
       "the configuration (config) holds invalid JSON: missing field `jtt_cd`"},
      {good,
       {partner("13", {"{}"})},
       "the law list \"laws0.json\" of jurisdiction \"13\" holds invalid JSON: invalid type: map, "
       "expected a sequence"},
      {good,
       {InitParamJtt{"13", {{"x.json", "QQ=!"}}}},
       "the law list \"x.json\" of jurisdiction \"13\" is not valid base64"},
  };
  for (const auto& c : cases) {
    Config config;
    // A value from before the call shows that a failed init clears the configuration instead of
    // leaving it as it was.
    config.jtt_cd = "old";
    auto r = init(config, c.config, c.lists);
    ASSERT_FALSE(r) << c.starts;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message().rfind(c.starts, 0), 0u) << r.error().message();
    EXPECT_TRUE(config.jtt_cd.empty());  // nothing half-built stays
  }
}

TEST(Setup, ValidationRefusesWhatTheParserCannotUse) {
  struct Case {
    std::string json;
    std::string message;
  };
  // The date has month 13, so it is in the seven-digit range and fails on the month alone.
  const std::string bad_law = R"("hourei_list":[)" + law("H1", title("法"), 4151301) + "]";
  // Every case decodes properly and fails in validation, with the whole message compared. Entry
  // numbers count from zero: in the ryaku_nxt case entry 0 has its two elements, so entry 1 is the
  // one reported.
  const Case cases[] = {
      {config_json({jititai("14")}),
       "the configuration's own jurisdiction \"13\" is not in its jititai_list"},
      {config_json({jititai("13", R"("exclude_word_list":["第三者",""])")}),
       "jurisdiction \"13\": exclusion word 1 is empty"},
      {config_json({jititai("13", "", R"({"suffix_list":[""]})")}),
       "jurisdiction \"13\": suffix word 0 is empty"},
      {config_json({jititai("13", R"("futekikaku":{"ryaku_nxt":[["","の"],["x"]]})")}),
       "jurisdiction \"13\": futekikaku.ryaku_nxt entry 1 has 1 elements, its test needs 2"},
      {config_json({jititai("13", bad_law)}),
       "jurisdiction \"13\": law 0 (H1): sti_kof_ymd 4151301 is not a seven-digit era date"},
      {config_json({jititai(
           "13", R"("gaibu_ryaku_list":[["m","H1","","民法","h","H2","13",0,0,null,null]])")}),
       "jurisdiction \"13\": gaibu_ryaku_list entry 0 (): ryaku_nm is empty"},
      {config_json({jititai("13", R"("gaibu_ryaku_list":[["m","H1","法","民法","h","H2","13",)"
                                  R"(4150101,60000101,null,null]])")}),
       "jurisdiction \"13\": gaibu_ryaku_list entry 0 (法): end_date 60000101 is not a "
       "seven-digit era date"},
      {config_json({jititai("13", R"("gaibu_ryaku_list":[["m","H1","法","民法","h","H2","13",)"
                                  R"(0,0,"h::",null]])")}),
       "jurisdiction \"13\": gaibu_ryaku_list entry 0 (法): position bound \"h::\" is not a "
       "position key"},
      {config_json({jititai("13", R"("hou_cd_hourei_map":{"H1":0})")}),
       "jurisdiction \"13\": hou_cd_hourei_map entry \"H1\" names law 0 of 0"},
  };
  for (const auto& c : cases) {
    Config config;
    auto r = init(config, encoded_json(c.json), {});
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The parser's own default key and a whole-law key are position keys.
  Config config;
  // This row also carries a twelfth member, which the rows above leave off; both lengths decode.
  auto ok = init(config,
                 encoded_json(config_json({jititai(
                     "13", R"("gaibu_ryaku_list":[["m","H1","法","民法","h","H2","13",4150101,0,)"
                           R"("h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0",null,true]])")})),
                 {});
  EXPECT_TRUE(ok) << ok.error().message();
}

// The start-up file that testdata/kirto/make_config.py writes.
TEST(Setup, AuthoredConfiguration) {
  const char* root = std::getenv("TAVU_TESTDATA");
  // The variable is required here, with no fallback directory. The assertion also keeps a null
  // pointer out of the string built next.
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/kirto/kiq_config.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto param = read_json<InitParam>(text.str());
  ASSERT_TRUE(param) << param.error().text();
  Config config;
  auto ok = init(config, param->config, param->jititai_list);
  ASSERT_TRUE(ok) << ok.error().message();
  const Jititai* own = config.own_jititai();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->hourei_list->size(), 10u);
  EXPECT_EQ(own->hou_cd_hourei_map.at("H129001000089"), 0u);  // 民法, 明治二十九年法律第八十九号
  // Two pairs are stored under this one title, so a title alone need not settle on a single entry.
  EXPECT_EQ(own->hou_nm_tree.find("破産法")->size(), 2u);
  EXPECT_EQ(own->hou_nm_tree.find("法令告示"), nullptr);  // kind listed in ex_hou_sbt_list
  EXPECT_EQ(own->hou_cd_gaibu_map.at("H417002000364"), std::vector<uint64_t>{0});
}

// Keys share leading characters on purpose, so that inserting one has to branch off inside
// another.
TEST(HouNmTree, LongestPrefixAndSplits) {
  HouNmTree tree;
  tree.insert("民法", {0, 0});
  tree.insert("民法施行法", {1, 0});
  tree.insert("民事訴訟法", {2, 0});
  tree.insert("民法", {3, 1});
  tree.insert("", {9, 9});
  // Both 民法 and 民法施行法 are prefixes of this text, and the longer must win. The matched length is in
  // bytes: five characters of three bytes each give 15.
  auto m = tree.longest_prefix("民法施行法第一条");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length, std::string("民法施行法").size());
  EXPECT_EQ(*m->pairs, (HouNmTree::Pairs{{1, 0}}));
  // The text leaves 民法施行法 at its last character, so the search must fall back to 民法. Its pairs
  // come back in insertion order.
  m = tree.longest_prefix("民法施行令");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->pairs, (HouNmTree::Pairs{{0, 0}, {3, 1}}));
  // The text is only the beginning of a key, and a key must fit completely to match.
  EXPECT_FALSE(tree.longest_prefix("民事"));
  EXPECT_FALSE(tree.longest_prefix(""));
  // All the keys begin with this character, but a shared beginning that was never inserted is not
  // a key.
  EXPECT_EQ(tree.find("民"), nullptr);
  EXPECT_NE(tree.find("民事訴訟法"), nullptr);
  // Five inserts leave three keys: the repeated 民法 adds a pair to its key, and the empty string is
  // ignored.
  EXPECT_EQ(tree.key_count(), 3u);
}

}  // namespace
}  // namespace kirto_multi
