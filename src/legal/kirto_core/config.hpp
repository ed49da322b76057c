// The citation configuration as the parser reads it: the own jurisdiction code and, per
// jurisdiction, its connectives, same-law expressions, law kinds, parser settings and exclusion
// words. Built once at start-up and read-only afterwards; tokens hold copies of entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "legal/kirto_core/debug_text.hpp"

namespace kirto_core {

// One connective as written (及び, 又は …) with its group and attribute.
struct Setsuzokugo {
  std::string setsuzokugo;
  std::string group;
  std::string attribute;
  bool operator==(const Setsuzokugo&) const = default;
};

// One same-law expression (同法 …): the wording matched and the formats compared with it.
struct Douhou {
  std::string linked_text;
  std::vector<std::string> format;
  std::string title;
  bool operator==(const Douhou&) const = default;
};

struct InyouKeisyou {
  std::vector<Setsuzokugo> setuzokugo;
  std::vector<Douhou> douhou;
};

struct ParserSetting {
  std::string jkg_level;  // "JOU", "KOU", "GOU", "GOU_SAIBUN1" … "GOU_SAIBUN4"
  std::string hss_level;  // "HEN", "SYOU", "SETSU", "KAN", "MOKU"
  std::optional<std::vector<std::string>> suffix_list;
  bool curr_suffix = false;
  bool curr_parsed = false;
};

// One law kind: the kind as written in a promulgation (法律, 政令 …) and its code.
struct HouSbt {
  std::string sbt_string;
  std::string sbt_code;
};

struct Jititai {
  std::string jtt_cd;
  InyouKeisyou inyou_keisyou;
  std::vector<HouSbt> hou_sbt_list;
  std::optional<ParserSetting> parser_setting;
  std::optional<std::vector<std::string>> exclude_word_list;
};

struct Config {
  std::string jtt_cd;
  std::vector<Jititai> jititai_list;

  // The first jurisdiction whose code equals the own code, or null.
  const Jititai* own_jititai() const;
};

void write_debug(DebugWriter& w, const Setsuzokugo& v);
void write_debug(DebugWriter& w, const Douhou& v);

}  // namespace kirto_core
