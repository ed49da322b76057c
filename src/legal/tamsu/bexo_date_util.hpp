// The five modern eras and the era-coded date number GzYmd (era digit, two-digit year of era,
// month, day: 平成31年4月30日 is 4310430) in which the citation library compares dates.
// Thread-safe: the era start list of the machine's zone is built once, then only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace tamsu {

struct BexoGengou {
  std::string digit;      // "1" Meiji to "5" Reiwa
  std::string kanji;      // "平成"
  std::string start_ymd;  // first day, "19890108"
  std::string aliases;    // "平成,平,H"
};

struct CivilDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};

// The local time zone: the seam through which dates are placed on the local calendar. Tests
// name a zone; the program uses the machine's. Immutable, so it may be shared by threads.
class LocalZone {
 public:
  static const LocalZone& machine();
  // An IANA zone id ("Asia/Tokyo"); absent for an id that names no zone.
  static std::optional<LocalZone> named(std::string_view id);

  CivilDate date_of(std::chrono::system_clock::time_point t) const;
  // The first instant of a local day: its midnight, or, where a clock change skips midnight,
  // the instant the day begins; where midnight occurs twice, the earlier one.
  std::chrono::system_clock::time_point midnight_of(CivilDate d) const;

 private:
  struct Impl;
  explicit LocalZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

namespace bexo_date_util {

std::vector<BexoGengou> era_table();

// GzYmd of t's local calendar date; 0 before Meiji. A year of era of 100 or more is written
// with all its digits (an eight-digit number).
uint64_t era_date_number(std::chrono::system_clock::time_point t);
uint64_t era_date_number(std::chrono::system_clock::time_point t, const LocalZone& zone);
// Today's GzYmd by the given clock and zone.
uint64_t current_era_date_number(const platform::Clock& clock, const LocalZone& zone);

// digit, then year, month and day each with at least two digits, read as one number.
uint64_t format_era_date(std::string_view digit, int32_t year, int32_t month, int32_t day);

}  // namespace bexo_date_util
}  // namespace tamsu
