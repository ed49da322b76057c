// The citation configuration: the own jurisdiction code and, per jurisdiction, its law master,
// law kinds, connectives, same-law expressions, parser settings, exclusion words, external
// abbreviations, suitability rules and the look-up tables that set-up derives from them. Built
// once at start-up and read-only afterwards; tokens hold copies of entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "legal/kirto_core/debug_text.hpp"
#include "legal/kirto_core/hou_nm_tree.hpp"

namespace kirto_core {

using TextList = std::vector<std::string>;

// One connective as written (及び, 又は …) with its group and attribute.
struct Setsuzokugo {
  std::string setsuzokugo;
  std::optional<std::string> group;
  std::optional<std::string> attribute;
  bool operator==(const Setsuzokugo&) const = default;
};

// One same-law expression (同法 …): the wording matched, the law-kind name fragments and the
// title endings an earlier citation must show to be the law meant.
struct Douhou {
  std::string linked_text;
  TextList format;
  TextList title;
  bool operator==(const Douhou&) const = default;
};

struct InyouKeisyou {
  std::vector<Setsuzokugo> setuzokugo;
  std::vector<Douhou> douhou;
};

struct ParserSetting {
  std::optional<TextList> soz_bunrui_list;
  std::optional<TextList> soz_sbt_list;
  std::string jkg_level;  // "JOU" … "GOU_SAIBUN4"; empty when not given
  std::string hss_level;  // "HEN" … "MOKU"; empty when not given
  std::optional<TextList> suffix_list;
  bool curr_suffix = false;
  bool curr_parsed = false;
  std::optional<TextList> ex_sozgrp_list;
  std::optional<TextList> ex_sozmei_list;
  std::optional<TextList> ex_sozsbt_list;
};

// One law kind: the kind as written in a promulgation (法律, 政令 …) and its code.
struct HouSbt {
  std::string sbt_string;
  std::string sbt_code;
};

// An abbreviation of a law defined outside the parsed text, applying in the text of one law.
struct GaibuRyaku {
  std::string memo;
  std::string tekiyou_hou_cd;
  std::string ryaku_nm;
  std::string hou_nm;
  std::string hatsurei;
  std::string hou_cd;
  std::string jtt_cd;
  uint64_t start_date = 0;  // 0: from the earliest date
  uint64_t end_date = 0;    // 0: to the latest date
  std::optional<std::string> start_poskey;
  std::optional<std::string> end_poskey;
  bool delete_flg = false;
};

// One title version of a law.
struct HouName {
  std::string hou_cd;
  uint64_t kaisei_cnt = 0;
  uint64_t kof_ymd = 0;
  uint64_t sko_ymd = 0;
  uint64_t skk_ymd = 0;
  std::string hou_nm;
  std::optional<TextList> hou_nm_matching_list;
  bool kyu_prefix = false;
  bool syou_suffix = false;
};

// One law of the law master. Dates are 7-digit era-coded numbers; skk_ymd 0: never lapses.
struct Hourei {
  std::string hou_cd;
  uint64_t sti_kof_ymd = 0;
  uint64_t sti_sko_ymd = 0;
  uint64_t skk_ymd = 0;
  bool kaisei_flg = false;
  std::optional<std::vector<HouName>> hou_name_list;
};

// Text patterns around or inside a citation that make it no citation or delete its link.
struct Futekikaku {
  std::optional<TextList> daimei_prv;
  std::optional<TextList> daimei_nxt;
  std::optional<TextList> daimei_nxt_link_del;
  std::optional<std::vector<TextList>> daimei_prv_nxt;
  std::optional<std::vector<TextList>> ryaku_prv;
  std::optional<std::vector<TextList>> ryaku_nxt;
  std::optional<std::vector<TextList>> ryaku_prv_link_del;
  std::optional<std::vector<TextList>> ryaku_nxt_link_del;
  std::optional<std::vector<TextList>> ryaku_prv_nxt;
  std::optional<std::vector<TextList>> etc_prv_nxt;
  std::optional<TextList> daimei_direct;
};

struct Jititai {
  std::string jtt_cd;
  std::optional<Futekikaku> futekikaku;
  InyouKeisyou inyou_keisyou;
  std::optional<std::vector<Hourei>> hourei_list;
  std::optional<TextList> ex_hou_sbt_list;
  std::vector<HouSbt> hou_sbt_list;
  std::optional<ParserSetting> parser_setting;
  std::optional<TextList> exclude_word_list;
  std::optional<std::vector<GaibuRyaku>> gaibu_ryaku_list;
  std::optional<std::string> inyou_sys_kbn;
  // Derived at set-up; values are positions in hourei_list, hou_name_list and gaibu_ryaku_list.
  std::unordered_map<std::string, uint64_t> hou_cd_hourei_map;
  HouNmTree hou_nm_tree;
  std::unordered_map<std::string, std::vector<uint64_t>> hou_cd_gaibu_map;
};

// Per jurisdiction code, law-kind code to law-kind name (sbt_code to sbt_string).
using LawKindMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

struct Config {
  std::string jtt_cd;
  std::vector<Jititai> jititai_list;

  // The first jurisdiction whose code equals the own code, or null.
  const Jititai* own_jititai() const;
  // The first jurisdiction with the code, or null.
  const Jititai* find_jititai(std::string_view code) const;
};

void write_debug(DebugWriter& w, const Setsuzokugo& v);
void write_debug(DebugWriter& w, const Douhou& v);

}  // namespace kirto_core
