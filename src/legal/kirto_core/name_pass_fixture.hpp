// A small citation configuration for the tests of the name passes: one jurisdiction "01" with
// the law kind 法律, a handful of laws, and the look-up tables built.
#pragma once

#include <string>
#include <vector>

#include "legal/kirto_core/config.hpp"
#include "legal/kirto_core/config_lookup.hpp"

namespace kirto_core::testing {

inline Hourei make_law(std::string hou_cd, uint64_t sti_kof_ymd, std::vector<std::string> titles,
                       uint64_t skk_ymd = 0, bool kaisei = false) {
  Hourei h;
  h.hou_cd = hou_cd;
  h.sti_kof_ymd = sti_kof_ymd;
  h.skk_ymd = skk_ymd;
  h.kaisei_flg = kaisei;
  h.hou_name_list.emplace();
  for (auto& t : titles) {
    HouName n;
    n.hou_cd = hou_cd;
    n.hou_nm = std::move(t);
    h.hou_name_list->push_back(std::move(n));
  }
  return h;
}

// Law codes: 民法 H129000010089, 地方自治法 H322000010067, 行政手続法 twice (H405000010088 of
// 平成五年 and H505000010001 of 令和五年), 民法施行法 H131000010011, an amending law 旧法改正法
// H420000010005, a lapsed law 廃止法 H410000010003 (lapsed 平成二十年), 甲、乙法 H430000010007.
inline Config name_pass_config() {
  Config c;
  c.jtt_cd = "01";
  Jititai j;
  j.jtt_cd = "01";
  j.hou_sbt_list = {{"法律", "00001"}};
  j.parser_setting.emplace();
  Douhou d;
  d.linked_text = "同法";
  d.format = {"法律"};
  j.inyou_keisyou.douhou = {d};
  j.hourei_list = std::vector<Hourei>{
      make_law("H129000010089", 1290427, {"民法"}),
      make_law("H322000010067", 3220417, {"地方自治法"}),
      make_law("H505000010001", 5050101, {"行政手続法"}),
      make_law("H405000010088", 4051112, {"行政手続法"}),
      make_law("H131000010011", 1310321, {"民法施行法"}),
      make_law("H420000010005", 4200101, {"旧法改正法"}, 0, true),
      make_law("H410000010003", 4100101, {"廃止法"}, 4200101),
      make_law("H430000010007", 4300101, {"甲、乙法"}),
  };
  build_lookup_tables(j);
  c.jititai_list.push_back(std::move(j));
  return c;
}

}  // namespace kirto_core::testing
