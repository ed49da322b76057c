/*
 * Places instants on a local calendar through an ICU time zone and writes the result as an
 * era-coded number. The first day of each era becomes an instant at local midnight in the zone; a
 * given time is matched against those instants from the newest era back, and its local date and
 * year of era are joined as digits and read as one integer. Copies of a LocalZone share one ICU
 * zone object, so each offset query holds its lock.
 */
#include "legal/tamsu/bexo_date_util.hpp"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>

#include <charconv>
#include <mutex>

#include "platform/platform.hpp"

namespace tamsu {

struct LocalZone::Impl {
  std::unique_ptr<icu::BasicTimeZone> zone;
  mutable std::mutex mutex;  // ICU zones are not documented as safe for concurrent use
};

namespace {

using std::chrono::system_clock;

constexpr int64_t kMsPerDay = 86'400'000;

// Takes ownership of tz: an object that is not a BasicTimeZone is deleted and gives an empty
// pointer. The narrower type is needed because midnight_of calls getOffsetFromLocal.
std::unique_ptr<icu::BasicTimeZone> as_basic(icu::TimeZone* tz) {
  auto* basic = dynamic_cast<icu::BasicTimeZone*>(tz);
  if (basic == nullptr) delete tz;
  return std::unique_ptr<icu::BasicTimeZone>(basic);
}

// Rounds toward minus infinity, where / alone rounds toward zero: for one millisecond before the
// epoch, -1 / 86400000 is 0, corrected to day -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

CivilDate civil_of_days(int64_t days) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return {static_cast<int32_t>(ymd.year()), static_cast<int32_t>(unsigned(ymd.month())),
          static_cast<int32_t>(unsigned(ymd.day()))};
}

int64_t days_of_civil(CivilDate d) {
  const std::chrono::year_month_day ymd{std::chrono::year{d.year},
                                        std::chrono::month{static_cast<unsigned>(d.month)},
                                        std::chrono::day{static_cast<unsigned>(d.day)}};
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

int32_t read_int(std::string_view s) {
  int32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

struct EraStart {
  std::string digit;
  int32_t year;
  system_clock::time_point instant;
};

std::vector<EraStart> build_era_starts(const LocalZone& zone) {
  std::vector<EraStart> starts;
  for (const BexoGengou& row : bexo_date_util::era_table()) {
    const std::string_view ymd = row.start_ymd;
    const CivilDate d{read_int(ymd.substr(0, 4)), read_int(ymd.substr(4, 2)),
                      read_int(ymd.substr(6, 2))};
    // Keeps the table's order, oldest first; era_date_number depends on it when it walks the list
    // backwards.
    starts.push_back({row.digit, d.year, zone.midnight_of(d)});
  }
  return starts;
}

}  // namespace

const LocalZone& LocalZone::machine() {
  static const LocalZone zone = [] {
    auto impl = std::make_shared<Impl>();
    impl->zone = as_basic(icu::TimeZone::createDefault());
    // ICU owns the zone that getGMT returns, so a clone is taken for this object to own.
    if (!impl->zone) impl->zone = as_basic(icu::TimeZone::getGMT()->clone());
    return LocalZone(std::move(impl));
  }();
  return zone;
}

std::optional<LocalZone> LocalZone::named(std::string_view id) {
  const icu::UnicodeString uid =
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  auto impl = std::make_shared<Impl>();
  impl->zone = as_basic(icu::TimeZone::createTimeZone(uid));
  icu::UnicodeString found;
  // ICU answers an unrecognised id with its unknown zone, not with null, so the id has to be
  // compared.
  if (!impl->zone || impl->zone->getID(found) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
    return std::nullopt;
  }
  return LocalZone(std::move(impl));
}

CivilDate LocalZone::date_of(system_clock::time_point t) const {
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->zone->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
  }
  // Shifting by the offset gives local wall time: 15:00 UTC on 1 January 1970 in Tokyo is 54000000
  // + 32400000 = 86400000, day 1, so 2 January.
  return civil_of_days(floor_div(ms + raw + dst, kMsPerDay));
}

system_clock::time_point LocalZone::midnight_of(CivilDate d) const {
  const int64_t local_ms = days_of_civil(d) * kMsPerDay;
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  {
    std::lock_guard lock(impl_->mutex);
    // FORMER picks the offset in force before a clock change, for a skipped local time and for a
    // repeated one; for the repeated one that is the earlier instant.
    impl_->zone->getOffsetFromLocal(static_cast<UDate>(local_ms), UCAL_TZ_LOCAL_FORMER,
                                    UCAL_TZ_LOCAL_FORMER, raw, dst, status);
  }
  return system_clock::time_point(std::chrono::milliseconds(local_ms - raw - dst));
}

namespace bexo_date_util {

std::vector<BexoGengou> era_table() {
  return {
      {"1", "明治", "18681023", "明治,明,M"}, {"2", "大正", "19120730", "大正,大,T"},
      {"3", "昭和", "19261225", "昭和,昭,S"}, {"4", "平成", "19890108", "平成,平,H"},
      {"5", "令和", "20190501", "令和,令,R"},
  };
}

uint64_t era_date_number(system_clock::time_point t, const LocalZone& zone) {
  static const std::vector<EraStart> machine_starts = build_era_starts(LocalZone::machine());
  const std::vector<EraStart> other_starts =
      &zone == &LocalZone::machine() ? std::vector<EraStart>{} : build_era_starts(zone);
  // The era table has rows, so an empty list here means the machine's zone.
  const std::vector<EraStart>& starts = other_starts.empty() ? machine_starts : other_starts;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    // An era includes its first instant: midnight of 1 May 2019 gives digit 5 and year 2019 - 2019
    // + 1 = 1, so 5010501.
    if (it->instant > t) continue;
    const CivilDate d = zone.date_of(t);
    return format_era_date(it->digit, d.year - it->year + 1, d.month, d.day);
  }
  return 0;
}

uint64_t era_date_number(system_clock::time_point t) {
  return era_date_number(t, LocalZone::machine());
}

uint64_t current_era_date_number(const platform::Clock& clock, const LocalZone& zone) {
  return era_date_number(clock.wall_now(), zone);
}

uint64_t format_era_date(std::string_view digit, int32_t year, int32_t month, int32_t day) {
  std::string text(digit);
  for (int32_t v : {year, month, day}) {
    if (v >= 0 && v < 10) text += '0';
    text += std::to_string(v);
  }
  uint64_t out = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: a negative part leaves a minus sign at which reading stops,
  // and the result is 0.
  return ec == std::errc() && ptr == text.data() + text.size() ? out : 0;
}

}  // namespace bexo_date_util
}  // namespace tamsu
