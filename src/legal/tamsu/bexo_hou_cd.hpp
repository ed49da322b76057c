// Law codes: "H", era digit, two-digit year of era, five-digit law-kind code and a number part
// ('H415999990057'). Pure; the validity pattern is compiled once and shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu {

struct BexoHouCd {
  std::string sbt_code;
  std::vector<uint32_t> bangou_list;  // number and branches, or month and day for kbn 3
  int32_t gz_ymd = 0;
  bool eda_flg = false;
  uint8_t hou_cd_kbn = 0;  // 0 none, 1 number < 10000, 2 number >= 10000, 3 no number

  bool is_valid() const;
  std::optional<std::string> to_hou_cd_string() const;
  // Era digit, year, law-kind code and number part of a law code text, as far as it is long.
  static std::vector<std::string> split(std::string_view text);
};

}  // namespace tamsu
