/*
 * Runs Parser on short Japanese law texts and checks both the records it stores and the paragraphs
 * it delivers. A test usually adjusts config or own, calls make, adds paragraphs, and then reads
 * p.paragraphs() or the result of parse_all. own is handed over inside make, so it has to be set
 * before that call. The parser keeps a pointer to config, which the fixture holds for the whole
 * test.
 */
#include "legal/kirto_core/document_parser.hpp"

#include <gtest/gtest.h>

#include "legal/kirto_core/name_pass_fixture.hpp"

namespace kirto_core {
namespace {

// These keys have 1.0 after the article part, while the links expected below have 0.0 there, so a
// link to article 3 does not equal kArticle3 as a string.
const char* kArticle2 = "h:hL30:::2:2.0.0.0-1.0-0.0.0-0-0-0-0";
const char* kArticle3 = "h:hL30:::2:3.0.0.0-1.0-0.0.0-0-0-0-0";
// The 1 before the last colon is the kind that add_paragraph treats as a heading; the article keys
// have 2 there.
const char* kChapter1 = "h:hK20:::1:1.0.0-1.0.0-0.0.0-0.0-0.0";
const char* kChapter2 = "h:hK20:::1:1.0.0-2.0.0-0.0.0-0.0-0.0";
const char* kChapter3 = "h:hK20:::1:1.0.0-3.0.0-0.0.0-0.0-0.0";
// The code expected for 民法 under the fixture's configuration.
const char* kMinpou = "H129000010089";

Paragraph text(std::string key, std::string wording) {
  return TextParagraph{std::move(key), std::move(wording), {}, 0};
}

// Makes a table of one row whose cells are numbered from column 1; the table test depends on that
// numbering.
Paragraph table(std::string key, std::vector<std::string> cells) {
  CellGroup g;
  g.poskey = std::move(key);
  Tr row;
  row.cell_type = CellType::Td;
  uint64_t column = 1;
  for (auto& c : cells) row.cell_list.push_back(Cell{std::move(c), {}, 0, column++, 1, 1});
  g.tr_list.push_back(std::move(row));
  return g;
}

// The reference points into p, so p has to outlive it. A table passed here makes std::get throw.
const std::vector<Link>& links_of(const Paragraph& p) {
  return std::get<TextParagraph>(p).link_info_list;
}

const std::vector<Link>& cell_links(const Paragraph& p, size_t cell) {
  return std::get<CellGroup>(p).tr_list[0].cell_list[cell].link_info_list;
}

class DocumentParserTest : public ::testing::Test {
 protected:
  // Dereferences the result unchecked, so it suits only configurations that create accepts.
  Parser make() {
    Parser p = *Parser::create(config);
    p.reset_for_document(own, 5060101, 0);
    return p;
  }
  // Asks for the paragraphs in the order they were added, so a table link is carried in document
  // order.
  std::vector<Paragraph> parse_all(Parser& p) {
    std::vector<uint64_t> all;
    for (uint64_t i = 0; i < p.paragraphs().size(); ++i) all.push_back(i);
    return *p.parse_paragraph(all);
  }

  Config config = testing::name_pass_config();
  std::optional<std::string> own;
};

// The message comes from the token parser, whose error create passes on unchanged.
TEST_F(DocumentParserTest, ConfigurationWithoutItsJurisdictionIsRefused) {
  config.jtt_cd = "99";
  auto p = Parser::create(config);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "the citation configuration lists no jurisdiction with its own code \"99\"");
}

TEST_F(DocumentParserTest, HeadingsAreChained) {
  Parser p = make();
  // Headings stand at 0, 2 and 5. Articles 3 and 4 of the list belong to heading 2, and the last
  // entry, having an empty key, belongs to none although headings precede it.
  const char* keys[] = {kChapter1, kArticle2, kChapter2, kArticle2, kArticle3, kChapter3, ""};
  for (const char* k : keys) p.add_paragraph(text(k, "規定"));
  const auto& r = p.paragraphs();
  EXPECT_EQ(r[1].hss_index, 0u);
  EXPECT_EQ(r[3].hss_index, 2u);
  EXPECT_EQ(r[4].hss_index, 2u);
  EXPECT_EQ(r[2].prev_hss_index, 0u);
  EXPECT_EQ(r[0].next_hss_index, 2u);
  EXPECT_EQ(r[5].prev_hss_index, 2u);
  EXPECT_EQ(r[2].next_hss_index, 5u);
  for (size_t h : {0, 2, 5}) EXPECT_FALSE(r[h].hss_index) << h;
  EXPECT_FALSE(r[6].hss_index);
  EXPECT_FALSE(r[0].prev_hss_index);

  // An article with no heading before it has nothing to point to.
  Parser q = make();
  q.add_paragraph(text(kArticle2, "規定"));
  EXPECT_FALSE(q.paragraphs()[0].hss_index);

  // The last heading outlives a reset; a heading added after it must not write into the
  // emptied list.
  p.reset_for_document(std::nullopt, 5060101, 0);
  // The remembered index is 5 and the list is empty, so 5 < 0 is false and no next_hss_index is
  // written, while prev_hss_index still records the 5.
  p.add_paragraph(text(kChapter1, "見出し"));
  ASSERT_EQ(p.paragraphs().size(), 1u);
  EXPECT_EQ(p.paragraphs()[0].prev_hss_index, 5u);
}

TEST_F(DocumentParserTest, LawNamesBecomeLinksAndDefinitions) {
  Parser p = make();
  p.add_paragraph(text(kArticle2, "民法第三条の規定"));
  // The marker text contains a law name on purpose: it must yield neither a link nor a definition,
  // which is why a single definition is expected below.
  p.add_paragraph(text(kArticle2, "第五条　削除〔民法〕"));
  ASSERT_EQ(p.paragraphs()[0].paragraph.index(), 0u);
  const auto& stored = links_of(p.paragraphs()[0].paragraph);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].hou_cd, kMinpou);
  EXPECT_EQ(stored[0].hou_name, "民法");
  EXPECT_EQ(stored[0].hou_sbt_name, "法律");
  // Before the second phase the link covers the name alone and points at the whole law.
  EXPECT_EQ(stored[0].poskey_from, "h:A:::0:");
  EXPECT_TRUE(p.paragraphs()[1].deleted_shell);
  EXPECT_TRUE(links_of(p.paragraphs()[1].paragraph).empty());
  ASSERT_EQ(p.ryaku_defs().size(), 1u);
  EXPECT_EQ(p.ryaku_defs()[0].index, 0u);

  auto out = parse_all(p);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(links_of(out[0]).size(), 1u);
  const Link& l = links_of(out[0])[0];
  EXPECT_EQ(l.offset, 0u);
  // Lengths count characters, not bytes: 民法 is 2, and 民法第三条 is 5 once the position has been joined
  // to it.
  EXPECT_EQ(l.length, 5u);
  EXPECT_EQ(l.poskey_from, "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0");
  EXPECT_EQ(l.comp_token_list.size(), 2u);
  // The stored records are not changed by the paragraph passes.
  EXPECT_EQ(links_of(p.paragraphs()[0].paragraph)[0].length, 2u);
}

TEST_F(DocumentParserTest, AbbreviationDefinedThenCitedWithAPosition) {
  Parser p = make();
  // The text makes 法 a short name for 民法, a definition of kind 1. The next paragraph uses it, so
  // its link depends on the definition recorded here.
  p.add_paragraph(text(kArticle2, "民法（明治二十九年法律第八十九号。以下「法」という。）の規定"));
  p.add_paragraph(text(kArticle3, "法第三条の規定"));
  EXPECT_TRUE(p.paragraphs()[0].ryaku_define1);
  ASSERT_FALSE(p.ryaku_defs().empty());
  EXPECT_EQ(p.ryaku_defs()[0].ryaku_nm, "法");
  auto out = parse_all(p);
  ASSERT_EQ(links_of(out[1]).size(), 1u);
  const Link& l = links_of(out[1])[0];
  EXPECT_EQ(l.link_type, LinkType::HouNmRyaku);
  EXPECT_EQ(l.hou_cd, kMinpou);
  // 法第三条 is four characters, so the link covers the short name and the position together.
  EXPECT_EQ(l.length, 4u);
  EXPECT_EQ(l.poskey_from, "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0");
}

TEST_F(DocumentParserTest, LapsedLawsAreNotDelivered) {
  Parser p = make();
  // The first name is stored with its delete flag already set, and the second phase drops it,
  // leaving one link of the two.
  p.add_paragraph(text(kArticle2, "廃止法及び民法"));
  const auto& stored = links_of(p.paragraphs()[0].paragraph);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].link_type, LinkType::HouNmHaishi);
  EXPECT_TRUE(stored[0].delete_flg);
  auto out = parse_all(p);
  ASSERT_EQ(links_of(out[0]).size(), 1u);
  EXPECT_EQ(links_of(out[0])[0].hou_name, "民法");
}

TEST_F(DocumentParserTest, UnregisteredNumberReachesTheClient) {
  // The link must survive with a paragraph key and without one, as the empty key skips the checker
  // and the heading chain.
  for (const char* key : {kArticle2, ""}) {
    Parser p = make();
    p.add_paragraph(text(key, "（平成十一年法律第八十七号）。"));
    auto out = parse_all(p);
    ASSERT_EQ(links_of(out[0]).size(), 1u) << key;
    const Link& l = links_of(out[0])[0];
    // No registered law stands behind the number, so the link's code comes from the match alone,
    // and the error has to arrive with it.
    EXPECT_EQ(l.link_type, LinkType::Hatsurei);
    ASSERT_TRUE(l.error_info);
    EXPECT_EQ(l.error_info->error_cd, "9210");
    EXPECT_FALSE(l.delete_flg);
  }
}

TEST_F(DocumentParserTest, TableLinkIsCarriedInPassOrder) {
  Parser p = make();
  // The 民法 link of this text is the one to be carried. The cells hold only article numbers, so
  // their law can come from nowhere else.
  p.add_paragraph(text(kArticle2, "次の表の上欄に掲げる民法の規定"));
  p.add_paragraph(table(kArticle2, {"第三条", "第四条"}));
  p.add_paragraph(text(kArticle3, "規定"));
  p.add_paragraph(table(kArticle3, {"第五条"}));

  auto out = parse_all(p);
  ASSERT_EQ(out.size(), 4u);
  ASSERT_EQ(cell_links(out[1], 0).size(), 1u);
  EXPECT_EQ(cell_links(out[1], 0)[0].hou_cd, kMinpou);
  EXPECT_EQ(cell_links(out[1], 0)[0].poskey_from, "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0");
  EXPECT_TRUE(cell_links(out[1], 1).empty());  // only column 1 is parsed again
  EXPECT_TRUE(cell_links(out[3], 0).empty());  // the text between clears the carry

  // Another order: the carry follows the order of the indexes.
  auto reordered = *p.parse_paragraph({3, 0, 1});
  ASSERT_EQ(reordered.size(), 3u);
  // Index 3 comes first, when nothing is carried yet; 0 then sets the carry and 1 receives it.
  EXPECT_TRUE(cell_links(reordered[0], 0).empty());
  ASSERT_EQ(cell_links(reordered[2], 0).size(), 1u);
  EXPECT_EQ(cell_links(reordered[2], 0)[0].hou_cd, kMinpou);
}

TEST_F(DocumentParserTest, IndexOutsideTheListIsRefused) {
  Parser p = make();
  p.add_paragraph(text(kArticle2, "規定"));
  // Index 0 is valid, but 1 is not below the count of 1, so the call fails as a whole.
  auto r = p.parse_paragraph({0, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "paragraph index 1 is outside the 1 paragraphs added");
}

TEST_F(DocumentParserTest, OwnLawLinksChecked) {
  own = "H505000010001";
  config.jititai_list[0].inyou_sys_kbn = "1";
  Parser p = make();
  p.add_paragraph(text(kArticle2, "第三条及び第九条並びに民法"));
  // This paragraph is the destination of 第三条; without it that citation would be dropped as 第九条 is.
  p.add_paragraph(text(kArticle3, "本文"));
  auto out = parse_all(p);
  const auto& links = links_of(out[0]);
  // 第九条 names no paragraph of the document; 第三条 does, and takes the own law code.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].poskey_from, "h:hL30:::2:3.0.0.0-0.0-0.0.0-0-0-0-0");
  EXPECT_EQ(links[0].hou_cd, "H505000010001");
  EXPECT_EQ(links[0].jtt_cd, "01");
  EXPECT_EQ(links[1].hou_cd, kMinpou);
  // The value is looked up by the link's jtt_cd, so the own-law link gets it only because its
  // jurisdiction has been filled in.
  for (const auto& l : links) EXPECT_EQ(l.inyou_sys_kbn, "1");
}

}  // namespace
}  // namespace kirto_core
