/*
 * Runs the tokenizer on short legal phrases, from the reader of a single position up to whole
 * paragraphs, and compares the kind, offset and lengths of what it finds. make_config builds a
 * small configuration, the fixture creates a parser from it, and dump walks a paragraph token by
 * token. prepare_paragraph comes before reading, because it gathers the candidates for that one
 * text. The parser follows later changes to the fixture's config, which several tests use to
 * switch settings. Offsets and lengths count characters, not bytes.
 */
#include <gtest/gtest.h>

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/exclude_word_parser.hpp"
#include "legal/kirto_core/jbn_text_tokenizer.hpp"
#include "legal/kirto_core/jkghss_tokenizer.hpp"
#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/relative_pos_tokenizer.hpp"
#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {
namespace {

using tamsu::BexoPosKeyDetailHss;
using tamsu::BexoPosKeyDetailJkgEx;

// The code of the jurisdiction equals the one in Config, so create can find it. Tests that append
// a faulty entry count on the lists built here: a third connective gets index 2.
Config make_config() {
  Config c;
  c.jtt_cd = "000";
  Jititai j;
  j.jtt_cd = "000";
  j.inyou_keisyou.setuzokugo = {{"及び", "AND", "1"}, {"又は", "OR", "2"}};
  // The blanks around 同法 are part of the input: a later test expects the parser to hold the word
  // without them.
  j.inyou_keisyou.douhou = {{" 同法 ", {"法"}, {"法律"}}, {"同令", {"令"}, {"政令"}}};
  ParserSetting s;
  s.curr_parsed = true;
  s.curr_suffix = true;
  s.suffix_list = std::vector<std::string>{"ただし書", "前段"};
  j.parser_setting = s;
  c.jititai_list.push_back(j);
  return c;
}

// The tokens of a whole text, as the token parser reads them.
struct Dump {
  std::string type;
  uint64_t offset;
  uint64_t length;
  // Compared apart from length because the two can differ: for ただし書の表 the second token covers の表
  // with length 2 but has a linked length of 0.
  uint64_t linked;
  bool operator==(const Dump&) const = default;
};
// Lets gtest print a failing dump in readable form, such as POS_KEY@0+3/3.
std::ostream& operator<<(std::ostream& os, const Dump& d) {
  return os << d.type << "@" << d.offset << "+" << d.length << "/" << d.linked;
}

// Reads a whole paragraph the way a caller does: prepare it once, then ask for the next token at
// the index where the last one ended.
std::vector<Dump> dump(JbnTextParser& p, TextParagraph para, uint8_t style = 0) {
  JbnText source(para);
  p.prepare_paragraph(source);
  auto offsets = char_byte_offsets(para.text);
  std::vector<Dump> out;
  uint64_t i = 0;
  // The table has one entry more than the text has characters, so the loop ends when the index
  // reaches the end of the text.
  while (i + 1 < offsets.size()) {
    auto t = p.next_token(source, i, style, offsets);
    // If no token comes back the dump stops early, and the comparison fails on the shorter list.
    if (!t) break;
    out.push_back({t->token_type, t->offset, t->length, t->linked_length});
    // Steps by the full length, not the linked one, so that text a token covers without linking is
    // not read twice. The loop relies on a length above 0 to end.
    i += t->length;
  }
  return out;
}

class TokenizerTest : public ::testing::Test {
 protected:
  // Declared before the parser because members are set up in this order and create takes both
  // config and style.
  Config config = make_config();
  uint8_t style = 0;
  // Dereferenced without a check: the fixture's configuration must be one that create accepts.
  JbnTextParser parser = *JbnTextParser::create(config, style);
};

TEST(PosJkgHssParser, ReadsTheFirstExpression) {
  struct Case {
    const char* text;
    JkgLevel jkg;
    HssLevel hss;
    bool found;
    // The limited length is the part that still counts at the given depth: 第二項 under Jou is read
    // with length 3 but counts 0, and 第三条の二第一項第四号 under Kou is read with 11 and counts 8. For
    // headings the cut is not the same at each level: 第二節 and 第二款 under Syou still count 3.
    uint64_t start, length, limited;
  } cases[] = {
      {"", JkgLevel::None, HssLevel::None, false, 0, 0, 0},
      {"規定する", JkgLevel::None, HssLevel::None, false, 0, 0, 0},
      {"条例第三条", JkgLevel::None, HssLevel::None, false, 0, 0, 0},
      {"前条", JkgLevel::None, HssLevel::None, false, 0, 0, 0},
      {"第三条及び第四条", JkgLevel::None, HssLevel::None, true, 0, 3, 3},
      {"三条", JkgLevel::None, HssLevel::None, true, 0, 2, 2},
      {"第 三\u3000条", JkgLevel::None, HssLevel::None, true, 0, 5, 5},
      {"第三条の二の三の四の五", JkgLevel::None, HssLevel::None, true, 0, 9, 9},
      {"第三条第第二項", JkgLevel::None, HssLevel::None, true, 0, 3, 3},
      {"第三条 第二項", JkgLevel::None, HssLevel::None, true, 0, 7, 7},
      {"第二項", JkgLevel::Jou, HssLevel::None, true, 0, 3, 0},
      {"第二章", JkgLevel::None, HssLevel::Hen, true, 0, 3, 0},
      {"第五目", JkgLevel::None, HssLevel::Kan, true, 0, 3, 0},
      {"第二節", JkgLevel::None, HssLevel::Syou, true, 0, 3, 3},
      {"第二款", JkgLevel::None, HssLevel::Syou, true, 0, 3, 3},
      {"同法第三条の二第一項第四号", JkgLevel::Kou, HssLevel::None, true, 2, 11, 8},
  };
  // Each case gets a new reader, so the zeros expected where nothing is found do not depend on an
  // earlier read.
  for (const auto& c : cases) {
    PosJkgHssParser p;
    EXPECT_EQ(p.parse(c.text, c.jkg, c.hss), c.found) << c.text;
    EXPECT_EQ(p.start(), c.start) << c.text;
    EXPECT_EQ(p.length(), c.length) << c.text;
    EXPECT_EQ(p.limited_length(), c.limited) << c.text;
    EXPECT_EQ(p.detail().has_value(), c.found) << c.text;
  }
  PosJkgHssParser p;
  // Three branch numbers at most are read. The の五 is left out, which is why the table above gives
  // length 9 for this text.
  ASSERT_TRUE(p.parse("第三条の二の三の四の五", JkgLevel::None, HssLevel::None));
  auto jkg = std::get<BexoPosKeyDetailJkgEx>(*p.detail()).jkg;
  EXPECT_EQ(jkg.jou_oya, 3u);
  EXPECT_EQ(jkg.jou_eda1, 2u);
  EXPECT_EQ(jkg.jou_eda3, 4u);
  ASSERT_TRUE(p.parse("第二項", JkgLevel::Jou, HssLevel::None));
  EXPECT_TRUE(p.is_jkg());
  // The paragraph number lies below the article limit: it is recognised, but the detail keeps its
  // default values.
  EXPECT_EQ(std::get<BexoPosKeyDetailJkgEx>(*p.detail()), BexoPosKeyDetailJkgEx{});
  // The limits belong to the call, not to the reader, so the same object can switch from articles
  // to headings.
  ASSERT_TRUE(p.parse("第一編第二款", JkgLevel::None, HssLevel::Kan));
  auto hss = std::get<BexoPosKeyDetailHss>(*p.detail());
  EXPECT_EQ(hss.hen_oya, 1u);
  EXPECT_EQ(hss.kan_oya, 2u);
  // The text skips from 編 to 款; a level it does not name stays 0.
  EXPECT_EQ(hss.syou_oya, 0u);
  ASSERT_TRUE(p.parse("第五目", JkgLevel::None, HssLevel::Kan));
  // 目 is deeper than Kan, so its number 5 is not stored although the expression is found.
  EXPECT_EQ(std::get<BexoPosKeyDetailHss>(*p.detail()).moku_oya, 0u);
  EXPECT_FALSE(p.parse("条例", JkgLevel::None, HssLevel::None));
  // A read that finds nothing clears the detail left by the one before.
  EXPECT_FALSE(p.detail());
}

TEST_F(TokenizerTest, SubdivisionLabelsFollowTheDepth) {
  TextParagraph para{"", "", {}, 0};
  parser.prepare_paragraph(JbnText(para));
  PosJkgHssParser& vertical = parser.position_reader_3;
  // The worked example: labels deeper than the depth are read but stored nowhere.
  ASSERT_TRUE(vertical.parse("同法第三条の二第一項第四号イ", JkgLevel::Kou, HssLevel::None));
  // 同法 is skipped, so the expression starts at character 2. Its length is 5 + 3 + 3 + 1 = 12, of
  // which the article and paragraph, 5 + 3 = 8, lie within Kou.
  EXPECT_EQ(vertical.start(), 2u);
  EXPECT_EQ(vertical.length(), 12u);
  EXPECT_EQ(vertical.limited_length(), 8u);
  auto d = std::get<BexoPosKeyDetailJkgEx>(*vertical.detail());
  EXPECT_EQ(d.jkg.jou_oya, 3u);
  EXPECT_EQ(d.jkg.jou_eda1, 2u);
  EXPECT_EQ(d.jkg.kou_oya, 1u);
  EXPECT_EQ(d.jkg.gou_oya, 0u);
  EXPECT_EQ(d.gou_saibun1, 0u);

  // Mixed forms in one text: a blank before ロ, full-width brackets with a full-width digit, then
  // half-width brackets with a roman numeral.
  ASSERT_TRUE(vertical.parse("第一号 ロ（２）(ii)", JkgLevel::GouSaibun2, HssLevel::None));
  d = std::get<BexoPosKeyDetailJkgEx>(*vertical.detail());
  EXPECT_EQ(d.jkg.gou_oya, 1u);
  // ロ is the second label in its series, so it is stored as 2, just like （２）. The (ii) is one
  // level below the limit and leaves gou_saibun3 at 0.
  EXPECT_EQ(d.gou_saibun1, 2u);
  EXPECT_EQ(d.gou_saibun2, 2u);
  EXPECT_EQ(d.gou_saibun3, 0u);
  // The whole text is 12 characters including the blank; the part up to （２） is 8.
  EXPECT_EQ(vertical.length(), 12u);
  EXPECT_EQ(vertical.limited_length(), 8u);

  // Both labels are read, giving a total of 4, but the limit counts just the first, so
  // counted_length is 1 and gou_saibun2 stays 0.
  auto labels = parse_gou_saibun("イ（１）", 0, vertical.label_lists(), JkgLevel::GouSaibun1);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->total_length, 4u);
  EXPECT_EQ(labels->counted_length, 1u);
  EXPECT_EQ(labels->detail.gou_saibun1, 1u);
  EXPECT_EQ(labels->detail.gou_saibun2, 0u);
  // Text that does not start with a label gives no result, even with no depth limit.
  EXPECT_FALSE(parse_gou_saibun("及び", 0, vertical.label_lists(), JkgLevel::None));
}

TEST_F(TokenizerTest, TokenDumps) {
  // Small differences in the text decide the reading. 「第一条」 is plain text, but without the closing
  // bracket the article is read as a position. 附則第二条 is one FUSOKU token, while 附則の規定 is plain. A
  // full-width （ is a token of its own, while a half-width one becomes OTHER_TEXT.
  struct Case {
    const char* text;
    // The tokens of a row follow each other without gaps and their lengths add up to the text. A
    // trailing 各号 joins the reference before it, so 前二項各号 is a single token of 5.
    std::vector<Dump> want;
  } cases[] = {
      {"あ", {{"OTHER_TEXT", 0, 1, 1}}},
      {"ああ「いい」うう", {{"OTHER_TEXT", 0, 8, 8}}},
      {"あい（", {{"OTHER_TEXT", 0, 2, 2}, {"PAREN_START", 2, 1, 1}}},
      {"「第一条」", {{"OTHER_TEXT", 0, 5, 5}}},
      {"「第一条", {{"OTHER_TEXT", 0, 1, 1}, {"POS_KEY", 1, 3, 3}}},
      {"第三条第二項の規定", {{"POS_KEY", 0, 6, 6}, {"OTHER_TEXT", 6, 3, 3}}},
      {"附則第二条", {{"FUSOKU", 0, 5, 5}}},
      {"附則の規定", {{"OTHER_TEXT", 0, 5, 5}}},
      {"第一条各号", {{"POS_KEY", 0, 5, 5}}},
      {"同法施行規則", {{"RELATE_POS_KEY_DOU_HOU_KANKEI", 0, 6, 6}}},
      {"同法施行の日", {{"RELATE_POS_KEY_DOU_HOU", 0, 2, 2}, {"OTHER_TEXT", 2, 4, 4}}},
      {"同条各号", {{"RELATE_POS_KEY_DOU_JOU", 0, 4, 4}}},
      {"前条及び前二項各号",
       {{"RELATE_POS_KEY_PREV", 0, 2, 2},
        {"CONN_WORD", 2, 2, 2},
        {"RELATE_POS_KEY_PREV", 4, 5, 5}}},
      {"次の各号", {{"RELATE_POS_KEY_NEXT", 0, 4, 4}}},
      {"この号又は本条",
       {{"RELATE_POS_KEY_CURR", 0, 3, 3},
        {"CONN_WORD", 3, 2, 2},
        {"RELATE_POS_KEY_CURR", 5, 2, 2}}},
      {"第一条から第三条まで",
       {{"POS_KEY", 0, 3, 3},
        {"CONN_WORD_FROM", 3, 2, 2},
        {"POS_KEY", 5, 3, 3},
        {"CONN_WORD_TO", 8, 2, 2}}},
      {"第一条乃至第三条",
       {{"POS_KEY", 0, 3, 3}, {"CONN_WORD_FROM", 3, 2, 2}, {"POS_KEY", 5, 3, 3}}},
      {"ただし書の表", {{"TADASHIGAKI", 0, 4, 4}, {"TADASHIGAKI", 4, 2, 0}}},
      {"列記以外の部分", {{"TADASHIGAKI", 0, 7, 0}}},
      {"別表第一甲及び様式第二",
       {{"POS_KEY", 0, 5, 5}, {"CONN_WORD", 5, 2, 2}, {"POS_KEY", 7, 4, 4}}},
      {"(第一条)", {{"OTHER_TEXT", 0, 1, 1}, {"POS_KEY", 1, 3, 3}, {"OTHER_TEXT", 4, 1, 1}}},
  };
  for (const auto& c : cases) {
    // One parser serves all rows; dump prepares it afresh for each text.
    EXPECT_EQ(dump(parser, {"", c.text, {}, 0}), c.want) << c.text;
  }
}

TEST_F(TokenizerTest, StylesSwitchRelativeReferencesOff) {
  // These are the codes JkgStyle::parse gives for none-vertical and none-horizontal.
  for (uint8_t s : {2, 3}) {
    // The style is set in the fixture as well as passed to dump, so the parser and the call agree.
    style = s;
    EXPECT_EQ(dump(parser, {"", "前条", {}, 0}, s), (std::vector<Dump>{{"OTHER_TEXT", 0, 2, 2}}));
    EXPECT_EQ(dump(parser, {"", "前各号", {}, 0}, s), (std::vector<Dump>{{"OTHER_TEXT", 0, 3, 3}}));
    EXPECT_EQ(dump(parser, {"", "この条", {}, 0}, s), (std::vector<Dump>{{"OTHER_TEXT", 0, 3, 3}}));
    // 同条 refers to something named earlier in the text and is still read in these styles, unlike
    // 前条, 前各号 and この条.
    EXPECT_EQ(
        dump(parser, {"", "同条から", {}, 0}, s),
        (std::vector<Dump>{{"RELATE_POS_KEY_DOU_JOU", 0, 2, 2}, {"CONN_WORD_FROM", 2, 2, 2}}));
  }
  config.jititai_list[0].parser_setting->curr_parsed = false;
  EXPECT_EQ(dump(parser, {"", "本条", {}, 0}), (std::vector<Dump>{{"OTHER_TEXT", 0, 2, 2}}));
}

TEST_F(TokenizerTest, LevelLimitDropsDeeperReferences) {
  // Set after the parser was created, and it still takes effect. With the limit at KOU, references
  // by 号 turn into plain text while 同項 is still read.
  config.jititai_list[0].parser_setting->jkg_level = "KOU";
  EXPECT_EQ(dump(parser, {"", "同号", {}, 0}), (std::vector<Dump>{{"OTHER_TEXT", 0, 2, 2}}));
  EXPECT_EQ(dump(parser, {"", "前号", {}, 0}), (std::vector<Dump>{{"OTHER_TEXT", 0, 2, 2}}));
  EXPECT_EQ(dump(parser, {"", "同項", {}, 0}),
            (std::vector<Dump>{{"RELATE_POS_KEY_DOU_JOU", 0, 2, 2}}));
}

TEST_F(TokenizerTest, RelativeTokensCarryCountsLevelsAndEntries) {
  TextParagraph para{"", "前十二条次章同法", {}, 0};
  JbnText source(para);
  parser.prepare_paragraph(source);
  auto offsets = char_byte_offsets(para.text);
  // The three references start at characters 0, 4 and 6, since 前十二条 takes four characters and 次章
  // two.
  auto prev = parser.read_token_at(source, 0, 0, offsets);
  // The kanji numeral 十二 is turned into a count.
  EXPECT_EQ(prev->relative_pos_count, 12u);
  EXPECT_EQ(prev->jkg_level, JkgLevel::Jou);
  EXPECT_EQ(prev->poskey_soz_bunrui, SozBunrui::Honsoku);
  auto next = parser.read_token_at(source, 4, 0, offsets);
  EXPECT_EQ(next->token_type, "RELATE_POS_KEY_NEXT");
  // A reference without a number, such as 次章, counts as one step.
  EXPECT_EQ(next->relative_pos_count, 1u);
  EXPECT_EQ(next->hss_level, HssLevel::Syou);
  // 章 is a heading level, so the token is marked Hss and carries hss_level, where the one for 条
  // above carries jkg_level.
  EXPECT_EQ(next->poskey_use_kbn, PosKeyUseKbn::Hss);
  auto dou = parser.read_token_at(source, 6, 0, offsets);
  EXPECT_EQ(dou->process_type, "RELATE_POS_KEY_DOU_HOU");
  // The token carries the matching configuration entry, so its titles can be read from the token
  // itself.
  ASSERT_TRUE(dou->douhou);
  EXPECT_EQ(dou->douhou->title, std::vector<std::string>{"法律"});
  // Both words come out in configuration order, with the blanks around 同法 removed.
  EXPECT_EQ(parser.douhou_texts, (std::vector<std::string>{"同法", "同令"}));

  TextParagraph each{"", "前各号及び", {}, 0};
  JbnText each_source(each);
  parser.prepare_paragraph(each_source);
  auto e = parser.read_token_at(each_source, 0, 0, char_byte_offsets(each.text));
  // 前各号 names no number and gives 0, which must stay distinct from the 1 of 次章.
  EXPECT_EQ(e->relative_pos_count, 0u);
  EXPECT_EQ(e->jkg_level, JkgLevel::Gou);
  auto conn = parser.read_token_at(each_source, 3, 0, char_byte_offsets(each.text));
  // The connective token carries its configuration entry, here with the group of 及び.
  EXPECT_EQ(conn->setsuzokugo_conf->group, "AND");
}

TEST_F(TokenizerTest, ExclusionWordsAndLinksWin) {
  config.jititai_list[0].exclude_word_list = std::vector<std::string>{"第三者"};
  // The excluded word does not become a token of its own: 第三者 and the の after it form one plain
  // text of 4, and reading resumes at the real article.
  EXPECT_EQ(dump(parser, {"", "第三者の第三条", {}, 0}),
            (std::vector<Dump>{{"OTHER_TEXT", 0, 4, 4}, {"POS_KEY", 4, 3, 3}}));
  Link link;
  link.offset = 0;
  // Ends inside 第三条, after 民法第三. The link wins over the article, and the 条 left over becomes a
  // plain token of length 1 before 別表第一.
  link.length = 4;
  link.hou_name = "民法";
  TextParagraph para{"", "民法第三条別表第一", {link}, 0};
  auto tokens = dump(parser, para);
  EXPECT_EQ(tokens,
            (std::vector<Dump>{
                {"LINK_PARSED_TEXT", 0, 4, 4}, {"OTHER_TEXT", 4, 1, 1}, {"POS_KEY", 5, 4, 4}}));
  JbnText source(para);
  // dump prepared a source object of its own, so this one is prepared again before a direct read.
  parser.prepare_paragraph(source);
  auto t = parser.read_token_at(source, 0, 0, char_byte_offsets(para.text));
  ASSERT_TRUE(t->hou_link);
  EXPECT_EQ(t->hou_link->hou_name, "民法");
}

TEST_F(TokenizerTest, CandidatesAreRebuiltForEveryText) {
  Cell first{"別表第一", {}, 0, 0, 0, 0};
  parser.prepare_paragraph(JbnText(first));
  ASSERT_EQ(parser.table_tokens.size(), 1u);
  EXPECT_EQ(parser.table_tokens[0].poskey_soz_bunrui, SozBunrui::Beppyou);
  // The second text holds a form but no table. The table list must come back empty, or a token
  // from the first text would be offered at offsets that mean nothing here.
  Cell second{"様式", {}, 0, 0, 0, 0};
  parser.prepare_paragraph(JbnText(second));
  EXPECT_TRUE(parser.table_tokens.empty());
  EXPECT_EQ(parser.form_tokens.size(), 1u);
}

TEST(Tokenizer, ConfigurationFaultsAreRefusedAtSetUp) {
  Config c = make_config();
  c.jtt_cd = "999";
  uint8_t style = 0;
  auto p = JbnTextParser::create(c, style);
  ASSERT_FALSE(p);
  // The message names the code that was not found.
  EXPECT_NE(p.error().find("999"), std::string::npos);

  Config empty_conn = make_config();
  empty_conn.jititai_list[0].inyou_keisyou.setuzokugo.push_back({"", "g", "a"});
  // The position in the message counts from 0, so the third entry is reported as 2.
  EXPECT_EQ(JbnTextParser::create(empty_conn, style).error(),
            "jurisdiction \"000\": connective 2 is empty");
  Config blank_douhou = make_config();
  // A word made of nothing but a blank is refused, while 同法 with blanks around it is accepted.
  blank_douhou.jititai_list[0].inyou_keisyou.douhou.push_back({" ", {}, {}});
  EXPECT_FALSE(JbnTextParser::create(blank_douhou, style));
  Config empty_word = make_config();
  // One empty word is enough to refuse the list, even after a good one.
  empty_word.jititai_list[0].exclude_word_list = std::vector<std::string>{"第三者", ""};
  EXPECT_FALSE(JbnTextParser::create(empty_word, style));
  Config empty_suffix = make_config();
  empty_suffix.jititai_list[0].parser_setting->suffix_list->push_back("");
  EXPECT_FALSE(JbnTextParser::create(empty_suffix, style));
}

TEST_F(TokenizerTest, PremadeTokenReadInsideStartsAtTheIndex) {
  config.jititai_list[0].exclude_word_list = std::vector<std::string>{"第三者"};
  TextParagraph para{"", "第三者", {}, 0};
  JbnText source(para);
  parser.prepare_paragraph(source);
  // Index 1 lies inside the excluded word at 0 to 2. The token is cut to start at the index and
  // keeps its end: offset 1, length 2.
  auto t = parser.read_token_at(source, 1, 0, char_byte_offsets(para.text));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->offset, 1u);
  EXPECT_EQ(t->length, 2u);
}

TEST(Recognisers, PositionTokensAndReparse) {
  PosJkgHssParser plain, alt1, alt2;
  jkghss_tokenizer::JkgHssContext ctx{JkgLevel::None, HssLevel::None, plain, alt1, alt2, true};
  TextParagraph para{"", "第三条第一号の三", {}, 0};
  JbnText source(para);
  auto offsets = char_byte_offsets(para.text);
  // At index 1 the text goes on with 三条, which PosJkgHssParser accepts without 第, yet no position
  // token may start there.
  EXPECT_FALSE(jkghss_tokenizer::pos_key_token(ctx, source, 1, {}, false, false, offsets));
  auto t = jkghss_tokenizer::pos_key_token(ctx, source, 0, {}, false, false, offsets);
  ASSERT_TRUE(t);
  // The article, the item and its branch number の三 are read as one token over all 8 characters.
  EXPECT_EQ(t->length, 8u);
  EXPECT_EQ(t->poskey_use_kbn, PosKeyUseKbn::Jkg);
  EXPECT_FALSE(t->jkg_level);
  // The alternate reads nothing longer: no token on reparse.
  EXPECT_FALSE(jkghss_tokenizer::pos_key_token(ctx, source, 0, {}, true, false, offsets));

  JbnTextToken article = *t;
  // Clears the item number in a copy, so the token before names the article alone. No subdivision
  // token may come out at index 3 after it.
  std::get<BexoPosKeyDetailJkgEx>(*article.poskey_detail).jkg.gou_oya = 0;
  EXPECT_FALSE(jkghss_tokenizer::gou_saibun_token(ctx, source, 3, 0, false, TokenList({article}),
                                                  char_byte_offsets(source.text())));
}

TEST(Exclusion, WordsGiveWayToLinks) {
  // Returns plain pairs of offset and length so that cases fit on one line. The word list is taken
  // by value, which gives the parser an address to point to.
  auto tokens = [](std::vector<std::string> words, std::string text, std::vector<Link> links) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& t :
         exclude_word_parser::parse_exclude_words(&words, text, links, char_byte_offsets(text))) {
      out.emplace_back(t.offset, t.length);
    }
    return out;
  };
  using V = std::vector<std::pair<uint64_t, uint64_t>>;
  auto link = [](uint64_t o, uint64_t l) {
    Link k;
    k.offset = o;
    k.length = l;
    return k;
  };
  EXPECT_EQ(tokens({}, "第三者の権利", {}), V{});
  EXPECT_EQ(tokens({"第三者"}, "", {}), V{});
  EXPECT_EQ(tokens({"第三者"}, "第三者の権利", {}), (V{{0, 3}}));
  // A word that covers exactly the same characters as the link stays. With one character more in
  // the link, as in the next case, the word gives way.
  EXPECT_EQ(tokens({"第三者"}, "第三者の権利", {link(0, 3)}), (V{{0, 3}}));
  EXPECT_EQ(tokens({"第三者"}, "第三者の権利", {link(0, 4)}), V{});
  // The word at 1 to 2 lies inside the link at 0 to 2 and gives way.
  EXPECT_EQ(tokens({"三者"}, "第三者の権利", {link(0, 3)}), V{});
  // The scan resumes right at the end of the link: a word there is still found.
  EXPECT_EQ(tokens({"AB"}, "xABAB", {link(0, 3)}), (V{{3, 2}}));
  // List order decides between words starting at the same place, not length: with A first, as in
  // the next case, the shorter word is taken.
  EXPECT_EQ(tokens({"AB", "A"}, "AB", {}), (V{{0, 2}}));
  EXPECT_EQ(tokens({"A", "AB"}, "AB", {}), (V{{0, 1}}));
  EXPECT_EQ(tokens({"A"}, "AA", {}), (V{{0, 1}, {1, 1}}));
  // An empty word is skipped here and does not hide the word after it.
  EXPECT_EQ(tokens({"", "A"}, "xA", {}), (V{{1, 1}}));
  std::vector<std::string> words = {"A"};
  // A null pointer stands for no list at all and gives no tokens.
  EXPECT_TRUE(
      exclude_word_parser::parse_exclude_words(nullptr, "A", {}, char_byte_offsets("A")).empty());
}

TEST(Appendix, PatternsMatchWholeExpressions) {
  struct Case {
    const base::Regex& re;
    const char* text;
    const char* match;
  } cases[] = {
      {furoku_regex(), "付録第二号の三", "付録第二号の三"},
      {furoku_regex(), "附録第二号ノ三", "附録第二号ノ三"},
      {furoku_regex(), "付録", "付録"},
      {beppyou_regex(), "別表第三の二", "別表第三の二"},
      {beppyou_regex(), "別表二―一", "別表二―一"},
      {beppyou_regex(), "別表二－一－三", "別表二－一－三"},
      {beppyou_regex(), "附則別表第一", "附則別表第一"},
      {youshiki_regex(), "別記様式第一号（その二）", "別記様式第一号（その二）"},
      {youshiki_regex(), "様式第三号の二", "様式第三号の二"},
      {youshiki_regex(), "第一号書式", "第一号書式"},
  };
  for (const auto& c : cases) {
    auto m = c.re.search(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->str(), c.match);
    // search can match anywhere in the text, so the start is checked besides the matched string.
    EXPECT_EQ(m->begin(), 0u);
  }
  EXPECT_EQ(whole_law_key().to_poskey_string(),
            tamsu::BexoPosKey::from_str("h:A:::0:").to_poskey_string());
  EXPECT_EQ(beppyou_key("別表第一").part_code, "S10");
  // The strings differ only in the dash: ― comes out as －, so that both spellings of a number can
  // be compared.
  EXPECT_EQ(unify_dashes("二―一"), "二－一");
}

TEST(Appendix, FindsTheParagraphTitled) {
  // The stored title carries a note in brackets that a citation usually leaves out.
  std::vector<tamsu::BexoPosKey> keys = {beppyou_key("別表第一（第五条関係）"),
                                         youshiki_key("様式第一")};
  tamsu::BexoPosKey supplementary = beppyou_key("別表第二");
  // Marks this key as belonging to another part, so the lookup below answers none for 別表第二
  // although the title is equal.
  supplementary.part_kind = "s";
  keys.push_back(supplementary);
  auto text_of = [](const std::optional<tamsu::BexoPosKey>& k) {
    return k ? std::get<tamsu::BexoPosKeyDetailSento>(k->detail).text : std::string("none");
  };
  EXPECT_EQ(text_of(find_appendix_key(keys, "別表第一")), "別表第一（第五条関係）");
  // The full-width blank inside the citation does not prevent the match.
  EXPECT_EQ(text_of(find_appendix_key(keys, "別表　第一")), "別表第一（第五条関係）");
  // The bracketed note may also stand in the citation and be absent from the stored title.
  EXPECT_EQ(text_of(find_appendix_key(keys, "様式第一（第三条関係）")), "様式第一");
  EXPECT_EQ(text_of(find_appendix_key(keys, "別表第二")), "none");
  EXPECT_EQ(text_of(find_appendix_key({}, "別表第一")), "none");
}

TEST(Scans, TablesFormsAndAppendices) {
  // Takes the scan function as a parameter, so tables, forms and appendices share one way of
  // calling and comparing.
  auto scan = [](auto fn, std::string text, const std::vector<JbnTextToken>& prev) {
    TextParagraph p{"", text, {}, 0};
    std::vector<Dump> out;
    // No result and an empty list both end up as an empty dump, so these cases do not tell them
    // apart.
    if (auto tokens = fn(JbnText(p), prev)) {
      for (const auto& t : *tokens) {
        // The first field holds the title taken from the detail here, not the token type as in
        // dump.
        out.push_back({std::get<tamsu::BexoPosKeyDetailSento>(*t.poskey_detail).text, t.offset,
                       t.length, t.linked_length});
      }
    }
    return out;
  };
  using V = std::vector<Dump>;
  EXPECT_EQ(scan(jkghss_tokenizer::scan_beppyou, "別表第一甲", {}), (V{{"別表第一甲", 0, 5, 5}}));
  // The second 別表 starts a new token instead of being drawn into the first.
  EXPECT_EQ(scan(jkghss_tokenizer::scan_beppyou, "別表第一別表第二", {}),
            (V{{"別表第一", 0, 4, 4}, {"別表第二", 4, 4, 4}}));
  EXPECT_EQ(scan(jkghss_tokenizer::scan_beppyou, "第一条", {}), V{});

  TextParagraph t1{"", "別表第一様式", {}, 0};
  auto tables = *jkghss_tokenizer::scan_beppyou(JbnText(t1), {});
  // The tables found in the same text are passed along. After 別表第一, the 様式 yields no form of its
  // own.
  EXPECT_EQ(scan(jkghss_tokenizer::scan_youshiki, "別表第一様式", tables), V{});
  // A form right after a table is its own citation.
  TextParagraph t2{"", "別表様式", {}, 0};
  auto bare = *jkghss_tokenizer::scan_beppyou(JbnText(t2), {});
  EXPECT_EQ(scan(jkghss_tokenizer::scan_youshiki, "別表様式", bare), (V{{"様式", 2, 2, 2}}));
  EXPECT_EQ(scan(jkghss_tokenizer::scan_furoku, "別表第一付録", {}), (V{{"付録", 4, 2, 2}}));
}

}  // namespace
}  // namespace kirto_core
