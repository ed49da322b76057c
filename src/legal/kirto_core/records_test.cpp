/*
 * Checks the record types by their default values, their copying, their two written forms and the
 * view that JbnText gives of a cell. The written forms are compared with literal text, so a
 * renamed, added or reordered field in the token or paragraph debug output needs the same change
 * here. The JSON test instead picks out single keys, apart from the count of top-level keys and
 * the first key of a link. Each test builds its own records, so they share no state and can run in
 * any order.
 */
#include "legal/kirto_core/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "legal/kirto_core/json_form.hpp"

namespace kirto_core {
namespace {

TEST(Records, FreshValues) {
  JbnTextToken token;
  EXPECT_EQ(token.keisyou_token_index, 0);
  EXPECT_FALSE(token.hou_link);
  Link link;
  EXPECT_EQ(link.futekikaku, FutekikakuKind::None);
  EXPECT_FALSE(link.error_info);
  Scope scope;
  EXPECT_EQ(scope.jkg_level, JkgLevel::None);
  EXPECT_EQ(scope.hss_level_to, HssLevel::None);
  EXPECT_TRUE(scope.exclude_list.empty());
  EXPECT_EQ(ScopeInfo{}.scope_type, ScopeType::None);
  EXPECT_TRUE(starts_deleted(LinkType::Hatsurei));
  EXPECT_TRUE(starts_deleted(LinkType::HouNmKaisei));
  EXPECT_FALSE(starts_deleted(LinkType::HouNmHatsurei));
}

// The change travels through the list and then the box of the copy, so a copy that shared either
// with its source would show 刑法 in outer too.
TEST(Records, TokenAndLinkCopyDeeply) {
  Link inner;
  inner.hou_name = "民法";
  JbnTextToken token;
  token.hou_link = inner;
  Link outer;
  outer.comp_token_list.push_back(token);
  Link copy = outer;
  copy.comp_token_list[0].hou_link->hou_name = "刑法";
  EXPECT_EQ(outer.comp_token_list[0].hou_link->hou_name, "民法");
}

// An unset optional prints as None, a set one as Some(...), and quotes inside a text are escaped.
TEST(Records, CompactDebugText) {
  JbnTextToken token;
  token.offset = 2;
  token.length = 3;
  token.token_type = "POS_KEY";
  token.poskey_use_kbn = PosKeyUseKbn::Jkg;
  tamsu::BexoPosKeyDetailSento sento;
  sento.text = "別表\"一\"";
  token.poskey_detail = tamsu::BexoPosKeyDetail{sento};
  EXPECT_EQ(debug_text(token),
            "JbnTextToken { offset: 2, length: 3, linked_length: 0, token_type: \"POS_KEY\", "
            "process_type: \"\", relative_pos_count: 0, hou_link: None, douhou: None, "
            "poskey_detail: Some(Sento(BexoPosKeyDetailSento { text: \"別表\\\"一\\\"\" })), "
            "poskey_use_kbn: Some(Jkg), poskey_soz_bunrui: None, jkg_level: None, hss_level: "
            "None, index: 0, keisyou_token_index: 0, setsuzokugo_conf: None }");
  // The outer CellGroup is the variant's name and the inner one the record's, hence the doubled
  // word in the expected text.
  Paragraph cells = CellGroup{"", {Tr{CellType::Th, {}}}};
  EXPECT_EQ(debug_text(cells),
            "CellGroup(CellGroup { poskey: \"\", tr_list: [Tr { cell_type: Th, cell_list: [] }] "
            "})");
}

// The pretty form puts a comma after the last field as well, and opens Some( and Text( onto lines
// of their own.
TEST(Records, PrettyDebugTextIndentsFourSpacesPerLevel) {
  ParagraphInfo info;
  info.index = 1;
  info.paragraph = TextParagraph{"h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0", "第一条", {}, 3};
  info.hss_index = 0;
  EXPECT_EQ(debug_text(info, true),
            "ParagraphInfo {\n"
            "    index: 1,\n"
            "    paragraph: Text(\n"
            "        TextParagraph {\n"
            "            poskey: \"h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0\",\n"
            "            text: \"第一条\",\n"
            "            link_info_list: [],\n"
            "            offset: 3,\n"
            "        },\n"
            "    ),\n"
            "    ryaku_define1: false,\n"
            "    ryaku_define2: false,\n"
            "    ryaku_define3: false,\n"
            "    exclude: false,\n"
            "    hss_index: Some(\n"
            "        0,\n"
            "    ),\n"
            "    prev_hss_index: None,\n"
            "    next_hss_index: None,\n"
            "    hyo_keisyo_link: None,\n"
            "    deleted_shell: false,\n"
            "}");
}

TEST(Records, TextSourceSharesTheLinkList) {
  // Aggregate order is text, links, offset, column_no, rowspan, colspan, so 4 is the offset.
  Cell cell{"別表第一", {}, 4, 1, 1, 1};
  JbnText source(cell);
  EXPECT_EQ(source.text(), "別表第一");
  EXPECT_EQ(source.offset(), 4u);
  // The push goes through the source but lands in the cell's own list, because JbnText keeps a
  // pointer to it.
  source.link_info_list().push_back(Link{});
  EXPECT_EQ(cell.link_info_list.size(), 1u);
  source.set_link_info_list({});
  EXPECT_TRUE(cell.link_info_list.empty());
}

TEST(Records, JsonForm) {
  Link link;
  link.link_type = LinkType::HouNm;
  link.futekikaku = FutekikakuKind::OtherWord;
  JbnTextToken token;
  token.token_type = "POS_KEY";
  // This index is signed, unlike the token's other counts, and must keep its minus sign in JSON.
  token.keisyou_token_index = -1;
  tamsu::BexoPosKeyDetailJkgEx d;
  d.jkg.jou_oya = 3;
  token.poskey_detail = tamsu::BexoPosKeyDetail{d};
  token.jkg_level = JkgLevel::Gou;
  link.comp_token_list.push_back(token);
  Paragraph text = TextParagraph{"", "民法", {link}, 0};
  auto json = to_json(text);
  // A variant becomes an object with one key, the variant's name.
  ASSERT_EQ(json.size(), 1u);
  const auto& l = json["Text"]["link_info_list"][0];
  EXPECT_EQ(l["link_type"], "HouNm");
  EXPECT_EQ(l["futekikaku"], "OtherWord");
  EXPECT_TRUE(l["error_info"].is_null());
  EXPECT_TRUE(l["keisyo_link_index"].is_null());
  // Fields keep their declared order: sorted by name, comp_token_list would come before link_type.
  EXPECT_EQ(l.begin().key(), "link_type");
  const auto& t = l["comp_token_list"][0];
  EXPECT_EQ(t["keisyou_token_index"], -1);
  EXPECT_EQ(t["jkg_level"], "Gou");
  EXPECT_EQ(t["poskey_detail"]["Jkg"]["jkg"]["jou_oya"], 3);
  EXPECT_TRUE(t["hou_link"].is_null());

  // The second row is left at its defaults, which must come out as Td.
  Paragraph table = CellGroup{"", {Tr{CellType::Th, {Cell{"a", {}, 0, 1, 1, 1}}}, Tr{}}};
  auto tj = to_json(table);
  EXPECT_EQ(tj["CellGroup"]["tr_list"][0]["cell_type"], "Th");
  EXPECT_EQ(tj["CellGroup"]["tr_list"][1]["cell_type"], "Td");
  EXPECT_EQ(tj["CellGroup"]["tr_list"][0]["cell_list"][0]["column_no"], 1);
}

}  // namespace
}  // namespace kirto_core
