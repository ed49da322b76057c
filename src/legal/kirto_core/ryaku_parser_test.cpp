/*
 * Tests of the abbreviation pass on three levels, and of the relink step. One fixture calls
 * add_ryaku_links with ready definitions and compares the resulting extents; another registers an
 * external abbreviation and runs parse_paragraph over paragraphs at several positions; the last
 * runs relink_paragraph with a registry of known positions. The comparison of positions has a
 * small test of its own. Offsets and lengths in the expectations count characters, so one kanji is
 * 1.
 */
#include "legal/kirto_core/ryaku_parser.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "legal/kirto_core/name_pass_fixture.hpp"

namespace kirto_core {
namespace {

// Empty inputs for the mapping list, so a link found by the external tests can come from the
// registered abbreviation alone.
const std::vector<RyakuNmDef> no_definitions;
const std::vector<tamsu::BexoPosKey> no_keys;

// The law type code is set on the definition itself and not on its link; UsesAndMerging relies on
// this to see that both sources reach the use.
RyakuNmDef all_scope(std::string name, std::string hou_cd) {
  RyakuNmDef d;
  d.ryaku_nm = std::move(name);
  d.jtt_cd = "01";
  d.link.hou_cd = std::move(hou_cd);
  d.link.hou_name = "題名";
  d.link.poskey_from = "h:A::::0:";
  d.scope_info.scope_type = ScopeType::All;
  return d;
}

// A link that stands in the text before the pass, with nothing but the type and extent that decide
// a merge.
Link existing(LinkType type, uint64_t offset, uint64_t length) {
  Link l;
  l.link_type = type;
  l.offset = offset;
  l.length = length;
  return l;
}

// (offset, length, type) of each link.
using Span = std::tuple<uint64_t, uint64_t, LinkType>;
// Keeps the order of the list, so comparing the result also checks that the links come out by
// offset.
std::vector<Span> spans(const std::vector<Link>& links) {
  std::vector<Span> out;
  for (const auto& l : links) out.emplace_back(l.offset, l.length, l.link_type);
  return out;
}

// The two definitions overlap on purpose: 法 is the tail of 同法, so one place in a text can match
// both names.
class RyakuParserTest : public ::testing::Test {
 protected:
  Config config = testing::name_pass_config();
  LawKindMap kinds = {{"01", {{"00001", "法律"}}}};
  std::vector<RyakuNmDef> owned = {all_scope("法", "H1"), all_scope("同法", "H2")};

  // Runs the pass over one text. The links come in by value, are changed in place and handed back;
  // the definition pointers aim into `owned`, which must stay unchanged during the call.
  std::vector<Link> uses(const std::string& text, std::vector<Link> links = {}) {
    std::vector<const RyakuNmDef*> defs;
    for (const auto& d : owned) defs.push_back(&d);
    // Longest name first, counted in characters, so that 同法 stands ahead of the 法 it contains. The
    // stable sort leaves names of equal length in the order of `owned`.
    std::stable_sort(defs.begin(), defs.end(), [](auto* a, auto* b) {
      return base::utf::count_code_points(a->ryaku_nm) > base::utf::count_code_points(b->ryaku_nm);
    });
    add_ryaku_links(kinds, config, text, links, defs, {});
    return links;
  }
};

using T = LinkType;

TEST_F(RyakuParserTest, UsesAndMerging) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<Link> links;
    std::vector<Span> want;
  };
  // In 同法及び法 the uses lie at 0 (length 2) and 4 (length 1); the 法 within 同法 gives no link of its
  // own. In the numbered title the link covers characters 0 to 12, which swallows the 法 at 1 and
  // at 7 and leaves the one at 14. For equal lengths, an abbreviation wins over a title when the
  // extents differ, but a use with exactly the extent of an existing link gives way to it.
  const std::vector<Case> cases = {
      {"longest first", "同法及び法", {}, {{0, 2, T::HouNmRyaku}, {4, 1, T::HouNmRyaku}}},
      {"quoted", "「法」と法", {}, {{4, 1, T::HouNmRyaku}}},
      {"lone quote goes on", "「と法", {}, {{2, 1, T::HouNmRyaku}}},
      {"inside a numbered title",
       "甲法（平成十年法律第一号）と法",
       {existing(T::HouNmHatsurei, 0, 13)},
       {{0, 13, T::HouNmHatsurei}, {14, 1, T::HouNmRyaku}}},
      {"wholly inside an existing link",
       "民法同法",
       {existing(T::HouNm, 0, 4)},
       {{0, 4, T::HouNm}}},
      {"longer use replaces a shorter overlapped link",
       "x同法",
       {existing(T::HouNm, 0, 2)},
       {{1, 2, T::HouNmRyaku}}},
      {"equal lengths: the earlier stays",
       "甲同法",
       {existing(T::HouNmRyaku, 0, 2)},
       {{0, 2, T::HouNmRyaku}}},
      {"equal lengths: an abbreviation beats a title",
       "甲同法",
       {existing(T::HouNm, 0, 2)},
       {{1, 2, T::HouNmRyaku}}},
      {"same start and length: the later goes",
       "同法",
       {existing(T::HouNm, 0, 2)},
       {{0, 2, T::HouNm}}},
      {"nothing found leaves the list", "甲", {existing(T::HouNm, 0, 1)}, {{0, 1, T::HouNm}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(uses(c.text, c.links)), c.want) << c.label;

  // Extents say nothing about the law cited, so this checks that the definition's codes, name and
  // position key are carried into the use, and that a use without an exclusion rule stays
  // unflagged.
  const auto links = uses("法");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].hou_cd, "H1");
  EXPECT_EQ(links[0].jtt_cd, "01");
  EXPECT_EQ(links[0].hou_name, "題名");
  EXPECT_EQ(links[0].poskey_from, "h:A::::0:");
  EXPECT_FALSE(links[0].delete_flg);
}

TEST_F(RyakuParserTest, ExclusionFilterMarksButKeeps) {
  Futekikaku f;
  // A following 人 makes the match part of another word. In 法人と法 the use at 0 is followed by 人 and
  // gets flagged, while the one at 3 ends the text and passes. Both stay in the list.
  f.ryaku_nxt = std::vector<TextList>{{"", "人"}};
  config.jititai_list[0].futekikaku = f;
  const auto links = uses("法人と法");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].futekikaku, FutekikakuKind::OtherWord);
  EXPECT_TRUE(links[0].delete_flg);
  EXPECT_EQ(links[1].futekikaku, FutekikakuKind::None);
}

// An empty name matches at any place with length 0, so a search that moved on by the length of its
// match would stand still. The test wants the scan to finish, give no empty link and still find 法
// at 1.
TEST_F(RyakuParserTest, EmptyAbbreviationAdvances) {
  owned = {all_scope("", "H1"), all_scope("法", "H1")};
  EXPECT_EQ(spans(uses("甲法")), (std::vector<Span>{{1, 1, T::HouNmRyaku}}));
}

TEST(JkgCompare, Depths) {
  tamsu::BexoPosKeyDetailJkgEx a, b;
  a.jkg.jou_oya = b.jkg.jou_oya = 10;
  a.jkg.kou_oya = 3;
  a.gou_saibun1 = 2;
  // Down to the article both numbers are 10, so the paragraph and item of `a` do not count; one
  // level deeper, its paragraph 3 puts it after `b`, which has none.
  EXPECT_EQ(jkg_compare(a, b, JkgLevel::Jou), 0) << "a paragraph of article 10 lies in it";
  EXPECT_EQ(jkg_compare(a, b, JkgLevel::Kou), 1);
  // The highest level that differs decides: article 10 comes before 11, although `a` alone has a
  // paragraph and an item number.
  b.jkg.jou_oya = 11;
  EXPECT_EQ(jkg_compare(a, b, JkgLevel::Gou), -1);
}

// Paragraphs of articles 4, 5, 10 and 11, and one of a free-text appendix.
class ExternalTest : public ::testing::Test {
 protected:
  Config config = testing::name_pass_config();
  LawKindMap kinds = {{"01", {{"00001", "法律"}}}};
  const std::string own = "H999000010001";
  std::vector<ParagraphInfo> paragraphs;

  // Registers one external abbreviation for the law `own` and adds five paragraphs whose text uses
  // it, so the tests differ by date, position and law code alone.
  void SetUp() override {
    GaibuRyaku e;
    e.tekiyou_hou_cd = own;
    e.ryaku_nm = "自治法";
    e.hou_nm = "地方自治法";
    e.hou_cd = "H322000010067";
    e.jtt_cd = "01";
    config.jititai_list[0].gaibu_ryaku_list = std::vector<GaibuRyaku>{e};
    // The tables are built from the list, so the entry has to be in it by now. Later edits of its
    // dates and positions need no rebuild, as the tests show by making them in place.
    build_lookup_tables(config.jititai_list[0]);
    for (const std::string key :
         {"h:hL20:::2:4.0.0.0-1.0-0.0.0-0-0-0-0", "h:hL20:::2:5.0.0.0-2.0-0.0.0-0-0-0-0",
          "h:hL20:::2:10.0.0.0-3.0-1.0.0-0-0-0-0", "h:hL20:::2:11.0.0.0-1.0-0.0.0-0-0-0-0",
          "h:bS10:::3:別表第一"}) {
      ParagraphInfo p;
      p.index = paragraphs.size();
      p.paragraph = TextParagraph{key, "自治法による。", {}, 0};
      paragraphs.push_back(std::move(p));
    }
  }

  // Refers into the config, so a change made here counts at the next call of applies, which sets
  // up a new parser.
  GaibuRyaku& entry() { return (*config.jititai_list[0].gaibu_ryaku_list)[0]; }

  // Which paragraphs get the external abbreviation at the as-of date.
  std::vector<bool> applies(uint64_t as_of) {
    const ParagraphList list(paragraphs);
    RyakuNmMappingList mapping(config, no_definitions, list, no_keys);
    RyakuParser parser(config, own, kinds);
    std::vector<bool> out;
    // Each paragraph is copied, because links left in the fixture by one call would make the next
    // call look as if the abbreviation applied.
    for (ParagraphInfo p : paragraphs) {
      parser.parse_paragraph(mapping, p, as_of);
      out.push_back(!std::get<TextParagraph>(p.paragraph).link_info_list.empty());
    }
    return out;
  }
};

TEST_F(ExternalTest, DatesAndPositions) {
  // Dates compare as numbers. A start of 5010101 admits that same date and rejects 4311231, an end
  // of 5020101 rejects 5020102, and 0 in both fields sets no limit.
  EXPECT_EQ(applies(1010101), (std::vector<bool>{true, true, true, true, true}));
  entry().start_date = 5010101;
  EXPECT_EQ(applies(5010101), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(applies(4311231), (std::vector<bool>{false, false, false, false, false}));
  entry().end_date = 5020101;
  EXPECT_EQ(applies(5020102), (std::vector<bool>{false, false, false, false, false}));
  entry().start_date = entry().end_date = 0;
  // The bounds name whole articles, with paragraph number 0, and are compared no deeper than that.
  // So paragraph 3 of article 10 still lies within the end bound, while articles 4 and 11 and the
  // free-text appendix fall outside.
  entry().start_poskey = "h:hL20:::2:5.0.0.0-0.0-0.0.0-0-0-0-0";
  entry().end_poskey = "h:hL20:::2:10.0.0.0-0.0-0.0.0-0-0-0-0";
  EXPECT_EQ(applies(5060101), (std::vector<bool>{false, true, true, false, false}));

  // The law code and name come from the entry. The kind name 法律 is not in it and is looked up in
  // `kinds`, and a position key is filled in although the entry names none.
  const ParagraphList list(paragraphs);
  RyakuNmMappingList mapping(config, no_definitions, list, no_keys);
  RyakuParser parser(config, own, kinds);
  ParagraphInfo p = paragraphs[1];
  parser.parse_paragraph(mapping, p, 5060101);
  const Link& link = std::get<TextParagraph>(p.paragraph).link_info_list.at(0);
  EXPECT_EQ(link.link_type, LinkType::HouNmRyaku);
  EXPECT_EQ(link.hou_cd, "H322000010067");
  EXPECT_EQ(link.hou_name, "地方自治法");
  EXPECT_EQ(link.hou_sbt_name, "法律");
  EXPECT_EQ(link.poskey_from, "h:A:::0:");
  EXPECT_EQ(link.length, 3u);
}

// The text holds 自治法 in both rounds, so the empty lists are due to the document's law code, which
// is absent or differs from the one the entry applies to.
TEST_F(ExternalTest, OtherLawsAndNoOwnCode) {
  const ParagraphList list(paragraphs);
  RyakuNmMappingList mapping(config, no_definitions, list, no_keys);
  for (const std::optional<std::string>& code :
       {std::optional<std::string>(), std::optional<std::string>("H1")}) {
    RyakuParser parser(config, code, kinds);
    ParagraphInfo p = paragraphs[0];
    parser.parse_paragraph(mapping, p, 5060101);
    EXPECT_TRUE(std::get<TextParagraph>(p.paragraph).link_info_list.empty());
  }
}

}  // namespace
}  // namespace kirto_core

namespace kirto_core {
namespace {

// Relinks a single paragraph of the law `own`. The checker starts empty, so a position counts as
// known once a test has added it.
class RelinkTest : public ::testing::Test {
 protected:
  Config config = testing::name_pass_config();
  uint8_t style = 0;
  std::optional<std::string> own = std::string("H999000010001");
  std::vector<tamsu::BexoPosKey> free_keys;
  PosKeyAtesakiChecker checker;
  const std::string key = "h:hL20:::2:1.0.0.0-1.0-0.0.0-0-0-0-0";

  std::vector<ParagraphInfo> relinked(Paragraph p, std::optional<Link> carried = {}) {
    auto state = JbnTextParser::create(config, style);
    EXPECT_TRUE(state) << state.error();
    state->attach_document(own, free_keys, checker);
    // The list holds the paragraph without the carried link, and the relinking works on the copy,
    // which is what the tests get back.
    std::vector<ParagraphInfo> paragraphs(1);
    paragraphs[0].paragraph = std::move(p);
    ParagraphInfo copy = paragraphs[0];
    copy.hyo_keisyo_link = std::move(carried);
    relink_paragraph(*state, copy, ParagraphList(paragraphs));
    return {copy};
  }
};

TEST_F(RelinkTest, OwnLawLinksAreCheckedAndCompleted) {
  // The registered position is paragraph 1 of article 2, while the text cites just 第二条; that
  // citation counts as found. 第三条 has no position here, so its link is flagged for deletion but
  // stays in the list. Neither text names a law, so both codes are filled in from `own`.
  checker.add(tamsu::BexoPosKey::from_str("h:hL20:::2:2.0.0.0-1.0-0.0.0-0-0-0-0"));
  for (const bool registered : {true, false}) {
    const std::string text = registered ? "第二条の規定" : "第三条の規定";
    auto out = relinked(TextParagraph{key, text, {}, 0});
    const auto& links = std::get<TextParagraph>(out[0].paragraph).link_info_list;
    ASSERT_EQ(links.size(), 1u) << text;
    EXPECT_EQ(links[0].hou_cd, *own);
    EXPECT_EQ(links[0].jtt_cd, "01");
    EXPECT_EQ(links[0].delete_flg, !registered) << text;
  }
}

TEST_F(RelinkTest, CellsWithoutStartKeepTheirLinks) {
  // Relinking replaces the list of a cell it reads. The second cell has neither a start nor the
  // first column's default of 0, so this marker must survive.
  Link sentinel;
  sentinel.hou_cd = "sentinel";
  CellGroup table;
  table.poskey = key;
  Tr row;
  row.cell_list.resize(2);
  row.cell_list[0].text = "第三条";
  row.cell_list[0].column_no = 1;
  row.cell_list[1].text = "";
  row.cell_list[1].column_no = 2;
  row.cell_list[1].link_info_list = {sentinel};
  table.tr_list.push_back(row);
  // The first column cites the law of the carried link (tables drop links without a law code).
  Link carried;
  carried.hou_cd = "H322000010067";
  auto out = relinked(table, carried);
  const auto& cells = std::get<CellGroup>(out[0].paragraph).tr_list[0].cell_list;
  ASSERT_EQ(cells[0].link_info_list.size(), 1u) << "a first-column cell is read from 0";
  // 第三条 names no law, and the code found is that of the carried link and not that of `own`.
  EXPECT_EQ(cells[0].link_info_list[0].hou_cd, "H322000010067");
  ASSERT_EQ(cells[1].link_info_list.size(), 1u);
  EXPECT_EQ(cells[1].link_info_list[0].hou_cd, "sentinel");
}

}  // namespace
}  // namespace kirto_core
