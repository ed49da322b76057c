// Checks against independent implementations and over arbitrary input.
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>
#include <random>

#include "legal/tamsu/bexo_date_util.hpp"
#include "legal/tamsu/bexo_hatsurei_parser.hpp"
#include "legal/tamsu/bexo_hiduke_matcher.hpp"
#include "legal/tamsu/bexo_jpn_number_format.hpp"
#include "legal/tamsu/bexo_jpn_number_matcher.hpp"
#include "legal/tamsu/bexo_pos_jkg_hss_parser.hpp"
#include "legal/tamsu/bexo_str_util.hpp"
#include "legal/tamsu/chars.hpp"
#include "legal/tamsu/tiru_order.hpp"

namespace tamsu {
namespace {

// ICU's Japanese calendar numbers Meiji 232 to Reiwa 236. It starts Meiji on 1868-09-08, the
// day the era was counted from, where the era table starts it on 1868-10-23, the day of the
// proclamation; the dates between are the one known difference.
TEST(CrossCheck, EraDatesAgreeWithIcuJapaneseCalendar) {
  UErrorCode status = U_ZERO_ERROR;
  // createInstance takes ownership of the zone it is given, hence the clone of ICU's shared GMT
  // object.
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
      icu::TimeZone::getGMT()->clone(), icu::Locale("ja_JP@calendar=japanese"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  // Both sides must cut days in the same zone, or times near midnight would fall on different
  // dates.
  const auto utc = LocalZone::named("UTC");
  const auto first = utc->midnight_of({1868, 10, 23});
  const auto last = utc->midnight_of({2118, 12, 31});
  // A step of 79 hours is three days and 7 hours. As 7 and 24 share no factor, 24 steps pass
  // through each hour of the day, so the dates are checked at other times than midnight too.
  for (auto t = first; t <= last; t += std::chrono::hours(24 * 3 + 7)) {
    const double ms = std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
    cal->setTime(ms, status);
    // Shifts ICU's era numbers to count from Meiji as 1: 232 gives 1 and 236, Reiwa, gives 5. ICU
    // also counts months from 0, hence the + 1 below.
    const int era = cal->get(UCAL_ERA, status) - 231;
    const int year = cal->get(UCAL_YEAR, status);
    const int month = cal->get(UCAL_MONTH, status) + 1;
    const int day = cal->get(UCAL_DATE, status);
    ASSERT_TRUE(U_SUCCESS(status));
    const uint64_t want = bexo_date_util::format_era_date(std::to_string(era), year, month, day);
    ASSERT_EQ(bexo_date_util::era_date_number(t, *utc), want) << ms;
  }
  cal->setTime(static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       utc->midnight_of({1868, 10, 1}).time_since_epoch())
                                       .count()),
               status);
  // 1868-10-01 lies in the gap between the two Meiji starts: ICU already says Meiji, while
  // era_date_number gives 0 for a date before its first era.
  EXPECT_EQ(cal->get(UCAL_ERA, status), 232);
  EXPECT_EQ(bexo_date_util::era_date_number(utc->midnight_of({1868, 10, 1}), *utc), 0u);
}

// Kansuji written for a value reads back as that value, and so does every other style.
TEST(CrossCheck, FormatterAndReaderAreInverse) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  const JpnNumberStyle styles[] = {
      JpnNumberStyle::Hankaku,    JpnNumberStyle::HankakuComma, JpnNumberStyle::HankakuMan,
      JpnNumberStyle::HankakuSen, JpnNumberStyle::Zenkaku,      JpnNumberStyle::ZenkakuComma,
      JpnNumberStyle::ZenkakuMan, JpnNumberStyle::ZenkakuSen,   JpnNumberStyle::Kansuji,
      JpnNumberStyle::KanjiDigit, JpnNumberStyle::KanjiDigitMan};
  for (int i = 0; i < 3000; ++i) {
    // Picking the digit count first makes short values as common as long ones. At most 18 digits
    // keeps v below 10^18, well inside uint64_t. Leading digits may be 0, so 0 itself can come up.
    const int digits = 1 + static_cast<int>(rng() % 18);
    uint64_t v = rng() % 10;
    for (int d = 1; d < digits; ++d) v = v * 10 + rng() % 10;
    // Every third value is one digit followed by zeros, at most 9 * 10^16, to try the styles on
    // long runs of empty places. Powers of ten up to 10^16 are exact in a double, so the cast
    // loses nothing.
    if (i % 3 == 0) v = (1 + rng() % 9) * static_cast<uint64_t>(std::pow(10, rng() % 17));
    for (JpnNumberStyle style : styles) {
      std::string text;
      bexo_jpn_number_format::write_number(text, style, v, JpnNumber{});
      const auto back = bexo_jpn_number_matcher::find_numbers(text, false);
      // The written text must come back as a single number; a style read in two pieces would fail
      // here before its value is compared.
      ASSERT_TRUE(back && back->size() == 1) << text;
      EXPECT_EQ(back->front().value, v) << text << " style " << int(static_cast<uint8_t>(style));
    }
  }
}

std::string random_text(std::mt19937_64& rng) {
  // Whole words and digits of dates, article positions and labels are mixed with cut-off or stray
  // bytes, so that random texts often get some way into a pattern before they break it.
  static const std::vector<std::string> pool = {
      "第",   "条",       "項",   "号", "編", "章", "節",     "款",     "目", "の",
      "ノ",   "ﾉ",        "年",   "月", "日", "元", "平成",   "令和",   "H",  "法律",
      "十",   "百",       "千",   "万", "億", "兆", "京",     "零",     "〇", "一",
      "九",   "0",        "9",    "５", ",",  "，", ".",      "．",     " ",  "\u3000",
      "(",    ")",        "（",   "）", "[",  "］", "イ",     "ア",     "ｱ",  "ﾞ",
      "ﾟ",    "ﾊ",        "ⅰ",    "Ⅻ",  "x",  "M",  "\uE524", "\uE6C8", ":",  "-",
      "\xFF", "\xE3\x81", "\xC0", "\0", "ｶ",  "ヴ", "～"};
  std::string s;
  // Between 0 and 23 pieces, so the empty text turns up as well.
  const size_t n = rng() % 24;
  for (size_t i = 0; i < n; ++i) s += pool[rng() % pool.size()];
  return s;
}

// Every reader is total over bytes and keeps its records consistent with the text.
TEST(CrossCheck, ArbitraryInput) {
  std::mt19937_64 rng(11);
  BexoHatsureiParser hatsurei(std::vector<HatsureiKind>{{"法律", "00001"}});
  BexoPosJkgHssParser position;
  // LabelMatcher holds a unique_ptr and cannot be copied, so the list is filled by push_back; a
  // braced initializer would need copies.
  std::vector<std::optional<LabelMatcher>> level;
  level.push_back(LabelMatcher(std::make_unique<BexoOrderIrohaKata>()));
  level.push_back(LabelMatcher(std::make_unique<BexoOrderRoman>()));
  position.set_label_matchers_1(std::move(level));
  // After the move the vector's contents are unspecified; clear makes it empty again before it is
  // refilled.
  level.clear();
  level.push_back(LabelMatcher(std::make_unique<YovaTiruOrderNumber>()));
  level.push_back(LabelMatcher(std::make_unique<YovaTiruOrderKakkoGojuonKata>()));
  position.set_label_matchers_2(std::move(level));
  for (int i = 0; i < 4000; ++i) {
    const std::string s = random_text(rng);
    const Chars chars(s);
    if (auto numbers = bexo_jpn_number_matcher::find_numbers(s, i % 2 == 0)) {
      uint64_t next_char = 0;
      for (const JpnNumber& n : *numbers) {
        // Numbers must come in text order without overlap: each starts at or after the end of the
        // one before.
        ASSERT_GE(n.char_index, next_char) << s;
        ASSERT_LE(n.char_index + n.char_len, chars.size()) << s;
        // Chars decodes the text on its own, so its offsets check the matcher's byte positions.
        // The bound just above must hold first: offsets has size() + 1 entries, and char_index +
        // char_len may be the last of them.
        ASSERT_EQ(n.byte_offset, chars.offsets[n.char_index]) << s;
        ASSERT_EQ(n.byte_offset + n.byte_len, chars.offsets[n.char_index + n.char_len]) << s;
        next_char = n.char_index + n.char_len;
      }
    }
    for (auto style : {JpnNumberStyle::Kansuji, JpnNumberStyle::ZenkakuSen}) {
      bexo_jpn_number_format::format_numbers(s, style);
    }
    if (auto dates = bexo_hiduke_matcher::find_dates(s)) {
      uint64_t next_char = 0;
      for (const HidukeMatch& m : *dates) {
        ASSERT_GE(m.number.char_index, next_char) << s;
        next_char = m.number.char_index + m.number.char_len;
        ASSERT_LE(next_char, chars.size()) << s;
        // The result is dropped: the call has to cope with whatever find_dates returns, partial
        // dates included.
        HidukeMatch::gz_ymd(m);
      }
    }
    if (auto r = hatsurei.parse_text(s)) {
      ASSERT_LE(r->start + r->length, chars.size()) << s;
      // An empty status list marks a reading without complaints, and such a reading must yield a
      // law code that can be written out.
      if (r->status_list.empty()) {
        ASSERT_TRUE(r->hou_cd.to_hou_cd_string()) << s;
      }
    }
    if (position.parse(s)) {
      ASSERT_LE(position.start() + position.length(), chars.size()) << s;
    }
    const BexoPosKey key = BexoPosKey::from_str(s);
    if (key.status == 0) {
      // The text written for a good key must parse as good again; the keys themselves are not
      // compared.
      EXPECT_EQ(BexoPosKey::from_str(key.to_poskey_string()).status, 0) << s;
    }
    // From here on results are ignored: the calls must merely return, also for positions past the
    // end and for a substring whose start lies after its end.
    BexoHouCd::split(s);
    bexo_str_util::to_zenkaku(s);
    bexo_str_util::to_hankaku(s, true);
    bexo_str_util::substring(s, rng() % 8, rng() % 16);
    bexo_str_util::skip_spaces(s, rng() % 8);
    BexoOrderRoman roman;
    // k runs up to and including size(), so the index just past the last char is tried too.
    for (uint64_t k = 0; k <= chars.size(); ++k) roman.parse_at(chars.cps, k);
  }
}

// Long texts of one repeated shape: every scan must stay near-linear (a quadratic one would take
// minutes here).
TEST(CrossCheck, LongInputs) {
  auto repeat = [](const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
  };
  const auto dates = bexo_hiduke_matcher::find_dates(repeat("平成1年", 40000));
  ASSERT_TRUE(dates);
  EXPECT_EQ(dates->size(), 40000u);
  EXPECT_EQ(bexo_hiduke_matcher::find_dates(repeat("1 年元", 40000))->size(), 40000u);
  BexoHatsureiParser hatsurei(std::vector<HatsureiKind>{{"法律", "00001"}});
  EXPECT_TRUE(hatsurei.parse_text("平成1年法律" + repeat("　", 100000) + "第1号"));

  BexoPosJkgHssParser position;
  std::vector<std::optional<LabelMatcher>> level;
  // Width 3 accepts any width and case filter 2 either case, so the bracket form is the one
  // restriction.
  level.push_back(LabelMatcher::with_brackets(std::make_unique<BexoOrderIrohaKata>(), 3,
                                              LabelBracket::Paren, 2));
  position.set_label_matchers_1(std::move(level));
  // The イ after the spaces has no parentheses and the matcher asks for them, so the long scan has
  // to end without a result.
  EXPECT_FALSE(position.parse(repeat(" ", 200000) + "イ1"));
  EXPECT_TRUE(position.parse(repeat("の", 200000) + "第1条" + repeat("の1", 50000)));
  // The expected count takes 18 digits to a number: 200000 ones make 11111 full numbers and a last
  // one of 2 digits, 11112 in all.
  EXPECT_EQ(bexo_jpn_number_matcher::find_numbers(repeat("1,", 200000), true)->size(),
            200000u / 18 + 1);
}

}  // namespace
}  // namespace tamsu
