/*
 * Tests for building position keys from tokens and for the link helpers around them. The jkg and
 * hss helpers make details, token wraps one into a POS_KEY token, and results are compared as key
 * text, so a single string checks part, code, kind and numbers together. The tests move from keys
 * built on a base, through keys from the token alone or its level alone, to link changes and
 * finally to keys resolved inside a paragraph list.
 */
#include "legal/kirto_core/poskey_builder.hpp"

#include <gtest/gtest.h>

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/link_builder.hpp"

namespace kirto_core {
namespace {

using tamsu::BexoPosKey;
using tamsu::BexoPosKeyDetailHss;
using tamsu::BexoPosKeyDetailJkgEx;

BexoPosKeyDetailJkgEx jkg(uint64_t jou, uint64_t kou = 0, uint64_t gou = 0) {
  BexoPosKeyDetailJkgEx d;
  d.jkg.jou_oya = jou;
  d.jkg.kou_oya = kou;
  d.jkg.gou_oya = gou;
  return d;
}

BexoPosKeyDetailHss hss(uint64_t hen, uint64_t syou = 0, uint64_t setsu = 0) {
  BexoPosKeyDetailHss d;
  d.hen_oya = hen;
  d.syou_oya = syou;
  d.setsu_oya = setsu;
  return d;
}

// The part class defaults to the main provisions, whose letter is "h". Passing nullopt as the
// detail leaves a token that only the level builder can turn into a key.
JbnTextToken token(PosKeyUseKbn kind, std::optional<tamsu::BexoPosKeyDetail> detail,
                   SozBunrui soz = SozBunrui::Honsoku) {
  JbnTextToken t;
  t.token_type = "POS_KEY";
  t.poskey_use_kbn = kind;
  t.poskey_soz_bunrui = soz;
  t.poskey_detail = std::move(detail);
  return t;
}

BexoPosKey key_of(std::string_view text) { return BexoPosKey::from_str(text); }

// A missing key becomes a text no real key has, so the tables can expect absence in the same
// column as key texts.
std::string text_of(const std::optional<BexoPosKey>& key) {
  return key ? key->to_poskey_string() : "(none)";
}

TEST(PosKeyBuilder, OwnPositionOnABase) {
  struct Case {
    const char* name;
    JbnTextToken token;
    const char* base;
    // In the article family the numbers after "2:" are article, paragraph and item, each followed
    // by its branch numbers, then the subdivisions; in the heading family they run from part
    // downwards.
    const char* want;
  } cases[] = {
      {"item without paragraph names paragraph 1", token(PosKeyUseKbn::Jkg, jkg(3, 0, 2)),
       "h:hL30:::2:5.0.0.0-1.0-0.0.0-0-0-0-0", "h:hL30:::2:3.0.0.0-1.0-2.0.0-0-0-0-0"},
      {"paragraph inherits the article", token(PosKeyUseKbn::Jkg, jkg(0, 2)),
       "h:hL30:::2:5.0.0.0-1.0-0.0.0-0-0-0-0", "h:hL30:::2:5.0.0.0-2.0-0.0.0-0-0-0-0"},
      {"section inherits part and chapter", token(PosKeyUseKbn::Hss, hss(0, 0, 3)),
       "h:hK20:::1:1.0.0-2.0.0-0.0.0-0.0-0.0", "h:hK30:::1:1.0.0-2.0.0-3.0.0-0.0-0.0"},
      {"other family base is ignored", token(PosKeyUseKbn::Jkg, jkg(0, 2)),
       "h:hK20:::1:1.0.0-2.0.0-0.0.0-0.0-0.0", "h:hL30:::2:0.0.0.0-2.0-0.0.0-0-0-0-0"},
      {"supplementary class letter", token(PosKeyUseKbn::Jkg, jkg(2), SozBunrui::SeiFusoku),
       "h:hL30:::2:5.0.0.0-1.0-0.0.0-0-0-0-0", "h:sL30:::2:2.0.0.0-0.0-0.0.0-0-0-0-0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(poskey_builder::build_from_token_and_base(c.token, key_of(c.base))), c.want)
        << c.name;
  }
}

TEST(PosKeyBuilder, OwnPositionAlone) {
  // The same title is used twice below: with the appended-table class the key carries code S10,
  // with the main provisions no code at all, because only appendix classes have one.
  tamsu::BexoPosKeyDetailSento title;
  title.set_text("別表第一");
  struct Case {
    const char* name;
    JbnTextToken token;
    const char* want;
  } cases[] = {
      {"article", token(PosKeyUseKbn::Jkg, jkg(3)), "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0"},
      {"chapter", token(PosKeyUseKbn::Hss, hss(1, 2)), "h:hK20:::1:1.0.0-2.0.0-0.0.0-0.0-0.0"},
      {"appended table", token(PosKeyUseKbn::Sento, title, SozBunrui::Beppyou),
       "h:bS10:::3:別表第一"},
      {"free text in the main provisions", token(PosKeyUseKbn::Sento, title), "h:h:::3:別表第一"},
      {"no detail", token(PosKeyUseKbn::Jkg, std::nullopt), "(none)"},
      {"no key kind", token(PosKeyUseKbn::Jkg, jkg(3)), "(none)"},
  };
  // Row 5 is the "no key kind" case. The token helper always sets a kind, so it is cleared here;
  // the index must follow if rows are added or moved above it.
  cases[5].token.poskey_use_kbn.reset();
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(poskey_builder::build_from_token(c.token)), c.want) << c.name;
  }
}

TEST(PosKeyBuilder, LevelOnlyKeys) {
  // These tokens carry no detail: the level-only builder reads jkg_level or hss_level and puts a 1
  // at that level.
  JbnTextToken article = token(PosKeyUseKbn::Jkg, std::nullopt);
  article.jkg_level = JkgLevel::Jou;
  EXPECT_EQ(text_of(poskey_builder::build_from_token_level(article, nullptr)),
            "h:hL30:::2:1.0.0.0-0.0-0.0.0-0-0-0-0");
  // A subdivision level has no number of its own in this builder, so the key comes out with all
  // zeros rather than being refused.
  article.jkg_level = JkgLevel::GouSaibun2;
  EXPECT_EQ(text_of(poskey_builder::build_from_token_level(article, nullptr)),
            "h:hL30:::2:0.0.0.0-0.0-0.0.0-0-0-0-0");
  JbnTextToken item = token(PosKeyUseKbn::Jkg, std::nullopt);
  item.jkg_level = JkgLevel::Gou;
  // The base supplies article 4, the level gives item 1, and the paragraph between them defaults
  // to 1.
  BexoPosKey base = key_of("h:hL30:::2:4.0.0.0-0.0-0.0.0-0-0-0-0");
  EXPECT_EQ(text_of(poskey_builder::build_from_token_level(item, &base)),
            "h:hL30:::2:4.0.0.0-1.0-1.0.0-0-0-0-0");
  JbnTextToken chapter = token(PosKeyUseKbn::Hss, std::nullopt);
  chapter.hss_level = HssLevel::Syou;
  // Part 2 is inherited and chapter 1 comes from the level. The code becomes K20, that of the
  // chapter, not the K10 of the base.
  BexoPosKey part = key_of("h:hK10:::1:2.0.0-0.0.0-0.0.0-0.0-0.0");
  EXPECT_EQ(text_of(poskey_builder::build_from_token_level(chapter, &part)),
            "h:hK20:::1:2.0.0-1.0.0-0.0.0-0.0-0.0");
  // A base can't replace a missing level: without one there is no key.
  chapter.hss_level.reset();
  EXPECT_EQ(text_of(poskey_builder::build_from_token_level(chapter, &part)), "(none)");
}

TEST(PosKeyBuilder, ArticleCodePromotion) {
  // Only an exact "L20" changes; an empty code and the similar "L10" pass through as they are.
  for (auto [from, to] : {std::pair{"L20", "L30"}, {"L30", "L30"}, {"", ""}, {"L10", "L10"}}) {
    BexoPosKey key;
    key.part_code = from;
    poskey_builder::promote_article_code(key);
    EXPECT_EQ(key.part_code, to);
  }
}

TEST(PosKeyBuilder, TableContinuationAndExtension) {
  JbnTextToken table = token(PosKeyUseKbn::Sento, std::nullopt, SozBunrui::Beppyou);
  JbnTextToken item = token(PosKeyUseKbn::Jkg, jkg(0, 0, 2));
  // The indexes matter, because the link holding the table is found by comparing them with those
  // in its comp_token_list.
  table.index = 0;
  item.index = 1;
  item.linked_length = 3;
  const TokenList tokens({table, item});
  std::vector<Link> links(1);
  links[0].length = 4;
  links[0].comp_token_list = {table};
  // An item right after an appended table continues it. The next two checks fail for one reason
  // each: no token before the first, and no link to continue.
  EXPECT_TRUE(poskey_builder::is_table_continuation(tokens, 1, links));
  EXPECT_FALSE(poskey_builder::is_table_continuation(tokens, 0, links));
  EXPECT_FALSE(poskey_builder::is_table_continuation(tokens, 1, {}));
  // The item's linked length of 3 is added to the link's 4.
  poskey_builder::extend_previous_link(tokens, 1, links);
  EXPECT_EQ(links[0].length, 7u);

  links[0].comp_token_list[0].index = 9;  // the previous token is in no link
  // Had the link still been found, the length would now be 10.
  poskey_builder::extend_previous_link(tokens, 1, links);
  EXPECT_EQ(links[0].length, 7u);
}

TEST(PosKeyBuilder, PositionTokenTypes) {
  for (const char* type : {"FUSOKU", "POS_KEY", "RELATE_POS_KEY_CURR", "RELATE_POS_KEY_PREV",
                           "RELATE_POS_KEY_NEXT", "RELATE_POS_KEY_DOU_JOU"}) {
    JbnTextToken t;
    t.token_type = type;
    EXPECT_TRUE(poskey_builder::is_position_token(t)) << type;
  }
  // The first of these shares its prefix with accepted types, so matching by prefix would be
  // wrong; the whole name has to agree.
  for (const char* type : {"RELATE_POS_KEY_DOU_HOU", "LINK_PARSED_TEXT", "CONN_WORD_TO", ""}) {
    JbnTextToken t;
    t.token_type = type;
    EXPECT_FALSE(poskey_builder::is_position_token(t)) << type;
  }
}

TEST(PosKeyBuilder, AppendixKeysResolvedByTitle) {
  // The document's title has a bracketed addition that the citation leaves out. They still match,
  // and the link takes over the document's full key.
  std::vector<BexoPosKey> keys = {beppyou_key("別表第一（第三条関係）")};
  Link link;
  link.poskey_from = "h:bS10:::3:別表第一";
  link.poskey_to = "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0";
  poskey_builder::resolve_appendix_keys(link, keys);
  EXPECT_EQ(link.poskey_from, keys[0].to_poskey_string());
  EXPECT_EQ(link.poskey_to, "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0");

  Link unknown;
  // No appendix has this title, so the cited key stays as written.
  unknown.poskey_from = "h:bS10:::3:別表第九";
  poskey_builder::resolve_appendix_keys(unknown, keys);
  EXPECT_EQ(unknown.poskey_from, "h:bS10:::3:別表第九");

  // Only links into the own law are resolved.
  std::vector<Link> links(2, link);
  // The copied link already holds the resolved key, so both are set back to the cited title first;
  // otherwise the second link couldn't show that it was left alone.
  links[0].poskey_from = links[1].poskey_from = "h:bS10:::3:別表第一";
  // A law code marks this link as pointing to another law, whose appendices are not in the given
  // keys.
  links[1].hou_cd = "H401001000000001";
  link_builder::resolve_own_law_keys(links, keys, std::nullopt);
  EXPECT_EQ(links[0].poskey_from, keys[0].to_poskey_string());
  EXPECT_EQ(links[1].poskey_from, "h:bS10:::3:別表第一");
}

TEST(PosKeyBuilder, KeyWithinTheParagraph) {
  std::vector<ParagraphInfo> paragraphs(2);
  paragraphs[0].paragraph = TextParagraph{"h:hK20:::1:1.0.0-2.0.0-0.0.0-0.0-0.0", "", {}, 0};
  paragraphs[1].paragraph = TextParagraph{"h:hL30:::2:5.0.0.0-1.0-0.0.0-0-0-0-0", "", {}, 0};
  // Points the article paragraph at the heading in entry 0. The heading token below takes part 1
  // and chapter 2 from there, while the article token takes article 5 from the paragraph's own
  // key.
  paragraphs[1].hss_index = 0;
  const ParagraphList list(paragraphs);
  const ParagraphContext ctx{list, 1};
  EXPECT_EQ(text_of(position::token_key_in_paragraph(token(PosKeyUseKbn::Jkg, jkg(0, 3)), ctx)),
            "h:hL30:::2:5.0.0.0-3.0-0.0.0-0-0-0-0");
  EXPECT_EQ(text_of(position::token_key_in_paragraph(token(PosKeyUseKbn::Hss, hss(0, 0, 4)), ctx)),
            "h:hK30:::1:1.0.0-2.0.0-4.0.0-0.0-0.0");
  // With an empty key the paragraph offers no article to build on, so the same kind of token now
  // yields none. A new list and context are made for the changed records.
  paragraphs[1].paragraph = TextParagraph{};
  const ParagraphList unkeyed(paragraphs);
  EXPECT_EQ(text_of(position::token_key_in_paragraph(token(PosKeyUseKbn::Jkg, jkg(0, 3)),
                                                     ParagraphContext{unkeyed, 1})),
            "(none)");
}

}  // namespace
}  // namespace kirto_core
