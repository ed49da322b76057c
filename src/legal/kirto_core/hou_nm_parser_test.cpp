/*
 * Checks the law-name parser against the configuration built by the fixture helper, with matches
 * reduced to a small record so that a whole result list is compared by one equality. The parser
 * keeps a reference to the test's own configuration, so a test may change it after construction
 * and the next parse sees the change. The parse helper prepares the parser on every call, which
 * empties the memory of cited titles; tests that need this memory to last call the parser
 * directly. Two tests stand apart: one for the helpers of the match record, one for a
 * configuration that names no jurisdiction.
 */
#include "legal/kirto_core/hou_nm_parser.hpp"

#include <gtest/gtest.h>

#include "legal/kirto_core/name_pass_fixture.hpp"
#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {
namespace {

// A match as the tests compare it.
struct M {
  // Offset and length count characters, not bytes: in 「民法の規定及び民法 the second 民法 is at 8, although
  // each character before it takes three bytes in UTF-8.
  uint64_t offset;
  uint64_t length;
  LinkType type;
  std::string hou_cd;  // empty: absent
  std::string error;   // error code, empty: none
  std::string ryaku_nm = "";
  uint8_t kind = 0;
  bool operator==(const M&) const = default;
};

// gtest prints a failed comparison through this operator. The kind is cast to int because a
// uint8_t would be streamed as a raw character.
std::ostream& operator<<(std::ostream& os, const M& m) {
  return os << "{" << m.offset << "," << m.length << "," << variant_name(m.type) << "," << m.hou_cd
            << "," << m.error << "," << m.ryaku_nm << "," << int(m.kind) << "}";
}

// An absent law code and an absent error both become the empty string, so the expected lists
// cannot tell an absent law code from an empty one.
std::vector<M> simplify(const std::vector<HouNmMatch>& matches) {
  std::vector<M> out;
  for (const auto& m : matches) {
    out.push_back({m.offset, m.length, m.link_type, m.hou_cd.value_or(""),
                   m.error_info ? m.error_info->error_cd : "", m.ryaku_nm, m.ryaku_def_kind});
  }
  return out;
}

class HouNmParserTest : public ::testing::Test {
 protected:
  // Must stay declared before the parser: members are initialised in declaration order, and the
  // parser binds to this object.
  Config config = testing::name_pass_config();
  HouNmParser parser{config};

  std::vector<HouNmMatch> parse(const std::string& text, std::optional<std::string> own = {},
                                uint64_t as_of = 5060101,
                                std::optional<tamsu::BexoPosKey> key = {}) {
    // Preparing here makes each call start with no cited titles, which is why a first title
    // without its number gives 9505 in row after row of the table.
    parser.prepare(std::move(own), as_of);
    return parser.parse(text, false, key);
  }
};

using T = LinkType;

TEST_F(HouNmParserTest, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> own;
    uint64_t as_of;
    std::vector<M> want;
  };
  // No expected match carries this code, so the rows that use it test citations of laws other than
  // the document's own.
  const std::string own = "H999000019999";
  // A length includes the parentheses when the number inside belongs to the match: 民法 is 2
  // characters and the number with its brackets 15, so 17 in all. When the number disagrees with
  // the title, the type stays HouNm but the law code is that of the number, not of the title.
  const std::vector<Case> cases = {
      // Quoted text is skipped; a lone 「 does not hide what follows it.
      {"「民法」", own, 5060101, {}},
      {"「民法の規定及び民法",
       own,
       5060101,
       {{1, 2, T::HouNm, "H129000010089", "9505"}, {8, 2, T::HouNm, "H129000010089", ""}}},
      {"「「民法」と」民法", own, 5060101, {{7, 2, T::HouNm, "H129000010089", "9505"}}},
      // The longer registered title wins.
      {"民法施行法", own, 5060101, {{0, 5, T::HouNm, "H131000010011", "9505"}}},
      // Same title twice: the latest promulgation not after the as-of date, also when the
      // first listed law comes after it.
      {"行政手続法", own, 5060101, {{0, 5, T::HouNm, "H505000010001", "9505"}}},
      {"行政手続法", own, 4100101, {{0, 5, T::HouNm, "H405000010088", "9505"}}},
      {"行政手続法",
       std::string("H405000010088"),
       5060101,
       {{0, 5, T::HouNm, "H405000010088", ""}}},
      // Title with its number.
      {"民法（明治二十九年法律第八十九号）の規定",
       own,
       5060101,
       {{0, 17, T::HouNmHatsurei, "H129000010089", ""}}},
      {"行政手続法（平成五年法律第八十八号）",
       own,
       5060101,
       {{0, 18, T::HouNmHatsurei, "H405000010088", ""}}},
      // A number of another registered law: 9213; an unknown number: 9500.
      {"民法（昭和二十二年法律第六十七号）",
       own,
       5060101,
       {{0, 17, T::HouNm, "H322000010067", "9213"}}},
      {"民法（平成十一年法律第八十七号）",
       own,
       5060101,
       {{0, 16, T::HouNm, "H411000010087", "9500"}}},
      // A number alone: 9210 over the whole parentheses; with more words inside, nothing.
      {"（平成十一年法律第八十七号）",
       own,
       5060101,
       {{0, 14, T::Hatsurei, "H411000010087", "9210"}}},
      // (The number is then read bare, a Hatsurei match whose link starts deleted.)
      {"（平成十一年法律第八十七号による改正前のもの）",
       own,
       5060101,
       {{1, 12, T::Hatsurei, "", ""}}},
      // The abbreviation in the parentheses after the number.
      {"民法（明治二十九年法律第八十九号。以下「法」という。）",
       own,
       5060101,
       {{0, 27, T::HouNmHatsurei, "H129000010089", "", "法", 1}}},
      {"地方自治法（以下「自治法」という。）",
       own,
       5060101,
       {{0, 18, T::HouNm, "H322000010067", "9505", "自治法", 1}}},
      // First citation without number: 9505 once per paragraph; none for the own law.
      {"民法及び民法",
       own,
       5060101,
       {{0, 2, T::HouNm, "H129000010089", "9505"}, {4, 2, T::HouNm, "H129000010089", ""}}},
      {"民法", std::nullopt, 5060101, {{0, 2, T::HouNm, "H129000010089", "9505"}}},
      {"民法", std::string("H129000010089"), 5060101, {{0, 2, T::HouNm, "H129000010089", ""}}},
      // Amending and lapsed laws.
      {"旧法改正法", own, 5060101, {{0, 5, T::HouNmKaisei, "H420000010005", ""}}},
      {"廃止法", own, 4200101, {{0, 3, T::HouNmHaishi, "H410000010003", ""}}},
      {"廃止法", own, 4191231, {{0, 3, T::HouNm, "H410000010003", "9505"}}},
      // Commas are read as 、 in the title lookup.
      {"甲，乙法", own, 5060101, {{0, 4, T::HouNm, "H430000010007", "9505"}}},
      {"甲,乙法", own, 5060101, {{0, 4, T::HouNm, "H430000010007", "9505"}}},
      // A bare number after a title replaces it.
      {"民法平成十一年法律第八十七号", own, 5060101, {{2, 12, T::Hatsurei, "", ""}}},
      {"民法", own, 5060101, {{0, 2, T::HouNm, "H129000010089", "9505"}}},
      {"", own, 5060101, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simplify(parse(c.text, c.own, c.as_of)), c.want) << c.text;
  }
}

// The first two calls go through the helper and so act as two paragraphs, each with its own 9505.
// The last two share one prepare call, so the title linked by the first parse is still remembered
// in the second.
TEST_F(HouNmParserTest, TitlesAreForgottenBetweenParagraphs) {
  EXPECT_EQ(simplify(parse("民法")).front().error, "9505");
  EXPECT_EQ(simplify(parse("民法")).front().error, "9505");
  parser.prepare(std::string("H999000019999"), 5060101);
  parser.parse("民法", false, std::nullopt);
  EXPECT_TRUE(parser.parse("民法", false, std::nullopt).front().error_info == std::nullopt)
      << "a later cell of the same table sees the title as cited";
}

TEST_F(HouNmParserTest, CitationSystemTwoGivesNo9505) {
  config.jititai_list[0].inyou_sys_kbn = "2";
  // The own code H1 differs from the code of 民法, so it is the citation system and not the own-law
  // exception that holds back the 9505.
  EXPECT_FALSE(parse("民法", std::string("H1")).front().error_info);
  // The setting is compared as text: "02" is not "2", and the check is active again.
  config.jititai_list[0].inyou_sys_kbn = "02";
  EXPECT_TRUE(parse("民法", std::string("H1")).front().error_info);
}

TEST_F(HouNmParserTest, DefinitionItemOnlyAtItemLevel) {
  const std::string text = "一　自治法　地方自治法をいう。";
  // The two keys differ in one place, the 1 or 0 after the second hyphen, so the different results
  // below come from the level of the paragraph alone.
  const auto item = tamsu::BexoPosKey::from_str("h::L30::2:2.0.0.0-1.0-1.0.0-0-0-0-0");
  const auto article = tamsu::BexoPosKey::from_str("h::L30::2:2.0.0.0-1.0-0.0.0-0-0-0-0");
  auto m = parse(text, std::string("H1"), 5060101, item);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].ryaku_nm, "自治法");
  // The kind records which wording defined the abbreviation: 2 for an item of definitions as here,
  // 3 for the 「…」とは sentence below, and 1 for the parentheses after a title in the table above.
  EXPECT_EQ(m[0].ryaku_def_kind, 2);
  EXPECT_EQ(m[0].scope_info.scope_type, ScopeType::All);
  EXPECT_EQ(parse(text, std::string("H1"), 5060101, article)[0].ryaku_def_kind, 0);
  // This sentence and the next differ only in この同法 against この法律. The first gives no abbreviation,
  // so the reader depends on the exact opening words and not just on the 「…」とは part.
  m = parse("第二条　この同法において、「新法」とは、地方自治法を改正する法律をいう。");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].ryaku_nm, "");
  m = parse("第二条　この法律において、「新法」とは、地方自治法を改正する法律をいう。");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].ryaku_nm, "新法");
  EXPECT_EQ(m[0].ryaku_def_kind, 3);
}

// Index 1 falls inside the era name and index 5 is one past the last of the five characters; both
// must give false, the second without reading beyond the text.
TEST_F(HouNmParserTest, EraAt) {
  const std::string text = "平成十一年";
  const auto offsets = char_byte_offsets(text);
  EXPECT_TRUE(parser.era_at(text, 0, offsets));
  EXPECT_FALSE(parser.era_at(text, 1, offsets));
  EXPECT_FALSE(parser.era_at(text, 5, offsets));
}

TEST(HouNmMatchRecord, HelpersAndStartFlag) {
  HouNmMatch m;
  m.link_type = LinkType::Hatsurei;
  EXPECT_TRUE(link_starts_deleted(m));
  // Setting the same code twice keeps the later message.
  set_error_info(m, "9210", "x");
  set_error_info(m, "9210", "y");
  EXPECT_EQ(m.error_info->error_message, "y");
  EXPECT_FALSE(link_starts_deleted(m)) << "a 9210 result must reach the client";
  // The 9210 set above is still on the match, so that error lifts the deleted start for a Hatsurei
  // match but not for a HouNmKaisei one.
  m.link_type = LinkType::HouNmKaisei;
  EXPECT_TRUE(link_starts_deleted(m));
  m.ryaku_def_kind = 2;
  // The kind is looked for in the whole list: here the first match has kind 0 and the second has
  // the wanted 2.
  EXPECT_TRUE(has_definition_kind({HouNmMatch{}, m}, 2));
  EXPECT_FALSE(has_definition_kind({m}, 1));
  EXPECT_FALSE(has_definition_kind({}, 1));
  m.law = std::pair<uint64_t, uint64_t>{3, 1};
  Link link;
  link.hou_cd = "H1";
  // The definition takes its law from the match and its link from the argument. The match has no
  // abbreviation or scope, so the definition's stay empty and None.
  const RyakuNmDef def = make_ryaku_nm_def(7, "01", m, link);
  EXPECT_EQ(def.law, m.law);
  EXPECT_EQ(def.link.hou_cd, "H1");
  EXPECT_EQ(def.jtt_cd, "01");
  EXPECT_EQ(def.index, 7u);
  EXPECT_TRUE(def.ryaku_nm.empty());
  EXPECT_EQ(def.scope_info.scope_type, ScopeType::None);
}

}  // namespace
}  // namespace kirto_core

namespace kirto_core {
namespace {

TEST(HouNmParserConfig, WithoutOwnJurisdiction) {
  Config config = testing::name_pass_config();
  config.jtt_cd = "99";  // names no jurisdiction: no same-law formats, no parser for bare numbers
  HouNmParser parser(config);
  EXPECT_TRUE(parser.douhou_formats().empty());
  parser.prepare(std::nullopt, 5060101);
  // The second parenthesis has no title in front of it, so no jurisdiction is at hand to read its
  // number with. The assertions look at the first match, whose title brings its own jurisdiction.
  const auto m = parser.parse("民法（平成十一年法律第八十七号）及び（平成十年法律第一号）", false,
                              std::nullopt);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].hou_cd, "H411000010087");
  EXPECT_EQ(m[0].error_info->error_cd, "9500");
}

}  // namespace
}  // namespace kirto_core
