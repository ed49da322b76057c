/*
 * Checks the parts of a law code, joins them into its text form and cuts such a text back into
 * pieces. to_hou_cd_string calls is_valid first, and the ranges checked there keep each number
 * within its padded width. hou_cd_kbn selects both the ranges and the layout of the number part.
 */
#include "legal/tamsu/bexo_hou_cd.hpp"

#include <cstdio>

#include "base/regex.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace tamsu {
namespace {

// A missing branch counts as 0, so a list of one number passes the branch ranges and, where
// branches are written, gives '00' for them.
uint32_t entry(const std::vector<uint32_t>& list, size_t i) {
  return i < list.size() ? list[i] : 0;
}

void append_padded(std::string& out, uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, v);
  out += buf;
}

}  // namespace

bool BexoHouCd::is_valid() const {
  static const base::Regex kFiveDigits = base::Regex::must("[0-9]{5}");
  if (hou_cd_kbn == 0 || gz_ymd < 1'000'000 || gz_ymd > 9'999'999) return false;
  if (sbt_code.empty() || !kFiveDigits.contains(sbt_code)) return false;
  switch (hou_cd_kbn) {
    case 1:
      return entry(bangou_list, 0) <= 9999 && entry(bangou_list, 1) <= 99 &&
             entry(bangou_list, 2) <= 99;
    case 2:
      return entry(bangou_list, 0) <= 99999 && entry(bangou_list, 1) <= 99 &&
             entry(bangou_list, 2) <= 99;
    case 3:
      return entry(bangou_list, 0) <= 9999;
    default:
      return false;
  }
}

std::optional<std::string> BexoHouCd::to_hou_cd_string() const {
  if (!is_valid()) return std::nullopt;
  // The first three digits of gz_ymd are era digit and year: 4150530 gives 'H415'.
  std::string out = "H" + std::to_string(gz_ymd / 10000) + sbt_code;
  switch (hou_cd_kbn) {
    case 1:
      append_padded(out, entry(bangou_list, 0), 4);
      if (eda_flg) {
        out += '0';
        append_padded(out, entry(bangou_list, 1), 2);
        append_padded(out, entry(bangou_list, 2), 2);
      }
      break;
    case 2:
      append_padded(out, entry(bangou_list, 0), 5);
      append_padded(out, entry(bangou_list, 1), 2);
      append_padded(out, entry(bangou_list, 2), 2);
      out += 'A';
      break;
    default:
      // With no number listed, the month and day of gz_ymd take its place: 4150530 gives '0530A'.
      append_padded(
          out, bangou_list.empty() ? static_cast<uint32_t>(gz_ymd % 10000) : bangou_list[0], 4);
      out += 'A';
      break;
  }
  return out;
}

std::vector<std::string> BexoHouCd::split(std::string_view text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  const std::string_view t = bexo_str_util::trim(text);
  const uint64_t n = bexo_str_util::char_count(t);
  // 'H415999990057' gives '4', '15', '99999' and '0057'; a text of four to eight chars gives just
  // the first two.
  if (n >= 2) parts.push_back(bexo_str_util::substring_string(t, 1, 2));
  if (n >= 4) parts.push_back(bexo_str_util::substring_string(t, 2, 4));
  if (n >= 9) {
    parts.push_back(bexo_str_util::substring_string(t, 4, 9));
    parts.push_back(bexo_str_util::substring_from(t, 9));
  }
  return parts;
}

}  // namespace tamsu
