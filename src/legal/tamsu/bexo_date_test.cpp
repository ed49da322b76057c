/*
 * Checks how dates become era date numbers, first from instants in a time zone and then from dates
 * found in Japanese text. An era date number is the era digit followed by year, month and day, so
 * 5010501 is 1 May of Reiwa 1. The zone cases build instants from local midnights and look at the
 * days around an era start. The matcher cases check the parsed parts, the text spans and the two
 * number forms a match offers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "legal/tamsu/bexo_date_util.hpp"
#include "legal/tamsu/bexo_hiduke_matcher.hpp"
#include "platform/platform.hpp"

namespace tamsu {
namespace {

using namespace bexo_date_util;
using std::chrono::system_clock;

// The seconds are elapsed time after midnight, so they equal the clock time only on a day without
// a clock change.
system_clock::time_point local(const LocalZone& zone, CivilDate d, int seconds = 0) {
  return zone.midnight_of(d) + std::chrono::seconds(seconds);
}

constexpr int kLastSecond = 86399;

TEST(EraDates, BoundariesInTokyoUtcAndNewYork) {
  struct Case {
    CivilDate date;
    int seconds;
    uint64_t want;
  };
  // The last second of 30 April 2019 is still Heisei 31 and the next one Reiwa 1. A day before the
  // first era gives 0. Reiwa 100, the year 2118, takes three digits, which makes the number one
  // digit longer.
  const std::vector<Case> cases = {
      {{2019, 5, 1}, 0, 5010501},
      {{2019, 4, 30}, kLastSecond, 4310430},
      {{1989, 1, 7}, 0, 3640107},
      {{1989, 1, 8}, 0, 4010108},
      {{1868, 10, 22}, kLastSecond, 0},
      {{1868, 10, 23}, 0, 1011023},
      {{1912, 7, 30}, 0, 2010730},
      {{1926, 12, 25}, 0, 3011225},
      {{2026, 12, 14}, 43200, 5081214},
      {{2118, 1, 1}, 0, 51000101},
      {{1912, 7, 29}, kLastSecond, 1450729},
  };
  for (const char* id : {"Asia/Tokyo", "UTC", "America/New_York"}) {
    const auto zone = LocalZone::named(id);
    ASSERT_TRUE(zone) << id;
    for (const Case& c : cases) {
      EXPECT_EQ(era_date_number(local(*zone, c.date, c.seconds), *zone), c.want)
          << id << " " << c.date.year << "-" << c.date.month << "-" << c.date.day;
    }
  }
}

TEST(EraDates, InstantsAreComparedNotLocalTexts) {
  const auto tokyo = LocalZone::named("Asia/Tokyo");
  const auto utc = LocalZone::named("UTC");
  // 2019-04-30 15:00 UTC is Reiwa's first midnight in Tokyo, still Heisei in UTC.
  const auto t = local(*utc, {2019, 4, 30}, 15 * 3600);
  EXPECT_EQ(era_date_number(t, *tokyo), 5010501u);
  EXPECT_EQ(era_date_number(t, *utc), 4310430u);
}

TEST(EraDates, MidnightSkippedByAClockChange) {
  // São Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04: that day begins at 01:00.
  const auto zone = LocalZone::named("America/Sao_Paulo");
  ASSERT_TRUE(zone);
  const auto start = zone->midnight_of({2018, 11, 4});
  const auto utc = LocalZone::named("UTC");
  // 01:00 local time at two hours behind UTC is 03:00 UTC.
  EXPECT_EQ(start, local(*utc, {2018, 11, 4}, 3 * 3600));
  const CivilDate d = zone->date_of(start);
  EXPECT_EQ(d.day, 4);
  const CivilDate before = zone->date_of(start - std::chrono::seconds(1));
  EXPECT_EQ(before.day, 3);
  // An unknown zone name gives an empty result, not a fallback zone.
  EXPECT_FALSE(LocalZone::named("Not/AZone"));
}

TEST(EraDates, MachineZoneAndClock) {
  // Only the wall clock matters here; the test sets it through `at`, and sleeping returns at once.
  struct FixedClock : platform::Clock {
    system_clock::time_point at;
    std::chrono::steady_clock::time_point now() const override { return {}; }
    system_clock::time_point wall_now() const override { return at; }
    void sleep_for(std::chrono::milliseconds) const override {}
  };
  FixedClock clock;
  const auto tokyo = LocalZone::named("Asia/Tokyo");
  clock.at = local(*tokyo, {2026, 12, 14}, 60);
  EXPECT_EQ(current_era_date_number(clock, *tokyo), 5081214u);
  // The instant is 15:01 UTC on 13 December, which is the 13th or the 14th depending on the
  // machine's zone, so both are accepted.
  const uint64_t machine = era_date_number(clock.at);
  EXPECT_TRUE(machine == 5081213u || machine == 5081214u) << machine;
}

// Run by CTest with TZ set to Asia/Tokyo, UTC and America/New_York: the machine's zone is the
// one TZ names, and the era start list built once for it agrees with the named zone's.
TEST(EraDates, MachineZoneFollowsTz) {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) GTEST_SKIP() << "TZ not set";
  const auto named = LocalZone::named(tz);
  ASSERT_TRUE(named) << tz;
  // Two era starts, and a day on which New York moves its clocks forward.
  for (CivilDate d : {CivilDate{2019, 5, 1}, CivilDate{1989, 1, 8}, CivilDate{2026, 3, 8}}) {
    const auto t = named->midnight_of(d);
    EXPECT_EQ(LocalZone::machine().midnight_of(d), t) << tz;
    EXPECT_EQ(era_date_number(t), era_date_number(t, *named)) << tz;
    EXPECT_EQ(era_date_number(t - std::chrono::seconds(1)),
              era_date_number(t - std::chrono::seconds(1), *named))
        << tz;
  }
}

TEST(EraDates, TableAndFormat) {
  const auto table = era_table();
  ASSERT_EQ(table.size(), 5u);
  // Each row lists three comma-separated aliases, beginning with the kanji name.
  for (const BexoGengou& row : table) {
    EXPECT_EQ(row.aliases.substr(0, row.kanji.size()), row.kanji);
    EXPECT_EQ(std::count(row.aliases.begin(), row.aliases.end(), ','), 2);
  }
  EXPECT_EQ(format_era_date("4", 1, 1, 8), 4010108u);
  EXPECT_EQ(format_era_date("5", 100, 1, 1), 51000101u);
}

// An absent month or day is -1, and digit is 0 when no era was recognised. gz_ymd fills absent
// parts with 99, as in 4310499 for April 2019, and is -1 when no era date can be formed.
struct DateCase {
  std::string text;
  size_t index;  // entry to look at
  uint8_t precision;
  int32_t digit;
  int64_t year, month, day;
  int64_t gz_ymd;
};

TEST(DateMatcher, Dates) {
  // A year alone takes the era in force at its end: 2019年 gives 5019999, though 2019年4月 gives
  // 4310499. A month of 13 is not accepted, so the match stops at the year.
  const std::vector<DateCase> cases = {
      {"平成15年5月30日法律第57号", 0, 3, 4, 15, 5, 30, 4150530},
      {"令和元年", 0, 1, 5, 1, -1, -1, 5019999},
      {"2019年5月1日", 0, 3, 0, 2019, 5, 1, 5010501},
      {"2019年4月", 0, 2, 0, 2019, 4, -1, 4310499},
      {"2019年", 0, 1, 0, 2019, -1, -1, 5019999},
      {"H15年", 0, 1, 4, 15, -1, -1, 4159999},
      {"XH15年", 0, 1, 4, 15, -1, -1, 4159999},
      {"h15年", 0, 1, 0, 15, -1, -1, -1},
      {"15年", 0, 1, 0, 15, -1, -1, -1},
      {"平成十五年五月三十日", 0, 3, 4, 15, 5, 30, 4150530},
      {"昭和64年1月7日", 0, 3, 3, 64, 1, 7, 3640107},
      {"昭和100年", 0, 1, 0, 100, -1, -1, -1},
      {"2118年", 0, 1, 0, 2118, -1, -1, -1},
      {"平成15年13月", 0, 1, 4, 15, -1, -1, 4159999},
      {"平成15年5月 30日", 0, 3, 4, 15, 5, 30, 4150530},
      {"平成零年", 0, 1, 4, 0, -1, -1, 4009999},
      {"1989年1月7日", 0, 3, 0, 1989, 1, 7, 3640107},
      {"1989年1月8日", 0, 3, 0, 1989, 1, 8, 4010108},
      {"1800年", 0, 1, 0, 1800, -1, -1, -1},
  };
  for (const DateCase& c : cases) {
    const auto got = bexo_hiduke_matcher::find_dates(c.text);
    ASSERT_TRUE(got && got->size() > c.index) << c.text;
    const HidukeMatch& m = (*got)[c.index];
    EXPECT_EQ(m.precision, c.precision) << c.text;
    EXPECT_EQ(m.gengou_digit, c.digit) << c.text;
    EXPECT_EQ(m.year, c.year) << c.text;
    EXPECT_EQ(m.month, c.month) << c.text;
    EXPECT_EQ(m.day, c.day) << c.text;
    EXPECT_EQ(HidukeMatch::gz_ymd(m), c.gz_ymd) << c.text;
  }
}

TEST(DateMatcher, SpansTextsAndNumerals) {
  // Positions count characters, not bytes: the date covers 0 to 9, and 57 sits at 13 after 法律第.
  auto got = bexo_hiduke_matcher::find_dates("平成15年5月30日法律第57号");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].number.char_index, 0u);
  EXPECT_EQ((*got)[0].number.char_len, 10u);
  EXPECT_EQ((*got)[0].number.value, 4150530u);
  EXPECT_EQ((*got)[0].year_text, "15年");
  EXPECT_EQ((*got)[0].month_text, "5月");
  EXPECT_EQ((*got)[0].day_text, "30日");
  EXPECT_EQ((*got)[1].precision, 0);
  EXPECT_EQ((*got)[1].number.value, 57u);
  EXPECT_EQ((*got)[1].number.char_index, 13u);

  got = bexo_hiduke_matcher::find_dates("令和元年");
  // Absent parts are 00 in number.value, unlike the 99 of gz_ymd.
  EXPECT_EQ((*got)[0].number.value, 5010000u);
  EXPECT_EQ((*got)[0].number.style, JpnNumberStyle::Kansuji);
  EXPECT_EQ((*got)[0].year_text, "元年");
  EXPECT_FALSE(bexo_hiduke_matcher::find_dates("元年"));
  EXPECT_FALSE(bexo_hiduke_matcher::find_dates("法律"));

  got = bexo_hiduke_matcher::find_dates("2019年5月1日");
  EXPECT_EQ((*got)[0].number.value, 20190501u);
  got = bexo_hiduke_matcher::find_dates("平成 15年");
  EXPECT_EQ((*got)[0].gengou_text, "平成 ");
  got = bexo_hiduke_matcher::find_dates("平成15年13月");
  // The refused month comes back as a number of its own.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].number.value, 13u);
  got = bexo_hiduke_matcher::find_dates("5月1日");
  // Without a year there is no date: 5 and 1 come back as separate numbers.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].precision, 0);
  got = bexo_hiduke_matcher::find_dates("平成零年");
  EXPECT_EQ((*got)[0].number.style, std::nullopt);

  got = bexo_hiduke_matcher::find_dates("第3.5条 平成15年");
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].number.value, 3u);
  EXPECT_EQ((*got)[0].number.fraction, "5");
  // The length covers 3.5 with its point, while value holds the integer part alone.
  EXPECT_EQ((*got)[0].number.char_len, 3u);
  EXPECT_EQ((*got)[1].precision, 1);
  EXPECT_EQ((*got)[1].number.char_index, 6u);
}

}  // namespace
}  // namespace tamsu
