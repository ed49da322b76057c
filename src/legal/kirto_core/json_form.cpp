#include "legal/kirto_core/json_form.hpp"

#include <nlohmann/json.hpp>

namespace kirto_core {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_enum_v<T>) {
    return variant_name(*v);
  } else {
    return *v;
  }
}

Json hss_json(const tamsu::BexoPosKeyDetailHss& d) {
  return Json{
      {"hen_oya", d.hen_oya},     {"hen_eda1", d.hen_eda1},     {"hen_eda2", d.hen_eda2},
      {"syou_oya", d.syou_oya},   {"syou_eda1", d.syou_eda1},   {"syou_eda2", d.syou_eda2},
      {"setsu_oya", d.setsu_oya}, {"setsu_eda1", d.setsu_eda1}, {"setsu_eda2", d.setsu_eda2},
      {"kan_oya", d.kan_oya},     {"kan_eda", d.kan_eda},       {"moku_oya", d.moku_oya},
      {"moku_eda", d.moku_eda}};
}

Json jkg_json(const tamsu::BexoPosKeyDetailJkgEx& d) {
  const auto& j = d.jkg;
  Json inner{{"jou_oya", j.jou_oya},   {"jou_eda1", j.jou_eda1}, {"jou_eda2", j.jou_eda2},
             {"jou_eda3", j.jou_eda3}, {"kou_oya", j.kou_oya},   {"kou_eda", j.kou_eda},
             {"gou_oya", j.gou_oya},   {"gou_eda1", j.gou_eda1}, {"gou_eda2", j.gou_eda2}};
  return Json{{"jkg", inner},
              {"gou_saibun1", d.gou_saibun1},
              {"gou_saibun2", d.gou_saibun2},
              {"gou_saibun3", d.gou_saibun3},
              {"gou_saibun4", d.gou_saibun4},
              {"separator_dot", d.separator_dot}};
}

Json detail_json(const tamsu::BexoPosKeyDetail& d) {
  if (std::holds_alternative<tamsu::poskey_detail::None>(d)) return "None";
  if (std::holds_alternative<tamsu::poskey_detail::Unknown>(d)) return "Unknown";
  if (const auto* h = std::get_if<tamsu::BexoPosKeyDetailHss>(&d))
    return Json{{"Hss", hss_json(*h)}};
  if (const auto* j = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&d)) {
    return Json{{"Jkg", jkg_json(*j)}};
  }
  return Json{{"Sento", Json{{"text", std::get<tamsu::BexoPosKeyDetailSento>(d).text}}}};
}

Json links_json(const std::vector<Link>& links) {
  Json out = Json::array();
  for (const auto& l : links) out.push_back(to_json(l));
  return out;
}

}  // namespace

Json to_json(const JbnTextToken& t) {
  Json douhou = nullptr;
  if (t.douhou) {
    douhou = Json{{"linked_text", t.douhou->linked_text},
                  {"format", t.douhou->format},
                  {"title", t.douhou->title}};
  }
  Json conf = nullptr;
  if (t.setsuzokugo_conf) {
    conf = Json{{"setsuzokugo", t.setsuzokugo_conf->setsuzokugo},
                {"group", optional_json(t.setsuzokugo_conf->group)},
                {"attribute", optional_json(t.setsuzokugo_conf->attribute)}};
  }
  return Json{{"offset", t.offset},
              {"length", t.length},
              {"linked_length", t.linked_length},
              {"token_type", t.token_type},
              {"process_type", t.process_type},
              {"relative_pos_count", t.relative_pos_count},
              {"hou_link", t.hou_link ? to_json(*t.hou_link) : Json(nullptr)},
              {"douhou", douhou},
              {"poskey_detail", t.poskey_detail ? detail_json(*t.poskey_detail) : Json(nullptr)},
              {"poskey_use_kbn", optional_json(t.poskey_use_kbn)},
              {"poskey_soz_bunrui", optional_json(t.poskey_soz_bunrui)},
              {"jkg_level", optional_json(t.jkg_level)},
              {"hss_level", optional_json(t.hss_level)},
              {"index", t.index},
              {"keisyou_token_index", t.keisyou_token_index},
              {"setsuzokugo_conf", conf}};
}

Json to_json(const Link& l) {
  Json tokens = Json::array();
  for (const auto& t : l.comp_token_list) tokens.push_back(to_json(t));
  Json error = nullptr;
  if (l.error_info) {
    error =
        Json{{"error_cd", l.error_info->error_cd}, {"error_message", l.error_info->error_message}};
  }
  return Json{{"link_type", variant_name(l.link_type)},
              {"offset", l.offset},
              {"length", l.length},
              {"jtt_cd", l.jtt_cd},
              {"hou_cd", l.hou_cd},
              {"hou_sbt_name", l.hou_sbt_name},
              {"hou_name", l.hou_name},
              {"poskey_from", l.poskey_from},
              {"poskey_to", l.poskey_to},
              {"delete_flg", l.delete_flg},
              {"futekikaku", variant_name(l.futekikaku)},
              {"hyo_keisyo", l.hyo_keisyo},
              {"index", l.index},
              {"keisyo_link_index", optional_json(l.keisyo_link_index)},
              {"comp_token_list", tokens},
              {"inyou_sys_kbn", l.inyou_sys_kbn},
              {"error_info", error}};
}

Json to_json(const Paragraph& p) {
  if (const auto* t = std::get_if<TextParagraph>(&p)) {
    return Json{{"Text", Json{{"poskey", t->poskey},
                              {"text", t->text},
                              {"link_info_list", links_json(t->link_info_list)},
                              {"offset", t->offset}}}};
  }
  const auto& g = std::get<CellGroup>(p);
  Json rows = Json::array();
  for (const auto& tr : g.tr_list) {
    Json cells = Json::array();
    for (const auto& c : tr.cell_list) {
      cells.push_back(Json{{"text", c.text},
                           {"link_info_list", links_json(c.link_info_list)},
                           {"offset", c.offset},
                           {"column_no", c.column_no},
                           {"rowspan", c.rowspan},
                           {"colspan", c.colspan}});
    }
    rows.push_back(Json{{"cell_type", variant_name(tr.cell_type)}, {"cell_list", cells}});
  }
  return Json{{"CellGroup", Json{{"poskey", g.poskey}, {"tr_list", rows}}}};
}

}  // namespace kirto_core
