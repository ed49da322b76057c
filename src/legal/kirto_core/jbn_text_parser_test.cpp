#include "legal/kirto_core/jbn_text_parser.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/link_builder.hpp"
#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {
namespace {

Config make_jbn_config() {
  Config c;
  c.jtt_cd = "000";
  Jititai j;
  j.jtt_cd = "000";
  j.inyou_keisyou.setuzokugo = {{"及び", "AND", "1"}, {"又は", "OR", "1"}, {"並びに", "AND2", "1"}};
  j.inyou_keisyou.douhou = {{"同法", {"法律"}, {"法"}}};
  ParserSetting s;
  s.curr_parsed = true;
  s.curr_suffix = true;
  s.suffix_list = std::vector<std::string>{"ただし書"};
  j.parser_setting = s;
  c.jititai_list.push_back(j);
  return c;
}

// Article-family key text: article, paragraph, item, first subdivision; part code and kind.
std::string art(uint64_t jou, uint64_t kou = 0, uint64_t gou = 0, uint64_t saibun = 0,
                const char* code = "L30", const char* part_kind = "h") {
  char buf[96];
  std::snprintf(buf, sizeof buf, "h:%s%s:::2:%llu.0.0.0-%llu.0-%llu.0.0-%llu-0-0-0", part_kind,
                code, static_cast<unsigned long long>(jou), static_cast<unsigned long long>(kou),
                static_cast<unsigned long long>(gou), static_cast<unsigned long long>(saibun));
  return buf;
}

const std::string kWholeLaw = whole_law_key().to_poskey_string();

// A link of the law-name pass over the characters [offset, offset + length).
Link law(uint64_t offset, uint64_t length, std::string hou_cd = "H3290001000089") {
  Link l;
  l.link_type = LinkType::HouNm;
  l.offset = offset;
  l.length = length;
  l.jtt_cd = "000";
  l.hou_cd = std::move(hou_cd);
  l.hou_sbt_name = "法律";
  l.hou_name = "民法";
  l.poskey_from = kWholeLaw;
  return l;
}

Link decree(uint64_t offset, uint64_t length) {
  Link l = law(offset, length, "H2");
  l.hou_sbt_name = "政令";
  l.hou_name = "令";
  return l;
}

struct Got {
  uint64_t offset, length;
  std::string from, to, hou_cd;
  bool deleted;
  bool operator==(const Got&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.offset << "+" << g.length << " " << g.from << " .. " << g.to << " ["
            << g.hou_cd << "]" << (g.deleted ? " deleted" : "") << "}";
}

std::vector<Got> summary(const std::vector<Link>& links) {
  std::vector<Got> out;
  for (const auto& l : links) {
    out.push_back({l.offset, l.length, l.poskey_from, l.poskey_to, l.hou_cd, l.delete_flg});
  }
  return out;
}

class TokenParserTest : public ::testing::Test {
 protected:
  void add(std::string key, std::string text, std::vector<Link> links = {}) {
    ParagraphInfo info;
    info.index = paragraphs.size();
    info.paragraph = TextParagraph{std::move(key), std::move(text), std::move(links), 0};
    paragraphs.push_back(std::move(info));
  }
  std::vector<Link> parse(uint64_t i, int32_t column = -1, std::optional<Link> carried = {}) {
    auto& p = std::get<TextParagraph>(paragraphs[i].paragraph);
    parser.attach_document(own_hou_cd, keys, checker);
    return parser.parse_text(JbnText(p), p.offset, ParagraphList(paragraphs), i, column, carried);
  }
  // The links of one paragraph keyed as article 2 paragraph 1.
  std::vector<Got> links_of(std::string text, std::vector<Link> laws = {}) {
    paragraphs.clear();
    add(art(2, 1), std::move(text), std::move(laws));
    return summary(parse(0));
  }

  Config config = make_jbn_config();
  uint8_t style = 0;
  JbnTextParser parser = *JbnTextParser::create(config, style);
  std::vector<ParagraphInfo> paragraphs;
  std::optional<std::string> own_hou_cd;
  std::vector<tamsu::BexoPosKey> keys;
  PosKeyAtesakiChecker checker;
};

TEST_F(TokenParserTest, PositionsRangesAndLaws) {
  const std::string m = "H3290001000089";
  struct Case {
    const char* text;
    std::vector<Link> laws;
    std::vector<Got> want;
  } cases[] = {
      {"第三条から第五条までの規定", {}, {{0, 10, art(3), art(5), "", false}}},
      {"第三条乃至第五条", {}, {{0, 8, art(3), art(5), "", false}}},
      // A word between the connective and the second position stops the merge.
      {"第三条から、第五条", {}, {{0, 3, art(3), "", "", false}, {6, 3, art(5), "", "", false}}},
      {"第三条第二号", {}, {{0, 6, art(3, 1, 2), "", "", false}}},
      {"民法第五条", {law(0, 2)}, {{0, 5, art(5), "", m, false}}},
      {"民法第五条及び第十条",
       {law(0, 2)},
       {{0, 5, art(5), "", m, false}, {7, 3, art(10), "", m, false}}},
      // An earlier article after a later one of another law is the own law's.
      {"民法第十条及び第五条",
       {law(0, 2)},
       {{0, 5, art(10), "", m, false}, {7, 3, art(5), "", "", false}}},
      {"民法第一条及び同法第二条",
       {law(0, 2)},
       {{0, 5, art(1), "", m, false}, {7, 5, art(2), "", m, false}}},
      // Each 同法 takes the latest law of its kind, passing over a 政令 and an earlier 同法.
      {"民法第一条及び令第二条及び同法第三条及び同法第四条",
       {law(0, 2), decree(7, 1)},
       {{0, 5, art(1), "", m, false},
        {7, 4, art(2), "", "H2", false},
        {13, 5, art(3), "", m, false},
        {20, 5, art(4), "", m, false}}},
      {"令第二条及び同法第三条及び同法第四条",
       {decree(0, 1)},
       {{0, 4, art(2), "", "H2", false},
        {6, 5, art(3), "", "", true},
        {13, 5, art(4), "", "", true}}},
      {"同法の規定", {}, {{0, 2, kWholeLaw, "", "", true}}},
      {"第三条ただし書", {}, {{0, 7, art(3), "", "", false}}},
      // An unclosed quotation hides nothing after it.
      {"「第五条の規定", {}, {{1, 3, art(5), "", "", false}}},
      {"「第五条」の規定", {}, {}},
      {"「「定義」第五条", {}, {{5, 3, art(5), "", "", false}}},
      {"「第五条「定義」」第六条", {}, {{9, 3, art(6), "", "", false}}},
      {"附則第二条から第四条まで",
       {},
       {{0, 12, art(2, 0, 0, 0, "L30", "s"), art(4, 0, 0, 0, "L30", "s"), "", false}}},
      {"民法第三条及び同法同条",
       {law(0, 2)},
       {{0, 5, art(3), "", m, false}, {7, 4, art(3), "", m, false}}},
      // No earlier link of that law names 条: the 同法 link keeps no key.
      {"民法及び同法同条",
       {law(0, 2)},
       {{0, 2, kWholeLaw, "", m, false}, {4, 4, "", "", m, false}}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links_of(c.text, c.laws), c.want) << c.text;
  }
}

TEST_F(TokenParserTest, SameLawInheritsTheLaw) {
  paragraphs.clear();
  add(art(2, 1), "民法第一条及び同法第二条", {law(0, 2)});
  auto links = parse(0);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1].keisyo_link_index, 0u);
  EXPECT_EQ(links[1].hou_name, "民法");
  EXPECT_EQ(links[1].link_type, LinkType::HouNmOther);
  EXPECT_EQ(links[0].link_type, LinkType::HouNm);
  // 同法施行令 names a related law: recorded, flagged for deletion.
  paragraphs.clear();
  add(art(2, 1), "民法及び同法施行令", {law(0, 2)});
  auto related = parse(0);
  ASSERT_EQ(related.size(), 2u);
  EXPECT_TRUE(related[1].delete_flg);
  EXPECT_EQ(related[1].hou_cd, "H3290001000089");
}

TEST_F(TokenParserTest, RelativeReferences) {
  add(art(3, 1, 0, 0, "L20"), "");
  add(art(4, 1, 0, 0, "L20"), "");
  add(art(5, 1, 0, 0, "L20"), "");
  add(art(5, 2), "");
  struct Case {
    uint64_t at;
    const char* text;
    std::vector<Got> want;
  } cases[] = {
      {2, "前条の規定", {{0, 2, art(4), "", "", false}}},
      {2, "前二条の規定", {{0, 3, art(3), "", "", false}}},
      {2, "この条の規定", {{0, 3, art(5), "", "", false}}},
      {3, "前項の規定", {{0, 2, art(5, 1), "", "", false}}},
      // The paragraph before article 3's first is in another article: no key.
      {0, "前項の規定", {{0, 2, "", "", "", true}}},
      {3, "次条の規定", {{0, 2, "", "", "", true}}},
      {1, "次条の規定", {{0, 2, art(5), "", "", false}}},
      {2, "第三条及び同条", {{0, 3, art(3), "", "", false}, {5, 2, art(3), "", "", false}}},
      // No earlier link names 条: an own-law link without a key, not flagged.
      {2, "同条の規定", {{0, 2, "", "", "", false}}},
  };
  for (const auto& c : cases) {
    std::get<TextParagraph>(paragraphs[c.at].paragraph).text = c.text;
    EXPECT_EQ(summary(parse(c.at)), c.want) << c.text;
  }
}

TEST_F(TokenParserTest, NextItemsAndOtherLinkTypes) {
  paragraphs.clear();
  add(art(3, 1), "次の各号に掲げる者");
  add(art(3, 1, 1), "");
  EXPECT_EQ(summary(parse(0)), (std::vector<Got>{{0, 4, art(3, 1, 1), "", "", false}}));

  // A law-name link keeps its type and holds its token alone.
  Link abbreviation = law(0, 1);
  abbreviation.link_type = LinkType::HouNmRyaku;
  paragraphs.clear();
  add(art(2, 1), "法の規定", {abbreviation});
  auto links = parse(0);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].link_type, LinkType::HouNmRyaku);
  ASSERT_EQ(links[0].comp_token_list.size(), 1u);
  EXPECT_EQ(links[0].comp_token_list[0].token_type, "LINK_PARSED_TEXT");

  // A token of another process type changes nothing.
  TokenList tokens(std::vector<JbnTextToken>(1));
  tokens[0].process_type = "NONE";
  tokens[0].token_type = "OTHER_TEXT";
  std::vector<Link> none;
  const ParagraphList list(paragraphs);
  ParagraphContext ctx{list, 0};
  auto& p = std::get<TextParagraph>(paragraphs[0].paragraph);
  JbnText source(p);
  const std::vector<uint64_t> offsets = char_byte_offsets(p.text);
  std::optional<Link> no_table;
  link_builder::build_link({source, offsets, ctx, -1, no_table}, tokens, 0, none);
  EXPECT_TRUE(none.empty());

  // この条 with a position of its own: recorded without a key, flagged.
  tokens[0].process_type = tokens[0].token_type = "RELATE_POS_KEY_CURR";
  tokens[0].linked_length = tokens[0].length = 3;
  tokens[0].poskey_use_kbn = PosKeyUseKbn::Jkg;
  tokens[0].jkg_level = JkgLevel::Jou;
  tokens[0].poskey_soz_bunrui = SozBunrui::Honsoku;
  tokens[0].poskey_detail = tamsu::BexoPosKeyDetail{tamsu::BexoPosKeyDetailJkgEx{}};
  link_builder::build_link({source, offsets, ctx, -1, no_table}, tokens, 0, none);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].poskey_from.empty());
  EXPECT_TRUE(none[0].delete_flg);
  // 次の各号 style reference with no key kind: nothing.
  none.clear();
  tokens[0].process_type = tokens[0].token_type = "RELATE_POS_KEY_NEXT";
  tokens[0].poskey_use_kbn.reset();
  tokens[0].poskey_detail.reset();
  link_builder::build_link({source, offsets, ctx, -1, no_table}, tokens, 0, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(TokenParserTest, SelfReferencesMarkedWithAnOwnLaw) {
  own_hou_cd = "H4010001000001";
  EXPECT_EQ(links_of("第二条及び第六条"),
            (std::vector<Got>{{0, 3, art(2), "", "", true}, {5, 3, art(6), "", "", false}}));
  // A link inheriting from a deleted link is deleted too; another law's link is left.
  EXPECT_EQ(links_of("民法第二条", {law(0, 2)}),
            (std::vector<Got>{{0, 5, art(2), "", "H3290001000089", false}}));
  style = 2;
  EXPECT_EQ(links_of("第二条及び第六条"),
            (std::vector<Got>{{0, 3, art(2), "", "", false}, {5, 3, art(6), "", "", false}}));
  style = 0;
  own_hou_cd.reset();
  EXPECT_EQ(links_of("第二条"), (std::vector<Got>{{0, 3, art(2), "", "", false}}));
}

TEST_F(TokenParserTest, ParagraphsWithoutKeysAndTables) {
  // Without a key, only links of a law survive.
  paragraphs.clear();
  add("", "民法第五条及び第六条並びに同条", {law(0, 2)});
  auto kept = summary(parse(0));
  ASSERT_EQ(kept.size(), 3u);
  for (const auto& g : kept) EXPECT_EQ(g.hou_cd, "H3290001000089") << g;
  paragraphs.clear();
  add("", "第五条及び同条");
  EXPECT_TRUE(parse(0).empty());

  // In a table, own-law position links go; in column 1 the carried table link lends its law.
  paragraphs.clear();
  ParagraphInfo table;
  table.paragraph = CellGroup{art(2), {Tr{CellType::Td, {Cell{"第三条", {}, 0, 1, 1, 1}}}}};
  paragraphs.push_back(table);
  Cell& cell = std::get<CellGroup>(paragraphs[0].paragraph).tr_list[0].cell_list[0];
  EXPECT_TRUE(
      parser.parse_text(JbnText(cell), 0, ParagraphList(paragraphs), 0, 2, std::nullopt).empty());
  Link carried = law(0, 2, "H3290001000089");
  auto lent =
      summary(parser.parse_text(JbnText(cell), 0, ParagraphList(paragraphs), 0, 1, carried));
  EXPECT_EQ(lent, (std::vector<Got>{{0, 3, art(3, 0, 0, 0, "L30"), "", "H3290001000089", false}}));
}

// Past the last few links of a long line the walk keeps only what the searches of 同条 and 同法
// read of a link without a law in a text without a key: those searches still reach back over
// them to a law, and stop at the one that names the level.
TEST_F(TokenParserTest, SearchesReachBackOverManyLinks) {
  std::string items;
  for (int k = 0; k < 30; ++k) items += "前号、";
  const uint64_t after = 30 * 3;  // characters of the items
  const std::string m = "H3290001000089";
  struct Case {
    std::string text;
    std::vector<Got> want;
  } cases[] = {
      {"民法第一条、同法第三条、" + items + "同法第五条",
       {{0, 5, art(1), "", m, false},
        {6, 5, art(3), "", m, false},
        {12 + after, 5, art(5), "", m, false}}},
      {"民法第三条第二項、" + items + "同条第四項",
       {{0, 8, art(3, 2), "", m, false}, {9 + after, 5, art(3, 4), "", m, false}}},
      {"民法第三条、" + items + "同法同条第二項",
       {{0, 5, art(3), "", m, false}, {6 + after, 7, art(3, 2), "", m, false}}},
      // 前条 is the latest link that names 条: 同条 is its article (none here), not the law's.
      {"民法第三条第二項、前条、" + items + "同条第四項", {{0, 8, art(3, 2), "", m, false}}},
      {"民法第三条第二項、第七条、" + items + "同条第四項",
       {{0, 8, art(3, 2), "", m, false}, {13 + after, 5, art(3, 4), "", m, false}}},
  };
  for (const auto& c : cases) {
    paragraphs.clear();
    add("", c.text, {law(0, 2)});
    auto links = parse(0);
    EXPECT_EQ(summary(links), c.want) << c.text;
    for (const Link& l : links) {
      if (l.keisyo_link_index) {
        EXPECT_EQ(*l.keisyo_link_index, 0u) << c.text;
      }
    }
  }
}

TEST_F(TokenParserTest, TableIntroductionIsCarried) {
  paragraphs.clear();
  add(art(2, 1), "次の表の上欄に掲げる民法", {law(10, 2)});
  auto links = parse(0);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].hyo_keisyo);
  // The same wording in a table cell carries nothing.
  auto& text = std::get<TextParagraph>(paragraphs[0].paragraph);
  auto in_cell = parser.parse_text(JbnText(text), 0, ParagraphList(paragraphs), 0, 0, std::nullopt);
  ASSERT_EQ(in_cell.size(), 1u);
  EXPECT_FALSE(in_cell[0].hyo_keisyo);
}

TEST_F(TokenParserTest, ItemSubdivisionsExtendThePosition) {
  EXPECT_EQ(links_of("第三条第二号イ"), (std::vector<Got>{{0, 7, art(3, 1, 2, 1), "", "", false}}));
  paragraphs.clear();
  add(art(1, 1), "");
  add(art(2, 1), "前条第二号ロ");
  EXPECT_EQ(summary(parse(1)), (std::vector<Got>{{0, 6, art(1, 1, 2, 2), "", "", false}}));
}

TEST_F(TokenParserTest, RelativeItemContinuedBySubdivision) {
  paragraphs.clear();
  add(art(1, 1, 1), "");
  add(art(1, 1, 2), "前号イの規定");
  EXPECT_EQ(summary(parse(1)), (std::vector<Got>{{0, 3, art(1, 1, 1, 1), "", "", false}}));
  std::get<TextParagraph>(paragraphs[1].paragraph).text = "第一号及び同号ロ";
  EXPECT_EQ(summary(parse(1)), (std::vector<Got>{{0, 3, art(1, 1, 1), "", "", false},
                                                 {5, 3, art(1, 1, 1, 2), "", "", false}}));
}

TEST_F(TokenParserTest, StartIndexBeyondTheText) {
  paragraphs.clear();
  add(art(2, 1), "第三条");
  auto& p = std::get<TextParagraph>(paragraphs[0].paragraph);
  EXPECT_TRUE(
      parser.parse_text(JbnText(p), 3, ParagraphList(paragraphs), 0, -1, std::nullopt).empty());
  EXPECT_TRUE(
      parser.parse_text(JbnText(p), 0, ParagraphList(paragraphs), 5, -1, std::nullopt).empty());
}

JbnTextToken typed(const char* type, int32_t keisyou = 0) {
  JbnTextToken t;
  t.token_type = type;
  t.keisyou_token_index = keisyou;
  return t;
}

TEST(TokenInheritance, BracketsHandOnTheInheritance) {
  // Each "）" hands on what its "（" inherited, however many tokens stand between them.
  std::vector<const char*> long_run = {"POS_KEY"};
  std::vector<int32_t> long_expected = {-1};
  for (int k = 0; k < 3000; ++k) {
    long_run.push_back(k % 2 ? "OTHER_TEXT" : "PAREN_START");
    long_expected.push_back(k == 0 ? 0 : -1);
  }
  for (int k = 0; k < 1500; ++k) {
    long_run.push_back("PAREN_END");
    long_expected.push_back(k == 1499 ? 0 : -1);
  }
  const struct {
    std::vector<const char*> types;
    std::vector<int32_t> keisyou;
  } cases[] = {
      {{"POS_KEY", "PAREN_START", "OTHER_TEXT", "PAREN_END", "CONN_WORD", "POS_KEY"},
       {-1, 0, -1, 0, 0, 0}},
      {{"OTHER_TEXT", "PAREN_END"}, {-1, -1}},
      {{"POS_KEY", "PAREN_START", "POS_KEY", "PAREN_START", "PAREN_END", "PAREN_END", "OTHER_TEXT",
        "PAREN_END"},
       {-1, 0, 0, 2, 2, 0, -1, -1}},
      {long_run, long_expected},
  };
  for (const auto& c : cases) {
    TokenList tokens;
    std::vector<int32_t> got;
    for (const char* type : c.types) {
      JbnTextToken t = typed(type);
      t.process_type = "NONE";
      t.index = tokens.size();
      tokens.push_back(std::move(t));
      jbn_text_parser::assign_keisyou_token_index(tokens, tokens.size() - 1);
      got.push_back(tokens.back().keisyou_token_index);
    }
    EXPECT_EQ(got, c.keisyou) << c.types.size() << " tokens";
  }
}

TEST(TokenInheritance, ConnectiveStandingBefore) {
  std::vector<JbnTextToken> three = {typed("POS_KEY"), typed("CONN_WORD"), typed("POS_KEY")};
  three[1].setsuzokugo_conf = std::make_shared<const Setsuzokugo>(Setsuzokugo{"及び", "AND", "1"});
  const TokenList tokens(three);
  EXPECT_FALSE(jbn_text_parser::effective_setsuzokugo_conf(tokens, 0));
  EXPECT_EQ(jbn_text_parser::effective_setsuzokugo_conf(tokens, 1)->setsuzokugo, "及び");
  EXPECT_EQ(jbn_text_parser::effective_setsuzokugo_conf(tokens, 2)->setsuzokugo, "及び");
}

}  // namespace
}  // namespace kirto_core
