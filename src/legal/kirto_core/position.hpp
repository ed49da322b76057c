// Position arithmetic of the citation parser: the request's numbering style, level keywords and
// heading part codes, and the reader of item-subdivision labels (イ, (1), (i) …) after a 号.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "legal/kirto_core/records.hpp"
#include "legal/tamsu/label_matcher.hpp"

namespace kirto_core {

struct JkgStyle {
  // 1 "horizontal", 2 "none-vertical", 3 "none-horizontal", 0 any other text.
  static uint8_t parse(std::string_view name);
};

// Level of the first character: 編 Hen … 目 Moku, else None.
HssLevel hss_level_of_keyword(std::string_view text);
// 条 Jou, 項 Kou, 号 Gou, else None.
JkgLevel jkg_level_of_keyword(std::string_view text);
// "K10" … "K50", empty for None.
std::string_view hss_level_code(HssLevel level);

struct GouSaibun {
  uint64_t total_length = 0;    // every label read
  uint64_t counted_length = 0;  // the labels within the depth
  tamsu::BexoPosKeyDetailJkgEx detail;
};

// Up to four labels in a row at char `i`, one from each non-empty list in turn; a label below
// `depth` is read but leaves its number 0. None when no label was read.
std::optional<GouSaibun> parse_gou_saibun(std::string_view text, uint64_t i,
                                          std::array<tamsu::LabelMatcherList, 4>& lists,
                                          JkgLevel depth);

}  // namespace kirto_core
