/*
 * Finds dates by their 年 and returns them with the remaining numerals, in text order. A first pass
 * reads the numerals of the whole text; the scan then goes from one 年 to the next, looks back for
 * year and era and ahead for month and day, and takes the numerals it uses out of the work list.
 * Afterwards the stretches between dates are read again, this time with fractions, to produce the
 * numeral entries. Numerals have precision 0; dates have 1 to 3 for year, month and day.
 */
#include "legal/tamsu/bexo_hiduke_matcher.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "legal/tamsu/bexo_date_util.hpp"
#include "legal/tamsu/bexo_str_util.hpp"
#include "legal/tamsu/chars.hpp"

namespace tamsu {
namespace {

struct GengouPattern {
  std::vector<std::u32string> aliases;
  int64_t start_year, start_month, start_day;
  int32_t digit;
};

int64_t read_int(std::string_view s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The eras newest first, as the date scan and gz_ymd try them.
const std::vector<GengouPattern>& patterns() {
  static const std::vector<GengouPattern> list = [] {
    std::vector<GengouPattern> out;
    for (const BexoGengou& row : bexo_date_util::era_table()) {
      GengouPattern p;
      for (const std::string& alias : bexo_str_util::split(row.aliases, ",", -1)) {
        p.aliases.push_back(Chars(alias).cps);
      }
      const std::string_view ymd = row.start_ymd;
      p.start_year = read_int(ymd.substr(0, 4));
      p.start_month = read_int(ymd.substr(4, 2));
      p.start_day = read_int(ymd.substr(6, 2));
      p.digit = static_cast<int32_t>(read_int(row.digit));
      out.push_back(std::move(p));
    }
    // Newest first matters to gz_ymd, which stops at the first era that began by the given date.
    std::reverse(out.begin(), out.end());
    return out;
  }();
  return list;
}

// Stays at the maximum instead of wrapping, so a huge year cannot turn into a small key.
uint64_t sat_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
  // Zero is tested first because it is the divisor of the overflow check.
  return a != 0 && b > std::numeric_limits<uint64_t>::max() / a
             ? std::numeric_limits<uint64_t>::max()
             : a * b;
}

// The date scan's entries: the numerals read at the start, minus those a date took, and the
// dates found. Both stay sorted by char index, so a lookup is a binary search; the scan stays
// near-linear however many numerals and dates a long text holds.
class WorkList {
 public:
  WorkList(const Chars& t, std::vector<JpnNumber> numerals)
      : t_(t), numerals_(std::move(numerals)), taken_(numerals_.size(), false) {}

  // The numeral entry (still in the list) that covers char i.
  std::optional<size_t> numeral_at(size_t i) const {
    const auto k = last_starting_at_or_before(numerals_, i, [](const JpnNumber& n) { return n; });
    // A taken numeral counts as absent but keeps its slot, so indices handed out earlier remain
    // valid.
    if (!k || taken_[*k]) return std::nullopt;
    return k;
  }
  // True for chars of an untaken numeral or a recorded date. Chars of a taken numeral count as
  // free until the date that took it is inserted.
  bool inside(size_t i) const {
    return numeral_at(i) ||
           last_starting_at_or_before(dates, i, [](const HidukeMatch& m) { return m.number; });
  }
  const JpnNumber& numeral(size_t k) const { return numerals_[k]; }
  void take(size_t k) { taken_[k] = true; }
  bool empty() const {
    return dates.empty() && std::find(taken_.begin(), taken_.end(), false) == taken_.end();
  }

  void insert(HidukeMatch m) {
    // Keeps dates sorted by start, which the binary search in inside needs.
    auto at = std::upper_bound(
        dates.begin(), dates.end(), m.number.char_index,
        [](uint64_t ci, const HidukeMatch& e) { return ci < e.number.char_index; });
    dates.insert(at, std::move(m));
  }

  // The numeral entry starting at char i with a value in [1, max] and followed, after spacing,
  // by `unit` that lies in no entry: the entry and the unit's char index.
  std::optional<std::pair<size_t, size_t>> numeral_before_unit(size_t i, uint64_t max,
                                                               char32_t unit) const {
    const auto k = numeral_at(i);
    if (!k) return std::nullopt;
    const JpnNumber& n = numerals_[*k];
    // A value out of range ends the date before it: in 平成15年13月 the 13 stays a numeral and the
    // date has a year only.
    if (n.value < 1 || n.value > max) return std::nullopt;
    const size_t q = t_.skip_spacing(n.char_index + n.char_len);
    if (q >= t_.size() || t_.cps[q] != unit || inside(q)) return std::nullopt;
    return std::pair{*k, q};
  }

  std::vector<HidukeMatch> dates;

 private:
  // Index of the entry that covers char i, if any (entries sorted, never overlapping).
  template <class E, class Span>
  static std::optional<size_t> last_starting_at_or_before(const std::vector<E>& entries, size_t i,
                                                          Span span) {
    // Finds the first entry that starts after i. As entries do not overlap, only the one before it
    // can cover i: with entries at 2 to 3 and 7, char 5 leads to the first, which ends too early,
    // so none is returned.
    auto it = std::upper_bound(entries.begin(), entries.end(), i,
                               [&](size_t ci, const E& e) { return ci < span(e).char_index; });
    if (it == entries.begin()) return std::nullopt;
    --it;
    const JpnNumber& n = span(*it);
    if (i >= n.char_index + n.char_len) return std::nullopt;
    return static_cast<size_t>(it - entries.begin());
  }

  // Held by reference, so the Chars must outlive the list.
  const Chars& t_;
  std::vector<JpnNumber> numerals_;
  // Sized from numerals_ in the constructor, so it has to stay declared after it.
  std::vector<bool> taken_;
};

struct EraFound {
  size_t start;
  int32_t digit;
};

// The era name that ends, after spacing, just before char p.
std::optional<EraFound> era_before(const Chars& t, const WorkList& work, size_t p) {
  size_t e = p;
  while (e > 0 && bexo_str_util::is_space_code_point(t.cps[e - 1])) {
    // Spacing that belongs to an entry separates the era name from the year, and the search gives
    // up.
    if (work.inside(e - 1)) return std::nullopt;
    --e;
  }
  if (e == 0) return std::nullopt;
  for (const GengouPattern& pattern : patterns()) {
    for (const std::u32string& alias : pattern.aliases) {
      // Also keeps the subtraction below from wrapping when the alias is longer than the text
      // before e.
      if (alias.size() > e) continue;
      const size_t begin = e - alias.size();
      if (std::u32string_view(t.cps).substr(begin, alias.size()) != alias) continue;
      bool free = true;
      // Each char of the name must be free, so a date cannot claim text that an earlier one holds.
      for (size_t i = begin; i < e && free; ++i) free = !work.inside(i);
      if (free) return EraFound{begin, pattern.digit};
    }
  }
  return std::nullopt;
}

int64_t clamp_i64(uint64_t v) {
  return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max()));
}

// Reads the date whose 年 stands at char k; true when one was recorded, with `end` after it.
bool read_date(const Chars& t, WorkList& work, size_t k, size_t& end) {
  HidukeMatch date;
  size_t start = 0;
  size_t j = k;  // first char before 年 that is not spacing is j - 1
  while (j > 0 && bexo_str_util::is_space_code_point(t.cps[j - 1])) --j;
  const auto n_index = j > 0 ? work.numeral_at(j - 1) : std::nullopt;
  if (n_index) {
    const JpnNumber& n = work.numeral(*n_index);
    work.take(*n_index);
    start = n.char_index;
    // Only a year of at most 99 looks for an era name; 2003年 stays a Western year with digit 0,
    // for gz_ymd to place.
    if (n.value <= 99) {
      if (auto era = era_before(t, work, n.char_index)) {
        start = era->start;
        date.gengou_digit = era->digit;
        date.gengou_text = std::string(t.slice(era->start, n.char_index));
      }
    }
    date.year = clamp_i64(n.value);
    date.year_text = std::string(t.slice(n.char_index, k + 1));
    date.number.style = n.style;
  } else {
    // Without a numeral the year can only be 元, the first year, and it needs an era name. Failing
    // here has taken nothing from the list.
    if (j == 0 || work.inside(j - 1) || t.cps[j - 1] != U'元') return false;
    const auto era = era_before(t, work, j - 1);
    if (!era) return false;
    start = era->start;
    date.gengou_digit = era->digit;
    date.gengou_text = std::string(t.slice(era->start, j - 1));
    date.year = 1;
    date.year_text = std::string(t.slice(j - 1, k + 1));
    date.number.style = JpnNumberStyle::Kansuji;
  }
  date.precision = 1;
  end = k + 1;
  if (const size_t after_year = t.skip_spacing(end); after_year < t.size()) {
    // A month is accepted only with its 月, and a day only after a month. end moves on with each
    // accepted part, so spacing and numerals that do not fit stay outside the date.
    if (auto month = work.numeral_before_unit(after_year, 12, U'月')) {
      const JpnNumber& m = work.numeral(month->first);
      work.take(month->first);
      date.month = static_cast<int64_t>(m.value);
      date.month_text = std::string(t.slice(m.char_index, month->second + 1));
      date.precision = 2;
      end = month->second + 1;
      if (auto day = work.numeral_before_unit(t.skip_spacing(end), 31, U'日')) {
        const JpnNumber& dn = work.numeral(day->first);
        work.take(day->first);
        date.day = static_cast<int64_t>(dn.value);
        date.day_text = std::string(t.slice(dn.char_index, day->second + 1));
        date.precision = 3;
        end = day->second + 1;
      }
    }
  }
  // Builds the entry's value as era digit, year, month and day: 平成15年5月30日 gives 4150530. Missing
  // parts add nothing, so 平成15年 is 4150000 here but 4159999 in gz_ymd.
  uint64_t key = sat_mul(static_cast<uint64_t>(date.year), 10'000);
  key = sat_add(key, static_cast<uint64_t>(date.gengou_digit) * 1'000'000);
  if (date.month > 0) key = sat_add(key, static_cast<uint64_t>(date.month) * 100);
  if (date.day > 0) key = sat_add(key, static_cast<uint64_t>(date.day));
  date.number.value = key;
  date.number.char_index = start;
  date.number.byte_offset = t.offsets[start];
  date.number.char_len = end - start;
  // end may equal the text's char count, so offsets needs one entry beyond the last char.
  date.number.byte_len = t.offsets[end] - t.offsets[start];
  work.insert(std::move(date));
  return true;
}

// The numerals of text[from, to), read with fractions, as numeral entries of the whole text.
void add_numerals(const Chars& t, size_t from, size_t to, std::vector<HidukeMatch>& out) {
  if (to <= from) return;
  auto numbers = bexo_jpn_number_matcher::find_numbers(t.slice(from, to), true);
  if (!numbers) return;
  for (JpnNumber& n : *numbers) {
    // Positions were counted from the start of the slice and are moved to those of the whole text.
    n.char_index += from;
    n.byte_offset += t.offsets[from];
    HidukeMatch m;
    m.number = std::move(n);
    out.push_back(std::move(m));
  }
}

}  // namespace

int64_t HidukeMatch::gz_ymd(const HidukeMatch& m) {
  // A plain numeral has no date and gives -1, as do a date before the first era and a year of era
  // above 99.
  if (m.precision == 0) return -1;
  int64_t digit = m.gengou_digit;
  int64_t year_of_era = m.year;
  if (digit == 0) {
    const GengouPattern* era = nullptr;
    // The first era in this order that had begun is the right one. 1989年1月7日 is a day short of
    // Heisei and falls to Showa, year 1989 - 1926 + 1 = 64, so 3640107; 1989年 alone counts as
    // Heisei 1, because a missing month or day is read in favour of the newer era.
    for (const GengouPattern& p : patterns()) {
      bool starts_before = p.start_year < m.year;
      if (p.start_year == m.year) {
        if (m.precision == 1 || p.start_month < m.month) {
          starts_before = true;
        } else if (p.start_month == m.month) {
          starts_before = m.precision == 2 || p.start_day <= m.day;
        }
      }
      if (starts_before) {
        era = &p;
        break;
      }
    }
    if (era == nullptr) return -1;
    digit = era->digit;
    year_of_era = m.year - era->start_year + 1;
  }
  if (year_of_era > 99) return -1;
  // 99 marks a missing month or day and sorts after any real one; the parser tests for it.
  return digit * 1'000'000 + year_of_era * 10'000 + 100 * (m.month > 0 ? m.month : 99) +
         (m.day > 0 ? m.day : 99);
}

namespace bexo_hiduke_matcher {

std::optional<std::vector<HidukeMatch>> find_dates(std::string_view text) {
  const Chars t(text);
  // No numerals gives an empty list, not an early return, since 元年 dates need none.
  WorkList work(
      t, bexo_jpn_number_matcher::find_numbers(text, false).value_or(std::vector<JpnNumber>{}));
  for (size_t cursor = 0;;) {
    // Skips a 年 at the very start, which has nothing before it to be a year, and one that lies
    // inside an entry.
    size_t k = cursor;
    while (k < t.size() && (t.cps[k] != U'年' || k == 0 || work.inside(k))) ++k;
    if (k >= t.size()) break;
    size_t end = 0;
    // After a failed read the scan resumes one char past this 年, so it moves forward either way.
    cursor = read_date(t, work, k, end) ? end : k + 1;
  }
  if (work.empty()) return std::nullopt;
  std::vector<HidukeMatch> out;
  size_t previous_end = 0;
  for (HidukeMatch& e : work.dates) {
    add_numerals(t, previous_end, e.number.char_index, out);
    // Must be worked out before e is moved from on the next line.
    previous_end = e.number.char_index + e.number.char_len;
    out.push_back(std::move(e));
  }
  // Covers the text after the last date, or the whole text when there is none.
  add_numerals(t, previous_end, t.size(), out);
  return out;
}

}  // namespace bexo_hiduke_matcher
}  // namespace tamsu
