/*
 * Checks the exclusion rules through a table of small texts, then the choice of the rule set and
 * the type filter of futekikaku_apply. Each table row gives the rules, the link type and the text
 * in three pieces; check builds the link from the pieces and runs both forms of futekikaku_check
 * on it. rules_config wraps the rules in a configuration whose other entries would change the
 * results if the wrong one were picked.
 */
#include "legal/kirto_core/futekikaku_parser.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {
namespace {

// The own code is "01". The entry for "02" would mark every title, so reading foreign rules shows
// up as an unexpected LinkDel; the first "01" entry has no rules, so the lookup has to go on to
// the second one to find f.
Config rules_config(Futekikaku f) {
  Config c;
  c.jtt_cd = "01";
  Jititai other;
  other.jtt_cd = "02";
  Futekikaku all;
  all.daimei_direct = TextList{"*"};
  other.futekikaku = all;
  Jititai without;
  without.jtt_cd = "01";
  Jititai own;
  own.jtt_cd = "01";
  own.futekikaku = std::move(f);
  c.jititai_list = {other, without, own};
  return c;
}

// The link over `word` in before + word + after.
struct Case {
  std::string label;
  Futekikaku rules;
  LinkType type;
  std::string before, word, after;
  FutekikakuKind want;
  std::string hou_cd = "";
};

FutekikakuKind check(const Case& c) {
  Link link;
  link.link_type = c.type;
  link.offset = base::utf::count_code_points(c.before);
  link.length = base::utf::count_code_points(c.word);
  link.hou_cd = c.hou_cd;
  const Config config = rules_config(c.rules);
  const std::string text = c.before + c.word + c.after;
  // The form for many links of one text reads the same context from the offsets table.
  const FutekikakuKind kind = futekikaku_check(config, text, link);
  EXPECT_EQ(futekikaku_check(config, text, char_byte_offsets(text), link), kind) << c.label;
  return kind;
}

Futekikaku with(void (*set)(Futekikaku&)) {
  Futekikaku f;
  set(f);
  return f;
}

TEST(FutekikakuCheck, Rules) {
  using K = FutekikakuKind;
  using T = LinkType;
  const Futekikaku nxt = with([](Futekikaku& f) { f.daimei_nxt = TextList{"施行令"}; });
  const Futekikaku nxt_del =
      with([](Futekikaku& f) { f.daimei_nxt_link_del = TextList{"施行令"}; });
  // The same word in both lists shows which one is asked first: the row "nxt first" expects
  // OtherWord.
  const Futekikaku both = with([](Futekikaku& f) {
    f.daimei_nxt = TextList{"施行令"};
    f.daimei_nxt_link_del = TextList{"施行令"};
  });
  const Futekikaku direct = with([](Futekikaku& f) { f.daimei_direct = TextList{"*法"}; });
  const Futekikaku star = with([](Futekikaku& f) { f.daimei_direct = TextList{"*"}; });
  const Futekikaku stars = with([](Futekikaku& f) { f.daimei_direct = TextList{"**"}; });
  const Futekikaku inner = with([](Futekikaku& f) { f.daimei_direct = TextList{"*自治*"}; });
  const Futekikaku head = with([](Futekikaku& f) { f.daimei_direct = TextList{"地方*"}; });
  const Futekikaku caret = with([](Futekikaku& f) { f.daimei_direct = TextList{"法^"}; });
  const Futekikaku exact = with([](Futekikaku& f) { f.daimei_direct = TextList{"民法"}; });
  // The first entry has two elements and is skipped; the second needs の after the title. So 旧民法の
  // gives OtherWord, while 旧民法が fails the triple and falls to daimei_prv, which gives LinkDel.
  const Futekikaku prv_nxt = with([](Futekikaku& f) {
    f.daimei_prv_nxt = std::vector<TextList>{{"旧", "民法"}, {"旧", "民法", "の"}};
    f.daimei_prv = TextList{"旧"};
  });
  // An empty abbreviation in ryaku_nxt accepts any wording, so 同法 before 人 matches. In ryaku_prv,
  // {"憲"} accepts any wording after 憲, while {"刑", "法"} also fixes the wording, so 刑 followed by 令
  // stays None.
  const Futekikaku ryaku = with([](Futekikaku& f) {
    f.ryaku_nxt = std::vector<TextList>{{"", "人"}};
    f.ryaku_prv = std::vector<TextList>{{"憲"}, {"刑", "法"}};
    f.ryaku_nxt_link_del = std::vector<TextList>{{"法", "律"}};
    f.ryaku_prv_nxt = std::vector<TextList>{{"方", "法", "論"}};
  });
  // The first two entries can match by code or by context. The blank code of the third is no code
  // at all, so only its context 前, 規則, 後 can match, and a link with an empty hou_cd is not caught
  // by it.
  const Futekikaku etc = with([](Futekikaku& f) {
    f.etc_prv_nxt = std::vector<TextList>{
        {"x", "y", "z", " H1 "}, {"a", "b", "c", "H9"}, {"前", "規則", "後", "  "}};
  });
  const std::vector<Case> cases = {
      {"nxt", nxt, T::HouNm, "", "民法", "施行令による", K::OtherWord},
      {"nxt link del", nxt_del, T::HouNmHatsurei, "", "民法", "施行令", K::LinkDel},
      {"nxt first", both, T::HouNm, "", "民法", "施行令", K::OtherWord},
      {"nxt no match", nxt, T::HouNm, "", "民法", "の", K::None},
      {"ends with", direct, T::HouNm, "", "地方自治法", "", K::LinkDel},
      {"single star", star, T::HouNm, "", "民法", "", K::LinkDel},
      {"two stars", stars, T::HouNm, "", "民法", "", K::LinkDel},
      {"contains", inner, T::HouNm, "", "地方自治法", "", K::LinkDel},
      {"contains no", inner, T::HouNm, "", "民法", "", K::None},
      {"begins", head, T::HouNm, "", "地方自治法", "", K::LinkDel},
      {"caret", caret, T::HouNm, "憲法", "民法", "", K::LinkDel},
      {"caret no", caret, T::HouNm, "憲章", "民法", "", K::None},
      {"exact", exact, T::HouNm, "", "民法", "", K::LinkDel},
      {"prv nxt short entry skipped", prv_nxt, T::HouNm, "旧", "民法", "の", K::OtherWord},
      {"prv", prv_nxt, T::HouNm, "旧", "民法", "が", K::LinkDel},
      {"haishi never", star, T::HouNmHaishi, "", "民法", "", K::None},
      {"kaisei never", star, T::HouNmKaisei, "", "民法", "", K::None},
      {"hatsurei never", star, T::Hatsurei, "", "民法", "", K::None},
      {"ryaku nxt any", ryaku, T::HouNmRyaku, "", "同法", "人", K::OtherWord},
      {"ryaku prv one", ryaku, T::HouNmRyaku, "憲", "法", "", K::OtherWord},
      {"ryaku prv two", ryaku, T::HouNmRyaku, "刑", "法", "", K::OtherWord},
      {"ryaku prv two no", ryaku, T::HouNmRyaku, "刑", "令", "", K::None},
      {"ryaku nxt del", ryaku, T::HouNmRyaku, "", "法", "律", K::LinkDel},
      {"ryaku prv nxt", ryaku, T::HouNmRyaku, "方", "法", "論", K::OtherWord},
      {"etc code", etc, T::HouNmOther, "", "規則", "", K::LinkDel, " H1 "},
      {"etc code no", etc, T::HouNmOther, "", "規則", "", K::None, "H1"},
      {"etc blank code, context", etc, T::HouNmOther, "前", "規則", "後", K::LinkDel, ""},
      {"etc title rules unused", direct, T::HouNmOther, "", "民法", "", K::None},
      {"prv after wide text", prv_nxt, T::HouNm, "第一条　旧", "民法", "が", K::LinkDel},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c), c.want) << c.label;
}

// The rules come from the configuration's jtt_cd and not from the link's: a link to "02" under
// configuration "01" stays None. With "03" no entry fits, so there are no rules to apply. The
// link's length stays 0 while the text is empty.
TEST(FutekikakuCheck, EmptyTextAndForeignRules) {
  Config c = rules_config(Futekikaku{});
  Link link;
  link.link_type = LinkType::HouNm;
  EXPECT_EQ(futekikaku_check(c, "", link), FutekikakuKind::None);
  link.length = 2;
  link.jtt_cd = "02";  // the link cites a law of 02, whose rules would mark every title
  EXPECT_EQ(futekikaku_check(c, "民法", link), FutekikakuKind::None);
  c.jtt_cd = "03";
  EXPECT_EQ(futekikaku_check(c, "民法", link), FutekikakuKind::None);
}

TEST(FutekikakuApply, TypeFilter) {
  Futekikaku f;
  f.daimei_direct = TextList{"*"};
  // The empty last element lets the rule match at the end of the text: for 規則 at chars 2 to 4 the
  // text before is 民法 and the text after is empty.
  f.etc_prv_nxt = std::vector<TextList>{{"民法", "規則", ""}};
  const Config c = rules_config(f);
  std::vector<Link> links(2);
  links[0].link_type = LinkType::HouNm;
  links[0].length = 2;
  links[1].link_type = LinkType::HouNmOther;
  links[1].offset = 2;
  links[1].length = 2;
  const std::vector<LinkType> other = {LinkType::HouNmOther};
  // Only the HouNmOther link is checked here, though the "*" rule would mark the title too; the
  // unfiltered run below shows that it does.
  futekikaku_apply(c, "民法規則", links, &other);
  EXPECT_FALSE(links[0].delete_flg);
  EXPECT_EQ(links[0].futekikaku, FutekikakuKind::None);
  EXPECT_TRUE(links[1].delete_flg);
  EXPECT_EQ(links[1].futekikaku, FutekikakuKind::LinkDel);
  futekikaku_apply(c, "民法規則", links);
  EXPECT_TRUE(links[0].delete_flg);
  EXPECT_EQ(links[0].futekikaku, FutekikakuKind::LinkDel);
}

}  // namespace
}  // namespace kirto_core
