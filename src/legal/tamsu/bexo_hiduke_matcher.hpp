// Finds the dates of a Japanese text ('平成15年5月30日', 'H15年', '令和元年', '2019年5月') and
// returns them with the other numerals of the text, in text order. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legal/tamsu/bexo_jpn_number_matcher.hpp"

namespace tamsu {

struct HidukeMatch {
  std::string gengou_text;  // era name as written, with the spacing before the year
  std::string year_text;    // year numeral (or 元) through 年
  std::string month_text;
  std::string day_text;
  JpnNumber number;  // a numeral entry's record, or the span and date key of a date
  int64_t year = 0;
  int64_t month = -1;
  int64_t day = -1;
  int32_t gengou_digit = 0;
  uint8_t precision = 0;  // 0 numeral entry, 1 year, 2 year and month, 3 full date

  // GzYmd with 99 for an absent month or day; -1 for a numeral entry, a date without an era
  // that fits, or a year of era above 99.
  static int64_t gz_ymd(const HidukeMatch& m);
};

namespace bexo_hiduke_matcher {

std::optional<std::vector<HidukeMatch>> find_dates(std::string_view text);

}  // namespace bexo_hiduke_matcher
}  // namespace tamsu
