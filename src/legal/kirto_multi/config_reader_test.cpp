/*
 * Reads small JSON documents into each kind of record and checks both the values and the exact
 * fault texts. Most faults are tables of document and expected message, run through one helper
 * that turns a result into text. Line and column belong to the expected text, so a change in where
 * the reader notices a fault breaks these tests just as a change of wording does. The cases also
 * pin how the object and array forms differ in what may be left out.
 */
#include "legal/kirto_multi/config_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirto_multi {
namespace {

using namespace kirto_core;

// Success gives "(read)", which matches no expected message, so a document accepted by mistake
// fails the comparison and does not touch an absent error.
template <class T>
std::string fault(std::string_view json) {
  auto r = read_json<T>(json);
  if (r) return "(read)";
  return r.error().text();
}

// The document is an owning string so that cases can be put together from a shared prefix.
struct FaultCase {
  std::string json;
  std::string expected;
};

// The minimal jurisdiction: only its four required members.
constexpr std::string_view kMinimalJititai =
    R"({"jtt_cd":"13","inyou_keisyou":{"setuzokugo":[],"douhou":[]},"hou_sbt_list":[],)"
    R"("parser_setting":{}})";

TEST(ConfigReader, RootRecord) {
  // A missing member is noticed at the closing brace: {"jtt_cd":"13"} is 15 characters long, hence
  // column 15. A duplicate is noticed at the end of the second name, column 22 in the third case.
  // JTT_CD counts as unknown because names are case-sensitive. Empty input reports column 0, as
  // nothing was consumed.
  const FaultCase cases[] = {
      {"{}", "missing field `jtt_cd` at line 1 column 2"},
      {R"({"jtt_cd":"13"})", "missing field `jititai_list` at line 1 column 15"},
      {R"({"jtt_cd":"1","jtt_cd":"1","jititai_list":[]})",
       "duplicate field `jtt_cd` at line 1 column 22"},
      {R"({"JTT_CD":"1","jititai_list":[]})", "missing field `jtt_cd` at line 1 column 32"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"jtt_cd":"1","jititai_list":[]} x)", "trailing characters at line 1 column 34"},
      {R"(["1"])", "invalid length 1, expected struct Config with 2 elements at line 1 column 5"},
      {R"({"jtt_cd":1,"jititai_list":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"jtt_cd":"1","jititai_list":{}})",
       "invalid type: map, expected a sequence at line 1 column 29"},
      {R"({"jtt_cd":"1" "jititai_list":[]})", "expected `,` or `}` at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<Config>(c.json), c.expected) << c.json;

  // The same record in array form, with whitespace between the values.
  auto empty = read_json<Config>(R"(["13", []])");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->jtt_cd, "13");
  EXPECT_TRUE(empty->jititai_list.empty());
}

TEST(ConfigReader, JurisdictionForms) {
  auto j = read_json<Jititai>(kMinimalJititai);
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_FALSE(j->futekikaku);
  EXPECT_FALSE(j->hourei_list);
  EXPECT_FALSE(j->exclude_word_list);
  EXPECT_FALSE(j->gaibu_ryaku_list);
  EXPECT_FALSE(j->inyou_sys_kbn);
  // An empty settings object still sets the optional; only its contents are absent.
  EXPECT_TRUE(j->parser_setting);
  EXPECT_TRUE(j->hou_cd_hourei_map.empty());

  // Ten values without the closing bracket, 48 characters long, so that each case can end the
  // array or go on with the maps. Closed at once, it leaves both maps at their default.
  const std::string ten = R"(["13",null,[[],[]],null,null,[],{},null,null,"2")";
  auto array = read_json<Jititai>(ten + "]");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->inyou_sys_kbn, "2");
  auto maps = read_json<Jititai>(ten + R"(,{"A":1,"A":2},{"B":[0,1]}])");
  ASSERT_TRUE(maps) << maps.error().text();
  EXPECT_EQ(maps->hou_cd_hourei_map.at("A"), 2u);  // the last value of a repeated key
  EXPECT_EQ(maps->hou_cd_gaibu_map.at("B"), (std::vector<uint64_t>{0, 1}));

  // With the 48-character prefix, ",null]" puts the last letter of null at column 53. A thirteenth
  // value is a trailing character, while a ninth without a tenth is a length fault. 1e2 is a
  // floating point number although its value is whole, and the message shows it as 100.0.
  const FaultCase cases[] = {
      {R"(["13",null,[[],[]],null,null,[],{},null,null])",
       "invalid length 9, expected struct Jititai with 12 elements at line 1 column 45"},
      {ten + ",{},{},1]", "trailing characters at line 1 column 56"},
      {ten + ",null]", "invalid type: null, expected a map at line 1 column 53"},
      {ten + R"(,{"A":-1}])", "invalid value: integer `-1`, expected usize at line 1 column 56"},
      {ten + R"(,{"A":1.5}])",
       "invalid type: floating point `1.5`, expected usize at line 1 column 57"},
      {ten + R"(,{"A":1e2}])",
       "invalid type: floating point `100.0`, expected usize at line 1 column 57"},
      {R"({"jtt_cd":"1","parser_setting":null})",
       "invalid type: null, expected struct ParserSetting at line 1 column 35"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<Jititai>(c.json), c.expected) << c.json;

  // Position 1 is just behind the opening brace, so the inserted member, which brings its own
  // comma, becomes the first one. Null there must read like an absent member.
  auto null_rules =
      read_json<Jititai>(std::string(kMinimalJititai).insert(1, R"("futekikaku":null,)"));
  ASSERT_TRUE(null_rules) << null_rules.error().text();
  EXPECT_FALSE(null_rules->futekikaku);
}

TEST(ConfigReader, ParserSettingAndLevels) {
  auto empty = read_json<ParserSetting>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->suffix_list);
  EXPECT_EQ(empty->jkg_level, "");
  EXPECT_FALSE(empty->curr_suffix);
  EXPECT_FALSE(empty->curr_parsed);

  // Null is accepted in the eight nullable places, but the two flags in the middle need real
  // booleans.
  auto nulls = read_json<ParserSetting>("[null,null,null,null,null,false,false,null,null,null]");
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_FALSE(nulls->soz_bunrui_list);

  // The members stand in another order than in the table, and several are missing.
  auto full = read_json<ParserSetting>(
      R"({"jkg_level":"KOU","hss_level":"SETSU","suffix_list":["ただし書"],"curr_suffix":true,
          "soz_sbt_list":["x"],"ex_sozsbt_list":[]})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->jkg_level, "KOU");
  EXPECT_EQ(full->suffix_list, (TextList{"ただし書"}));
  EXPECT_TRUE(full->curr_suffix);
  // An empty list is kept as an empty list and does not turn into an absent one.
  EXPECT_EQ(full->ex_sozsbt_list, TextList{});

  EXPECT_EQ(fault<ParserSetting>("[]"),
            "invalid length 0, expected struct ParserSetting with 10 elements at line 1 column 2");
  // The column is that of the last letter of null: 15 characters up to the colon, then four more.
  EXPECT_EQ(fault<ParserSetting>(R"({"curr_suffix":null})"),
            "invalid type: null, expected a boolean at line 1 column 19");
}

TEST(ConfigReader, LawMaster) {
  // The unknown member `note` holds nested lists and objects, which have to be skipped whole for
  // the record to be read.
  auto law = read_json<Hourei>(
      R"({"hou_cd":"H4150001000089","sti_kof_ymd":4150101,"sti_sko_ymd":4150101,"skk_ymd":0,
          "note":{"a":[1,{"b":[[]]}],"c":null}})");
  ASSERT_TRUE(law) << law.error().text();
  EXPECT_FALSE(law->kaisei_flg);
  EXPECT_FALSE(law->hou_name_list);

  // Seven of nine values: the null stands for the matching list and the two flags take their
  // defaults.
  auto title = read_json<HouName>(R"(["H1",0,1,2,3,"民法",null])");
  ASSERT_TRUE(title) << title.error().text();
  EXPECT_EQ(title->hou_nm, "民法");
  EXPECT_FALSE(title->kyu_prefix);

  auto list = read_json<std::vector<Hourei>>("[]");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  // Four values are given, yet the fault says 5. The missing fifth, kaisei_flg, takes its default,
  // and the count is taken at hou_name_list, which has five members before it.
  EXPECT_EQ(fault<Hourei>(R"(["H1",1,2,3])"),
            "invalid length 5, expected struct Hourei with 6 elements at line 1 column 12");
  EXPECT_EQ(fault<Hourei>(R"({"hou_cd":"H1","sti_kof_ymd":1,"sti_sko_ymd":1,"skk_ymd":"4000101"})"),
            "invalid type: string \"4000101\", expected usize at line 1 column 66");
  EXPECT_EQ(fault<Hourei>(R"({"hou_cd":"H1","sti_kof_ymd":-1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 31");
  EXPECT_EQ(fault<Hourei>(R"({"hou_cd":"H1","hou_cd":"H1"})"),
            "duplicate field `hou_cd` at line 1 column 23");
  // Columns count UTF-8 bytes: each of the two characters in 民法 takes three, so the closing
  // bracket is at column 23 and not 19.
  EXPECT_EQ(fault<HouName>(R"(["H1",0,1,2,3,"民法"])"),
            "invalid length 6, expected struct HouName with 9 elements at line 1 column 23");
  // A brace in place of a list is reported before it is consumed, so at the very start of the
  // document the column is 0.
  EXPECT_EQ(fault<std::vector<Hourei>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(ConfigReader, AbbreviationsAndInheritance) {
  // Nine values end just before start_poskey, which needs its place. Adding two nulls leaves only
  // delete_flg open, and that one has a default.
  const std::string nine = R"(["m","H1","法","民法","明治二十九年法律第八十九号","H2","13",0,0)";
  EXPECT_EQ(fault<GaibuRyaku>(nine + "]"),
            "invalid length 9, expected struct GaibuRyaku with 12 elements at line 1 column 81");
  auto eleven = read_json<GaibuRyaku>(nine + ",null,null]");
  ASSERT_TRUE(eleven) << eleven.error().text();
  EXPECT_FALSE(eleven->delete_flg);
  EXPECT_EQ(eleven->ryaku_nm, "法");

  // The unknown spelling is skipped without a fault of its own; the error appears only at the
  // closing brace, column 30.
  EXPECT_EQ(fault<InyouKeisyou>(R"({"setsuzokugo":[],"douhou":[]})"),
            "missing field `setuzokugo` at line 1 column 30");
  EXPECT_EQ(fault<Douhou>(R"({"linked_text":"同法","format":"法","title":[]})"),
            "invalid type: string \"法\", expected a sequence at line 1 column 38");
  auto conn = read_json<Setsuzokugo>(R"(["及び",null,"AND"])");
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_FALSE(conn->group);
  EXPECT_EQ(conn->attribute, "AND");
  EXPECT_EQ(fault<HouSbt>(R"(["法律"])"),
            "invalid length 1, expected struct HouSbt with 2 elements at line 1 column 10");
  // Each entry of ryaku_prv must itself be a list, so a plain text inside the outer list is
  // refused.
  EXPECT_EQ(fault<Futekikaku>(R"({"ryaku_prv":["x"]})"),
            "invalid type: string \"x\", expected a sequence at line 1 column 17");
}

TEST(InitParamReader, StartUpFile) {
  // The unknown member `x` is skipped, and the config text comes back unchanged, padding included.
  auto extra = read_json<InitParam>(R"({"config":"QQ==","jititai_list":[],"x":[{"y":1}]})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->config, "QQ==");
  // The array form works at every level at once: the start-up record, its jurisdiction and the
  // file entry are all arrays.
  auto array = read_json<InitParam>(R"(["c",[["13",[["a.zip","QQ"]]]]])");
  ASSERT_TRUE(array) << array.error().text();
  ASSERT_EQ(array->jititai_list.size(), 1u);
  EXPECT_EQ(array->jititai_list[0].hourei_json_list[0].file_nm, "a.zip");

  // Faults inside nested records carry the position in the whole document, not one relative to the
  // inner record. A byte order mark is not skipped: its first byte already fails, at column 1.
  const FaultCase cases[] = {
      {"{}", "missing field `config` at line 1 column 2"},
      {R"({"config":null,"jititai_list":[]})",
       "invalid type: null, expected a string at line 1 column 14"},
      {R"(["c"])",
       "invalid length 1, expected struct InitParam with 2 elements at line 1 column 5"},
      {R"(["c",[],1])", "trailing characters at line 1 column 9"},
      {R"({"config":"c","jititai_list":[{"jtt_cd":"1","hourei_json_list":[{"json":"a"}]}]})",
       "missing field `file_nm` at line 1 column 76"},
      {R"({"config":"c","jititai_list":[{"jtt_cd":"1","hourei_json_list":[{"file_nm":"a","json":"a","json":"a"}]}]})",
       "duplicate field `json` at line 1 column 96"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault<InitParam>(c.json), c.expected) << c.json;

  // Deep nesting inside an unknown member ends with the reader's limit, not the stack.
  std::string deep = R"({"config":"c","jititai_list":[],"x":)" + std::string(100000, '[');
  // Only the wording is checked, so the depth at which the reader stops is not pinned here. The
  // brackets are never closed, so the limit has to be reported before the end of input is reached.
  EXPECT_NE(fault<InitParam>(deep).find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace kirto_multi
