/*
 * Tests for the position keys of legal text: which keys count as existing link destinations, how a
 * cursor finds neighbouring positions among paragraphs, and how key details are compared, cut and
 * filled. The article and heading helpers build the keys, in which a number of 0 leaves that level
 * unnamed, and para wraps a key's text into a paragraph record for the cursor tests. The last test
 * covers the parser helpers that drop superseded links, recognise markers and look up tokens and
 * links. Each test builds its own data, but the checks inside a test run in order, as a later
 * check may depend on a key added just before it.
 */
#include "legal/kirto_core/position.hpp"

#include <gtest/gtest.h>

#include "legal/kirto_core/appendix.hpp"
#include "legal/kirto_core/parser_util.hpp"
#include "legal/kirto_core/pos_key_atesaki_checker.hpp"

namespace kirto_core {
namespace {

using tamsu::BexoPosKey;

// An article-family key: article, paragraph, item and subdivision 1, with a part kind.
BexoPosKey article(uint64_t jou, uint64_t kou = 0, uint64_t gou = 0, uint64_t saibun1 = 0,
                   std::string part_kind = "h") {
  // Kind "2" goes with the article detail and "1" with the heading detail below; the two must
  // agree, since readers such as jkg fetch the detail by its type.
  BexoPosKey key;
  key.part_kind = part_kind;
  key.part_code = "L30";
  key.kind = "2";
  tamsu::BexoPosKeyDetailJkgEx d;
  d.jkg.jou_oya = jou;
  d.jkg.kou_oya = kou;
  d.jkg.gou_oya = gou;
  d.gou_saibun1 = saibun1;
  key.detail = d;
  return key;
}

BexoPosKey heading(uint64_t hen, uint64_t syou = 0, uint64_t setsu = 0, uint64_t kan = 0,
                   uint64_t moku = 0) {
  BexoPosKey key;
  key.part_kind = "h";
  key.kind = "1";
  tamsu::BexoPosKeyDetailHss d;
  d.hen_oya = hen;
  d.syou_oya = syou;
  d.setsu_oya = setsu;
  d.kan_oya = kan;
  d.moku_oya = moku;
  key.detail = d;
  return key;
}

// Throws std::bad_variant_access for a key without an article detail, so a wrong key family ends
// the test instead of comparing stray numbers.
const tamsu::BexoPosKeyDetailJkgEx& jkg(const BexoPosKey& k) {
  return std::get<tamsu::BexoPosKeyDetailJkgEx>(k.detail);
}

TEST(DestinationChecker, ArticlesByDepth) {
  // Adding paragraphs 1 and 2 of article 3 also makes article 3 itself a destination, but nothing
  // deeper: paragraph 3 and item 5 of paragraph 2 are still unknown.
  PosKeyAtesakiChecker c;
  c.add(article(3, 1));
  c.add(article(3, 2));
  EXPECT_TRUE(c.check(article(3)));
  EXPECT_TRUE(c.check(article(3, 1)));
  EXPECT_TRUE(c.check(article(3, 2)));
  EXPECT_FALSE(c.check(article(3, 3)));
  EXPECT_FALSE(c.check(article(4)));
  EXPECT_FALSE(c.check(article(3, 2, 5)));
  // Keys added after a check count in the next one: item 5 now resolves, while its subdivision 1
  // does not, because a known position says nothing of the levels below it.
  c.add(article(3, 2, 5));
  EXPECT_TRUE(c.check(article(3, 2, 5)));
  EXPECT_FALSE(c.check(article(3, 2, 5, 1)));
}

TEST(DestinationChecker, PartsAmendingActsAndFreeTexts) {
  PosKeyAtesakiChecker c;
  // The part kind separates otherwise equal numbers. Article 2 added under "h" is not found under
  // "s", and article 7 added under "s" is not found under "h".
  c.add(article(2));
  EXPECT_FALSE(c.check(article(2, 0, 0, 0, "s")));
  c.add(article(7, 0, 0, 0, "s"));
  EXPECT_FALSE(c.check(article(7)));
  EXPECT_TRUE(c.check(article(7, 0, 0, 0, "s")));

  BexoPosKey amending = article(1, 0, 0, 0, "k");
  amending.piece3 = "H41001000001";
  // All numbers are 0, so this key names the amending act as a whole. It is found only after some
  // article with the same piece3 has been added, hence the failing check before the add.
  BexoPosKey whole = article(0, 0, 0, 0, "k");
  whole.piece3 = "H41001000001";
  EXPECT_FALSE(c.check(whole));
  c.add(amending);
  EXPECT_TRUE(c.check(amending));
  EXPECT_TRUE(c.check(whole));
  BexoPosKey other = whole;
  other.piece3 = "H41001000002";
  EXPECT_FALSE(c.check(other));

  // The kanji numeral and the full-width digit match as the same title, but the kind of appendix
  // still counts: the same text as a youshiki key is not found.
  c.add(beppyou_key("別表第一"));
  EXPECT_TRUE(c.check(beppyou_key("別表第１")));
  EXPECT_FALSE(c.check(youshiki_key("別表第一")));

  c.add(heading(1, 2));
  EXPECT_TRUE(c.check(heading(1)));
  EXPECT_TRUE(c.check(heading(1, 2)));
  EXPECT_FALSE(c.check(heading(1, 3)));

  // A key for the whole law is not reported as a destination even after it has been added.
  BexoPosKey none = whole_law_key();
  c.add(none);
  EXPECT_FALSE(c.check(none));
}

ParagraphInfo para(uint64_t index, const BexoPosKey& key, bool exclude = false) {
  ParagraphInfo p;
  p.index = index;
  p.paragraph = TextParagraph{key.to_poskey_string(), "", {}, 0};
  p.exclude = exclude;
  return p;
}

TEST(ParagraphCursor, DistinctPositionsBackAndForth) {
  // Articles 1, 1, 2, 3, 4 and 5, with article 4 excluded. Steps count distinct positions, not
  // paragraphs: from article 3, one step back is article 2, two steps reach article 1 whichever of
  // its paragraphs is met, and a third finds nothing.
  std::vector<ParagraphInfo> ps = {para(0, article(1, 1)),       para(1, article(1, 2)),
                                   para(2, article(2, 1)),       para(3, article(3, 1)),
                                   para(4, article(4, 1), true), para(5, article(5, 1))};
  const ParagraphList list(ps);
  ParagraphCursor at3(list, 3);
  EXPECT_EQ(jkg(*at3.nth_prev_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 1)).jkg.jou_oya, 2u);
  EXPECT_EQ(jkg(*at3.nth_prev_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 2)).jkg.jou_oya, 1u);
  EXPECT_FALSE(at3.nth_prev_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 3));
  // Article 4 is excluded, so the next article after 3 is 5.
  EXPECT_EQ(jkg(*at3.nth_next_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 1)).jkg.jou_oya, 5u);
  ParagraphCursor at0(list, 0);
  // At paragraph level the two paragraphs of article 1 are distinct, so one step from the first
  // gives paragraph 2 of the same article.
  EXPECT_EQ(jkg(*at0.nth_next_key(PosKeyUseKbn::Jkg, JkgLevel::Kou, {}, 1)).jkg.kou_oya, 2u);
  // The cursor stands on article 3, paragraph 1. Compared down to the article it matches article
  // 3; compared down to the paragraph, 1 against 2 differs.
  EXPECT_TRUE(at3.same_position(article(3), JkgLevel::Jou, HssLevel::None));
  EXPECT_FALSE(at3.same_position(article(3, 2), JkgLevel::Kou, HssLevel::None));
  EXPECT_TRUE(at3.in_range(article(2), article(4), JkgLevel::Jou, HssLevel::None, JkgLevel::Jou,
                           HssLevel::None));
  EXPECT_FALSE(at3.in_range(article(4), article(5), JkgLevel::Jou, HssLevel::None, JkgLevel::Jou,
                            HssLevel::None));

  // From an excluded paragraph: the neighbours at its own position are passed over.
  std::vector<ParagraphInfo> qs = {para(0, article(1, 1)), para(1, article(2, 1)),
                                   para(2, article(2, 2), true), para(3, article(2, 3)),
                                   para(4, article(3, 1))};
  const ParagraphList with_excluded(qs);
  // The cursor stands on article 2, paragraph 2, itself excluded. By article, paragraphs 1 and 3
  // share its position, so the neighbours are articles 1 and 3. By paragraph they are positions of
  // their own: one step back is paragraph 1, and two steps forward go past paragraph 3 to article
  // 3.
  ParagraphCursor at2(with_excluded, 2);
  EXPECT_EQ(jkg(*at2.nth_prev_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 1)).jkg.jou_oya, 1u);
  EXPECT_EQ(jkg(*at2.nth_next_key(PosKeyUseKbn::Jkg, JkgLevel::Jou, {}, 1)).jkg.jou_oya, 3u);
  EXPECT_EQ(jkg(*at2.nth_prev_key(PosKeyUseKbn::Jkg, JkgLevel::Kou, {}, 1)).jkg.kou_oya, 1u);
  EXPECT_EQ(jkg(*at2.nth_next_key(PosKeyUseKbn::Jkg, JkgLevel::Kou, {}, 2)).jkg.jou_oya, 3u);

  // A paragraph keyed to the whole law has no article position to offer, so the default key is
  // returned.
  std::vector<ParagraphInfo> none = {para(0, whole_law_key())};
  const ParagraphList unnumbered(none);
  EXPECT_EQ(
      ParagraphCursor(unnumbered, 0).current_key_or_default(PosKeyUseKbn::Jkg).to_poskey_string(),
      BexoPosKey::from_str(kDefaultKeyText).to_poskey_string());
  std::vector<ParagraphInfo> headed = {para(0, heading(1, 2)), para(1, article(1, 1))};
  // hss_index is the list position of the heading in force; through it the article paragraph
  // yields the heading key, whose kind is "1".
  headed[1].hss_index = 0;
  const ParagraphList with_heading(headed);
  auto h = ParagraphCursor(with_heading, 1).current_key(PosKeyUseKbn::Hss);
  // An assertion rather than an expectation, because the next line dereferences the result.
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, "1");
}

TEST(DetailOperations, ComparesTruncatesAndFills) {
  EXPECT_EQ(compare_jkg_detail(article(3), article(3, 2), JkgLevel::Jou), 0);
  EXPECT_LT(compare_jkg_detail(article(3), article(3, 2), JkgLevel::Kou), 0);
  // Numbers far apart still compare by sign, never by a wrapped difference.
  EXPECT_GT(compare_jkg_detail(article(uint64_t{1} << 40), article(1), JkgLevel::Jou), 0);
  // The second key has no article, so the comparison starts at the paragraph, 2 against 3.
  // Comparing articles, 1 against 0, would give the opposite sign.
  EXPECT_LT(compare_from_leading_level(article(1, 2), article(0, 3)), 0);

  BexoPosKey deep = heading(0, 1, 2, 3, 4);
  auto cut = truncate_to_hss_level(deep, HssLevel::Setsu);
  const auto& h = std::get<tamsu::BexoPosKeyDetailHss>(cut.detail);
  EXPECT_EQ(h.setsu_oya, 2u);
  EXPECT_EQ(h.kan_oya, 0u);
  EXPECT_EQ(h.moku_oya, 0u);
  // Cutting at the paragraph clears the item and also its subdivision, which is stored outside the
  // inner jkg part.
  auto item = truncate_to_jkg_level(article(3, 2, 1, 1), JkgLevel::Kou);
  EXPECT_EQ(jkg(item).jkg.kou_oya, 2u);
  EXPECT_EQ(jkg(item).jkg.gou_oya, 0u);
  EXPECT_EQ(jkg(item).gou_saibun1, 0u);

  // Filling takes only the levels above the key's own first number: paragraph 2 on a base of
  // article 5, paragraph 1 becomes article 5, paragraph 2.
  BexoPosKey second = article(0, 2);
  fill_leading_levels(second, article(5, 1));
  EXPECT_EQ(jkg(second).jkg.jou_oya, 5u);
  EXPECT_EQ(jkg(second).jkg.kou_oya, 2u);
  // This key already starts at the article, so nothing is inherited, and the base's paragraph 1
  // must not leak in below it.
  BexoPosKey fifth = article(5);
  fill_leading_levels(fifth, article(7, 1));
  EXPECT_EQ(jkg(fifth).jkg.kou_oya, 0u);
  BexoPosKey setsu = heading(0, 0, 3);
  fill_leading_levels(setsu, heading(1, 2));
  EXPECT_EQ(std::get<tamsu::BexoPosKeyDetailHss>(setsu.detail).syou_oya, 2u);

  // Only the levels above the given one are compared, so items 2 and 5 of the same paragraph share
  // a parent, while items under paragraphs 1 and 2 do not.
  EXPECT_TRUE(same_parent(article(3, 1, 2), article(3, 1, 5), JkgLevel::Gou));
  EXPECT_FALSE(same_parent(article(3, 1, 2), article(3, 2, 5), JkgLevel::Gou));
  EXPECT_TRUE(same_position_key(article(3, 1), article(3, 1)));
  EXPECT_FALSE(same_position_key(article(3, 1), heading(3)));
  // The leading level of the second key is the paragraph. The first key here has a paragraph
  // number; the one in the next check has only an item.
  EXPECT_TRUE(has_leading_level_of(article(3, 1), article(0, 2)));
  EXPECT_FALSE(has_leading_level_of(article(0, 0, 1), article(0, 2)));
  // The item number is 0 but subdivision 1 is set: the plain function reports the item level, the
  // extended one the subdivision itself.
  EXPECT_EQ(deepest_jkg_level(article(3, 1, 0, 2)), JkgLevel::Gou);
  EXPECT_EQ(deepest_jkg_level_ex(article(3, 1, 0, 2)), JkgLevel::GouSaibun1);
  EXPECT_EQ(deepest_jkg_level(heading(1)), JkgLevel::None);
}

TEST(ParserUtil, LinkCleanUp) {
  auto link = [](LinkType type, bool del = false) {
    Link l;
    l.link_type = type;
    l.delete_flg = del;
    l.poskey_from = "h:hL30:::2:1.0.0.0-0.0-0.0.0-0-0-0-0";
    return l;
  };
  Link own = link(LinkType::HouNmHatsurei);
  own.hou_cd = "H1";
  own.jtt_cd = "000";
  own.poskey_from = whole_law_key().to_poskey_string();
  std::vector<Link> links = {link(LinkType::HouNm), link(LinkType::HouNmHatsurei),
                             link(LinkType::HouNmRyaku), link(LinkType::HouNmOther, true), own};
  // Removal edits the vector in place, so the first call works on a copy and the second still
  // starts from all five links.
  std::vector<Link> main = links;
  parser_util::remove_superseded_links(main, "h:hL30:::2:1.0.0.0-1.0-0.0.0-0-0-0-0",
                                       std::string("H1"), "000");
  EXPECT_EQ(main.size(), 3u);
  // With a supplementary key and no own law code two links remain instead of three, the first of
  // them of type HouNmHatsurei.
  parser_util::remove_superseded_links(links, "h:sL30:::2:1.0.0.0-1.0-0.0.0-0-0-0-0", std::nullopt,
                                       "000");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].link_type, LinkType::HouNmHatsurei);

  EXPECT_TRUE(parser_util::is_deleted_marker("〔削除〕"));
  EXPECT_FALSE(parser_util::is_deleted_marker("削除"));
  EXPECT_TRUE(parser_util::is_supplementary_key("h:kO10::s:0::1:"));
  EXPECT_FALSE(parser_util::is_supplementary_key(""));

  std::vector<JbnTextToken> three(3);
  // Index 7 differs from the token's list position 1, which shows that previous_token goes by
  // position while link_of_token searches by the token's index.
  three[1].index = 7;
  const TokenList tokens(three);
  EXPECT_FALSE(jbn_text_parser_util::previous_token(tokens, 0));
  EXPECT_EQ(jbn_text_parser_util::previous_token(tokens, 2)->index, 7u);
  Link holder;
  holder.comp_token_list.push_back(tokens[1]);
  EXPECT_EQ(jbn_text_parser_util::link_of_token({Link{}, holder}, 7), 1u);
  EXPECT_FALSE(jbn_text_parser_util::link_of_token({holder}, 8));
}

}  // namespace
}  // namespace kirto_core
