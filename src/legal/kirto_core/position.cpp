#include "legal/kirto_core/position.hpp"

#include "legal/kirto_core/string_util.hpp"

namespace kirto_core {

uint8_t JkgStyle::parse(std::string_view name) {
  if (name == "horizontal") return 1;
  if (name == "none-vertical") return 2;
  if (name == "none-horizontal") return 3;
  return 0;
}

HssLevel hss_level_of_keyword(std::string_view text) {
  if (text.size() < 3) return HssLevel::None;
  std::string_view c = text.substr(0, 3);
  if (c == "編") return HssLevel::Hen;
  if (c == "章") return HssLevel::Syou;
  if (c == "節") return HssLevel::Setsu;
  if (c == "款") return HssLevel::Kan;
  if (c == "目") return HssLevel::Moku;
  return HssLevel::None;
}

JkgLevel jkg_level_of_keyword(std::string_view text) {
  if (text.size() < 3) return JkgLevel::None;
  std::string_view c = text.substr(0, 3);
  if (c == "条") return JkgLevel::Jou;
  if (c == "項") return JkgLevel::Kou;
  if (c == "号") return JkgLevel::Gou;
  return JkgLevel::None;
}

std::string_view hss_level_code(HssLevel level) {
  switch (level) {
    case HssLevel::Hen:
      return "K10";
    case HssLevel::Syou:
      return "K20";
    case HssLevel::Setsu:
      return "K30";
    case HssLevel::Kan:
      return "K40";
    case HssLevel::Moku:
      return "K50";
    default:
      return "";
  }
}

std::optional<GouSaibun> parse_gou_saibun(std::string_view text, uint64_t i,
                                          std::array<tamsu::LabelMatcherList, 4>& lists,
                                          JkgLevel depth) {
  if (text.empty()) return std::nullopt;
  std::u32string chars = decode_chars(text);
  GouSaibun out;
  uint64_t* fields[] = {&out.detail.gou_saibun1, &out.detail.gou_saibun2, &out.detail.gou_saibun3,
                        &out.detail.gou_saibun4};
  uint64_t p = i;
  for (size_t k = 0; k < 4; ++k) {
    if (lists[k].empty() || p >= chars.size()) continue;
    tamsu::LabelOrder* order = lists[k].match_at(chars, p);
    if (order == nullptr) continue;
    uint64_t m = static_cast<uint64_t>(lists[k].length());
    out.total_length += m;
    if (static_cast<uint8_t>(depth) >= k + 3) {
      out.counted_length += m;
      *fields[k] = order->value();
    }
    p += m;
  }
  if (p == i) return std::nullopt;
  return out;
}

}  // namespace kirto_core
