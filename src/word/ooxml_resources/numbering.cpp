/*
 * Reads the numbering part into definitions, counts list paragraphs and renders their labels. A
 * numbering id leads to an instance, that to an abstract numbering, and that to a level;
 * find_level follows this path for the other functions. NumberingCounters::advance has to run for
 * a paragraph before render_list_label, which only reads the counters. Running counts are kept per
 * abstract numbering, so instances that share one continue the same count, while the values shown
 * are stored per numbering id. Number formats work on uint32_t and fall back to decimal digits
 * where a form has no sign or would grow too long.
 */
#include "word/ooxml_resources/numbering.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/utf.hpp"
#include "word/ooxml_resources/ind_attributes.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_resources {

namespace {

// Labels longer than this are cut: a hostile w:start must not make a huge label.
constexpr size_t kMaxLabelBytes = 1024;
// Repeating forms (Chicago symbols, roman thousands) beyond this many repeats use digits.
constexpr uint32_t kMaxRepeats = 64;

std::string decimal(uint32_t n) { return std::to_string(n); }

// Subtracts the largest value that still fits, with the subtractive pairs as table entries of
// their own: 1994 gives M, CM, XC, IV. From 65000 on the thousands would need more than 64 M, so
// digits are used.
std::string format_roman(uint32_t n, bool lower) {
  if (n == 0) return "0";
  if (n / 1000 > kMaxRepeats) return decimal(n);
  static constexpr std::pair<uint32_t, const char*> kPairs[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [value, letters] : kPairs) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  if (lower) {
    // The table holds capital ASCII letters only, so a fixed offset lowers them.
    for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Bijective base-N numbering over `table` (letters, kana).
std::string format_bijective(uint32_t n, std::u32string_view table) {
  std::u32string digits;
  const uint32_t base = static_cast<uint32_t>(table.size());
  while (n > 0) {
    // There is no zero digit, hence n - 1 for both the digit and the carry. With 26 letters, 27
    // gives A, then n = 26 / 26 = 1 gives A again, so "AA"; 52 gives Z, then A, reversed to "AZ".
    digits.push_back(table[(n - 1) % base]);
    n = (n - 1) / base;
  }
  // The loop produced the lowest digit first.
  std::reverse(digits.begin(), digits.end());
  return base::utf::from_u32(digits);
}

std::string format_letters(uint32_t n, bool lower) {
  if (n == 0) return "0";
  return format_bijective(n, lower ? U"abcdefghijklmnopqrstuvwxyz" : U"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// Word shows "aiueo" and "iroha" in half-width katakana; ヰ and ヱ have no half-width form.
constexpr std::u32string_view kAiueoHalf = U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝ";
constexpr std::u32string_view kAiueoFull =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン";
constexpr std::u32string_view kIrohaHalf = U"ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳヰﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼヱﾋﾓｾｽ";
constexpr std::u32string_view kIrohaFull =
    U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセ"
    U"ス";

// The table length is the base: after the 46 signs of kAiueoHalf, 47 becomes ｱｱ. Zero gives an
// empty label here, not the "0" of the letters.
std::string format_kana(uint32_t n, std::u32string_view table) {
  if (n == 0) return "";
  return format_bijective(n, table);
}

// Cuts the number into groups of four digits, lowest first, writes each with its 千, 百 and ten
// signs, and joins them from the highest down. 110 is 百十 in the counting form and 壱百壱拾 in the
// legal one.
std::string format_japanese(uint32_t n, bool legal) {
  if (n == 0) return "零";
  static constexpr std::u32string_view kCounting = U"一二三四五六七八九";
  static constexpr std::u32string_view kLegal = U"壱弐参肆伍陸漆捌玖";
  static constexpr char32_t kUnits[] = {0, U'万', U'億', U'兆'};
  const std::u32string_view digits = legal ? kLegal : kCounting;
  const char32_t ten = legal ? U'拾' : U'十';
  std::vector<std::u32string> groups;
  // A uint32_t has at most ten digits, thus three groups, so g stays within kUnits.
  for (uint32_t g = 0; n > 0; ++g, n /= 10000) {
    const uint32_t m = n % 10000;
    std::u32string s;
    if (m != 0) {
      auto place = [&](uint32_t d, char32_t sign) {
        if (d == 0) return;
        // The counting form leaves out a 一 before 千, 百 and 十; the legal form writes it.
        if (legal || d != 1) s.push_back(digits[d - 1]);
        s.push_back(sign);
      };
      place(m / 1000, U'千');
      place(m % 1000 / 100, U'百');
      place(m % 100 / 10, ten);
      // The ones digit is written even when it is 1, which is why 10000 reads 一万 and not 万.
      if (m % 10 != 0) s.push_back(digits[m % 10 - 1]);
      if (kUnits[g] != 0) s.push_back(kUnits[g]);
    }
    // A group of zeros adds an empty string without a unit sign, so 100000000 reads 一億.
    groups.push_back(std::move(s));
  }
  std::u32string out;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) out += *it;
  return base::utf::from_u32(out);
}

// The Chinese forms: groups of four digits with the units 万 (萬) and 亿 (億), one 零 for each
// run of zeros before a digit, and the counting form's leading 一十 written 十.
struct ChineseForm {
  std::u32string_view digits;  // 1 to 9
  std::u32string_view places;  // ten, hundred, thousand
  std::u32string_view groups;  // ten thousand, hundred million
  bool counting;
};
constexpr ChineseForm kChineseCounting{U"一二三四五六七八九", U"十百千", U"万亿", true};
constexpr ChineseForm kChineseLegalSimplified{U"壹贰叁肆伍陆柒捌玖", U"拾佰仟", U"万亿", false};
constexpr ChineseForm kChineseLegalTraditional{U"壹貳參肆伍陸柒捌玖", U"拾佰仟", U"萬億", false};

// Goes through the digits from the highest down and remembers skipped zeros in zero_pending, which
// is written out only when another digit follows. 10050 has the groups 0, 1 and 50: 一万, then a
// pending zero, then 五十, giving 一万零五十.
std::string format_chinese(uint32_t n, const ChineseForm& form) {
  if (n == 0) return "零";
  const uint32_t groups[] = {n / 100000000, n / 10000 % 10000, n % 10000};
  std::u32string out;
  bool zero_pending = false;
  for (size_t g = 0; g < 3; ++g) {
    const uint32_t m = groups[g];
    if (m == 0) {
      // A whole group of zeros also leaves a single 零: 100000005 reads 一亿零五. Leading groups of
      // zeros leave none because out is still empty.
      zero_pending = !out.empty();
      continue;
    }
    const uint32_t digits[] = {m / 1000, m / 100 % 10, m / 10 % 10, m % 10};
    for (size_t p = 0; p < 4; ++p) {
      if (digits[p] == 0) {
        // Zeros in front of the first written digit do not count, and those at the end stay
        // pending and are dropped.
        zero_pending = zero_pending || !out.empty();
        continue;
      }
      if (zero_pending) out.push_back(U'零');
      zero_pending = false;
      // Applies only at the very start of the number: 12 is 十二, but 110 keeps its 一 in 一百一十.
      const bool leading_ten = form.counting && out.empty() && p == 2 && digits[p] == 1;
      if (!leading_ten) out.push_back(form.digits[digits[p] - 1]);
      // The places are stored from ten upward while p runs downward from thousands, so the index
      // is reversed; p == 3 is the ones digit and has no sign. The group signs below are reversed
      // in the same way.
      if (p < 3) out.push_back(form.places[2 - p]);
    }
    if (g < 2) out.push_back(form.groups[1 - g]);
  }
  return base::utf::from_u32(out);
}

// 子丑寅卯辰巳午未申酉戌亥, cycling every 12 as the heavenly stems cycle every 10.
std::string format_zodiac(uint32_t n) {
  // Zero must leave before n - 1 wraps around.
  if (n == 0) return "";
  return base::utf::encode(U"子丑寅卯辰巳午未申酉戌亥"[(n - 1) % 12]);
}

// Indexed by the value itself up to 19, since the teens are words of their own. The empty first
// entry only holds the place of zero.
constexpr const char* kOnes[] = {"",        "One",     "Two",       "Three",    "Four",
                                 "Five",    "Six",     "Seven",     "Eight",    "Nine",
                                 "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                 "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
// Indexed by the tens digit; 0 and 1 are blank because values below 20 come from kOnes.
constexpr const char* kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
constexpr const char* kScales[] = {"", "Thousand", "Million", "Billion", "Trillion"};

// Works in groups of three digits, lowest first, each followed by its scale word, and joins them
// in reverse. 1234567 gives "One Million Two Hundred Thirty-Four Thousand Five Hundred
// Sixty-Seven".
std::string english_cardinal(uint32_t n) {
  if (n == 0) return "Zero";
  std::vector<std::string> groups;
  for (int g = 0; n > 0; ++g, n /= 1000) {
    const uint32_t m = n % 1000;
    // The loop header still advances g, so the groups above a zero group keep their scale: 1000000
    // is "One Million".
    if (m == 0) continue;
    std::vector<std::string> words;
    if (m / 100 != 0) {
      words.emplace_back(kOnes[m / 100]);
      words.emplace_back("Hundred");
    }
    const uint32_t r = m % 100;
    if (r >= 20) {
      words.emplace_back(r % 10 == 0 ? std::string(kTens[r / 10])
                                     : std::string(kTens[r / 10]) + "-" + kOnes[r % 10]);
    } else if (r > 0) {
      words.emplace_back(kOnes[r]);
    }
    if (g > 0) words.emplace_back(kScales[g]);
    std::string group;
    for (const std::string& w : words) group += (group.empty() ? "" : " ") + w;
    groups.push_back(std::move(group));
  }
  std::string out;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

// Looks for an exact match of a capitalised word; what is not listed, such as the words from
// Thirteen to Nineteen, just gets "th". Hyphenated words must be split by the caller.
std::string english_ordinal_word(const std::string& w) {
  static const std::pair<const char*, const char*> kIrregular[] = {
      {"One", "First"},           {"Two", "Second"},        {"Three", "Third"},
      {"Four", "Fourth"},         {"Five", "Fifth"},        {"Six", "Sixth"},
      {"Seven", "Seventh"},       {"Eight", "Eighth"},      {"Nine", "Ninth"},
      {"Ten", "Tenth"},           {"Eleven", "Eleventh"},   {"Twelve", "Twelfth"},
      {"Twenty", "Twentieth"},    {"Thirty", "Thirtieth"},  {"Forty", "Fortieth"},
      {"Fifty", "Fiftieth"},      {"Sixty", "Sixtieth"},    {"Seventy", "Seventieth"},
      {"Eighty", "Eightieth"},    {"Ninety", "Ninetieth"},  {"Hundred", "Hundredth"},
      {"Thousand", "Thousandth"}, {"Million", "Millionth"}, {"Billion", "Billionth"},
      {"Trillion", "Trillionth"}};
  for (const auto& [word, ordinal] : kIrregular) {
    if (w == word) return ordinal;
  }
  return w + "th";
}

// Only the last word of the cardinal changes, and within a hyphenated word only the part after the
// hyphen: 1021 goes from "One Thousand Twenty-One" to "One Thousand Twenty-First", and 100 becomes
// "One Hundredth".
std::string ordinal_text(uint32_t n) {
  if (n == 0) return "Zeroth";
  std::string words = english_cardinal(n);
  const size_t space = words.rfind(' ');
  const size_t last_start = space == std::string::npos ? 0 : space + 1;
  std::string last = words.substr(last_start);
  const size_t dash = last.rfind('-');
  if (dash != std::string::npos) {
    last = last.substr(0, dash + 1) + english_ordinal_word(last.substr(dash + 1));
  } else {
    last = english_ordinal_word(last);
  }
  return words.substr(0, last_start) + last;
}

std::string ordinal(uint32_t n) {
  const uint32_t h = n % 100;
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred, so 111 gives "111th" while 121 gives "121st".
  if (h < 11 || h > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return decimal(n) + suffix;
}

std::string hex(uint32_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The body runs once even for zero, which therefore gives "0" and not an empty string.
  do {
    out.push_back(kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  std::reverse(out.begin(), out.end());
  return out;
}

// Cycles through four symbols and repeats them once more in each round: 4 is §, 5 is ** and 6 is
// ††. 256 still gives 64 signs; 257 would need 65 and is written in digits.
std::string chicago(uint32_t n) {
  if (n == 0) return "";
  const uint32_t repeats = (n - 1) / 4 + 1;
  if (repeats > kMaxRepeats) return decimal(n);
  static constexpr const char* kSymbols[] = {"*", "†", "‡", "§"};
  std::string out;
  for (uint32_t i = 0; i < repeats; ++i) out += kSymbols[(n - 1) % 4];
  return out;
}

// Replaces each decimal digit by its sign without place values, so 105 with the ideographic digits
// is 一零五. The table must start with the sign for zero.
std::string map_each_digit(uint32_t n, std::u32string_view digits) {
  std::u32string out;
  for (char c : decimal(n)) out.push_back(digits[static_cast<size_t>(c - '0')]);
  return base::utf::from_u32(out);
}

// Unicode keeps the circled numbers in three separate runs: 1 to 20, 21 to 35 and 36 to 50. Zero
// and everything above 50 have none here and become plain digits.
std::string circled(uint32_t n) {
  if (n >= 1 && n <= 20) return base::utf::encode(0x2460 + n - 1);
  if (n >= 21 && n <= 35) return base::utf::encode(0x3251 + n - 21);
  if (n >= 36 && n <= 50) return base::utf::encode(0x32B1 + n - 36);
  return decimal(n);
}

// Folds ASCII letters only, so the result does not depend on the locale. The sizes are compared
// first because std::equal reads b for the whole length of a.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// What the Wingdings font draws at the code points Word's bullet lists use.
char32_t wingdings_char(char32_t c) {
  switch (c) {
    case 0xF06C:
      return 0x25CF;
    case 0xF06E:
      return 0x25A0;
    case 0xF075:
      return 0x25C6;
    case 0xF0A7:
      return 0x25AA;
    case 0xF0B2:
      return 0x2727;
    case 0xF0D8:
      return 0x27A2;
    case 0xF0FC:
      return 0x2713;
    // Characters without an entry pass through, so ordinary text in the template survives.
    default:
      return c;
  }
}

// What the Symbol font draws at U+F020 + i, from its encoding table; 0 where the font has no
// glyph or Unicode has no character for it.
constexpr char32_t kSymbolChars[224] = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A,
    0x039B, 0x039C, 0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F,
    // 0x60
    0, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA,
    0x03BB, 0x03BC, 0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B,
    0x007C, 0x007D, 0x223C, 0,
    // 0x80, 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
    0x2282, 0x2286, 0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
    0x21D0, 0x21D1, 0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3,
    0x23A7, 0x23A8, 0x23A9, 0x23AA,
    // 0xF0
    0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6,
    0x23AB, 0x23AC, 0x23AD, 0};

// The range test matches the 224 entries of the table. U+F0B7 has index 0x97 and becomes the
// bullet U+2022; an entry of 0 keeps the private-use character rather than writing a null.
char32_t symbol_char(char32_t c) {
  if (c < 0xF020 || c > 0xF0FF) return c;
  const char32_t mapped = kSymbolChars[c - 0xF020];
  return mapped != 0 ? mapped : c;
}

// A bullet template in Wingdings or Symbol holds the fonts' private-use code points; they become
// the characters the font draws. Other fonts' templates stay as they are.
std::string map_symbol_font(const std::string& tmpl, std::string_view font) {
  // Stays null for other fonts, whose template is returned without a conversion.
  char32_t (*map)(char32_t) = nullptr;
  if (iequals(font, "wingdings")) map = wingdings_char;
  if (iequals(font, "symbol")) map = symbol_char;
  if (map == nullptr) return tmpl;
  std::u32string u = base::utf::to_u32(tmpl);
  for (char32_t& c : u) c = map(c);
  return base::utf::from_u32(u);
}

std::string sanitized(std::string_view v) { return base::utf::sanitize(v); }

}  // namespace

// The match is exact, including case, and several names share one format. An unknown name becomes
// Other, which format_number writes in decimal, so the list still shows numbers.
NumFmt num_fmt_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, NumFmt> kNames[] = {
      {"none", NumFmt::None},
      {"decimal", NumFmt::Decimal},
      {"decimalZero", NumFmt::DecimalZero},
      {"decimalFullWidth", NumFmt::DecimalFullWidth},
      {"decimalFullWidth2", NumFmt::DecimalFullWidth},
      {"decimalHalfWidth", NumFmt::DecimalHalfWidth},
      {"decimalEnclosedCircle", NumFmt::DecimalEnclosedCircle},
      {"upperRoman", NumFmt::UpperRoman},
      {"lowerRoman", NumFmt::LowerRoman},
      {"upperLetter", NumFmt::UpperLetter},
      {"lowerLetter", NumFmt::LowerLetter},
      {"ordinal", NumFmt::Ordinal},
      {"cardinalText", NumFmt::CardinalText},
      {"ordinalText", NumFmt::OrdinalText},
      {"hex", NumFmt::Hex},
      {"chicago", NumFmt::Chicago},
      {"ideographDigital", NumFmt::IdeographDigital},
      {"ideographTraditional", NumFmt::IdeographTraditional},
      {"japaneseCounting", NumFmt::JapaneseCounting},
      {"japaneseDigitalTenThousand", NumFmt::JapaneseDigitalTenThousand},
      {"japaneseLegal", NumFmt::JapaneseLegal},
      {"aiueo", NumFmt::Aiueo},
      {"aiueoFullWidth", NumFmt::AiueoFullWidth},
      {"iroha", NumFmt::Iroha},
      {"irohaFullWidth", NumFmt::IrohaFullWidth},
      {"taiwaneseCounting", NumFmt::ChineseCounting},
      {"taiwaneseCountingThousand", NumFmt::ChineseCounting},
      {"chineseCounting", NumFmt::ChineseCounting},
      {"chineseCountingThousand", NumFmt::ChineseCounting},
      {"chineseLegalSimplified", NumFmt::ChineseLegalSimplified},
      {"ideographLegalTraditional", NumFmt::ChineseLegalTraditional},
      {"ideographZodiac", NumFmt::IdeographZodiac},
      {"bullet", NumFmt::Bullet},
  };
  for (const auto& [n, f] : kNames) {
    if (n == name) return f;
  }
  return NumFmt::Other;
}

// Zero differs by format: the letter and roman forms give "0", the kana, zodiac, stem and Chicago
// forms give nothing, and the East Asian counting forms give 零.
std::string format_number(NumFmt f, uint32_t n) {
  switch (f) {
    case NumFmt::None:
      return "";
    case NumFmt::DecimalZero:
      // Pads to two digits: 7 is "07", 12 stays "12".
      return n < 10 ? "0" + decimal(n) : decimal(n);
    case NumFmt::DecimalFullWidth:
      return map_each_digit(n, U"０１２３４５６７８９");
    case NumFmt::DecimalEnclosedCircle:
      return circled(n);
    case NumFmt::UpperRoman:
      return format_roman(n, false);
    case NumFmt::LowerRoman:
      return format_roman(n, true);
    case NumFmt::UpperLetter:
      return format_letters(n, false);
    case NumFmt::LowerLetter:
      return format_letters(n, true);
    case NumFmt::Ordinal:
      return ordinal(n);
    case NumFmt::CardinalText:
      return english_cardinal(n);
    case NumFmt::OrdinalText:
      return ordinal_text(n);
    case NumFmt::Hex:
      return hex(n);
    case NumFmt::Chicago:
      return chicago(n);
    case NumFmt::IdeographDigital:
      return map_each_digit(n, U"零一二三四五六七八九");
    case NumFmt::IdeographTraditional:
      // The ten heavenly stems repeat, so 11 is 甲 again.
      return n == 0 ? "" : base::utf::encode(U"甲乙丙丁戊己庚辛壬癸"[(n - 1) % 10]);
    case NumFmt::JapaneseCounting:
    case NumFmt::JapaneseDigitalTenThousand:
      return format_japanese(n, false);
    case NumFmt::JapaneseLegal:
      return format_japanese(n, true);
    case NumFmt::Aiueo:
      return format_kana(n, kAiueoHalf);
    case NumFmt::AiueoFullWidth:
      return format_kana(n, kAiueoFull);
    case NumFmt::Iroha:
      return format_kana(n, kIrohaHalf);
    case NumFmt::IrohaFullWidth:
      return format_kana(n, kIrohaFull);
    case NumFmt::ChineseCounting:
      return format_chinese(n, kChineseCounting);
    case NumFmt::ChineseLegalSimplified:
      return format_chinese(n, kChineseLegalSimplified);
    case NumFmt::ChineseLegalTraditional:
      return format_chinese(n, kChineseLegalTraditional);
    case NumFmt::IdeographZodiac:
      return format_zodiac(n);
    // Listed by name and left to the decimal return below the switch.
    case NumFmt::Decimal:
    case NumFmt::DecimalHalfWidth:
    case NumFmt::Bullet:
    case NumFmt::Other:
      break;
  }
  return decimal(n);
}

// One pass over the part fills the definitions: start opens an abstract numbering, level or
// instance and stores properties in whatever is open, and finish moves the completed object into
// its parent. Style links are resolved after the walk, as the lending definition may come later in
// the part. An XML error is returned as a message.
base::expected<NumberingDefinitions, std::string> parse_numbering(std::string_view text) {
  auto tree = XmlTree::parse(text, /*refuse_doctype=*/false);
  if (!tree) return base::unexpected("numbering.xml の解析に失敗しました: " + tree.error());
  const XmlTree& t = *tree;

  NumberingDefinitions defs;
  std::vector<std::string> abstract_order;  // storage order, for deterministic style links
  // These optionals hold the elements now open. A property is kept only if its owner is engaged,
  // so the same element name elsewhere in the part has no effect.
  std::optional<std::pair<std::string, AbstractNumbering>> abs;
  std::optional<std::pair<uint32_t, NumberingLevel>> level;
  std::optional<std::pair<std::string, NumberingInstance>> inst;
  std::optional<uint32_t> override_level;
  bool in_ppr = false;

  auto val = [&](uint32_t i) { return read_val(t, i); };
  auto start = [&](uint32_t i, bool empty) {
    // The local name is enough because walk_properties reports w: elements only.
    const std::string_view n = t.at(i).local();
    if (n == "abstractNum") {
      auto id = t.attr(i, Ns::w, "abstractNumId");
      // The id goes through the same sanitizing as read_val applies to references, so both sides
      // compare equal. An element without an id, or without content, opens nothing and its end is
      // ignored.
      if (id && !empty) abs.emplace(sanitized(*id), AbstractNumbering{});
    } else if (n == "lvl") {
      auto ilvl = t.attr(i, Ns::w, "ilvl");
      auto number = ilvl ? parse_u32(*ilvl) : std::nullopt;
      if (number && !empty) level.emplace(*number, NumberingLevel{});
    } else if (n == "pPr") {
      if (empty) {
        in_ppr = false;
      } else if (level) {
        in_ppr = true;
      }
    } else if (n == "ind") {
      // Only the indentation in the level's own w:pPr counts. If no attribute can be read, an
      // earlier value stays.
      if (in_ppr && level) {
        if (auto ind = read_ind_attributes(t, i)) level->second.ind = ind;
      }
    } else if (n == "start") {
      if (level) {
        // A missing w:val leaves the field alone, while an unreadable number sets it to nullopt
        // and so back to the default.
        if (auto v = val(i)) level->second.start = parse_u32(*v);
      }
    } else if (n == "numFmt") {
      if (level) {
        if (auto v = val(i)) level->second.num_fmt = num_fmt_from_name(*v);
      }
    } else if (n == "lvlText") {
      if (level) level->second.lvl_text = val(i);
    } else if (n == "suff") {
      if (level) level->second.suff = val(i);
    } else if (n == "isLgl") {
      if (level) {
        auto v = val(i);
        // An on/off property: the bare element without w:val means on.
        level->second.is_lgl = !v || (*v != "0" && *v != "false" && *v != "off");
      }
    } else if (n == "lvlRestart") {
      if (level) {
        if (auto v = val(i)) level->second.restart = parse_u32(*v);
      }
    } else if (n == "styleLink") {
      // Accepted only as a direct property of the abstract numbering, outside its levels.
      if (abs && !level) abs->second.style_link = val(i);
    } else if (n == "numStyleLink") {
      if (abs && !level) abs->second.num_style_link = val(i);
    } else if (n == "num") {
      auto id = t.attr(i, Ns::w, "numId");
      if (id && !empty) inst.emplace(sanitized(*id), NumberingInstance{});
    } else if (n == "abstractNumId") {
      if (inst) {
        if (auto v = val(i)) inst->second.abstract_num_id = *v;
      }
    } else if (n == "lvlOverride") {
      auto ilvl = t.attr(i, Ns::w, "ilvl");
      if (empty) {
        override_level.reset();
      } else if (auto number = ilvl ? parse_u32(*ilvl) : std::nullopt) {
        // Remembers the level for the w:startOverride inside; finish clears it so that it cannot
        // reach the next override.
        override_level = number;
      }
    } else if (n == "startOverride") {
      if (inst && override_level) {
        // An unreadable number stores nullopt, which override_of reports just like a missing
        // entry.
        if (auto v = val(i)) inst->second.start_overrides[*override_level] = parse_u32(*v);
      }
    } else if (n == "rFonts") {
      // Sets the font used to translate bullet characters. Inside w:pPr the element is passed
      // over, so it cannot replace the level's own font. w:ascii is preferred to w:hAnsi, and
      // having neither clears the font.
      if (empty && level && !in_ppr) {
        auto font = t.attr(i, Ns::w, "ascii");
        if (!font) font = t.attr(i, Ns::w, "hAnsi");
        level->second.font = font ? std::optional<std::string>(sanitized(*font)) : std::nullopt;
      }
    }
  };
  auto finish = [&](uint32_t i) {
    const std::string_view n = t.at(i).local();
    if (n == "lvl") {
      if (level) {
        // Without an open abstract numbering, as for a w:lvl inside a w:lvlOverride, the level is
        // dropped. A repeated w:ilvl replaces the earlier level.
        if (abs) abs->second.levels[level->first] = std::move(level->second);
        level.reset();
      }
      in_ppr = false;
    } else if (n == "pPr") {
      in_ppr = false;
    } else if (n == "abstractNum") {
      if (abs) {
        // For a repeated id the later content wins but the id keeps its first place in
        // abstract_order, which lists it once.
        if (defs.abstract_nums.insert_or_assign(abs->first, std::move(abs->second)).second) {
          abstract_order.push_back(abs->first);
        }
        abs.reset();
      }
    } else if (n == "num") {
      if (inst) {
        // An instance that names no abstract numbering is not stored, so later lookups treat its
        // id as unknown.
        if (!inst->second.abstract_num_id.empty()) {
          defs.nums.insert_or_assign(inst->first, std::move(inst->second));
        }
        inst.reset();
      }
    } else if (n == "lvlOverride") {
      override_level.reset();
    }
  };
  walk_properties(t, start, finish);

  // An abstract numbering that only names a numbering style borrows the levels of the one that
  // defines that style; the first definition in the part lends.
  std::unordered_map<std::string, std::string> link_map;
  for (const std::string& id : abstract_order) {
    const AbstractNumbering& a = defs.abstract_nums.at(id);
    // emplace keeps an existing entry, which makes the first definition of a style the lender.
    if (a.style_link) link_map.emplace(*a.style_link, id);
  }
  // The copies are collected first and assigned after the loop. Assigning at once would let a
  // borrower read levels that were themselves borrowed, and the result would depend on the order.
  std::vector<std::pair<std::string, std::unordered_map<uint32_t, NumberingLevel>>> borrowed;
  for (const std::string& id : abstract_order) {
    const AbstractNumbering& a = defs.abstract_nums.at(id);
    // An abstract numbering with levels of its own keeps them even if it also names a style.
    if (!a.levels.empty() || !a.num_style_link) continue;
    auto it = link_map.find(*a.num_style_link);
    if (it == link_map.end() || it->second == id) continue;
    borrowed.emplace_back(id, defs.abstract_nums.at(it->second).levels);
  }
  for (auto& [id, levels] : borrowed) defs.abstract_nums.at(id).levels = std::move(levels);
  return defs;
}

// The result points into d and is valid only while those definitions stay in place and unchanged;
// nullptr means that one of the three lookups failed. Start overrides are not part of the level,
// so a caller that needs the first number should use start_value.
const NumberingLevel* find_level(const NumberingDefinitions& d, std::string_view num_id,
                                 uint32_t ilvl) {
  auto inst = d.nums.find(std::string(num_id));
  if (inst == d.nums.end()) return nullptr;
  auto abs = d.abstract_nums.find(inst->second.abstract_num_id);
  if (abs == d.abstract_nums.end()) return nullptr;
  auto lvl = abs->second.levels.find(ilvl);
  return lvl == abs->second.levels.end() ? nullptr : &lvl->second;
}

namespace {

std::optional<uint32_t> override_of(const NumberingDefinitions& d, std::string_view num_id,
                                    uint32_t ilvl) {
  auto inst = d.nums.find(std::string(num_id));
  if (inst == d.nums.end()) return std::nullopt;
  auto o = inst->second.start_overrides.find(ilvl);
  return o == inst->second.start_overrides.end() ? std::nullopt : o->second;
}

}  // namespace

// The instance's override comes before the level's own w:start. With neither the result is
// nullopt, which the callers here read as 1.
std::optional<uint32_t> start_value(const NumberingDefinitions& d, std::string_view num_id,
                                    uint32_t ilvl) {
  if (auto o = override_of(d, num_id, ilvl)) return o;
  const NumberingLevel* lvl = find_level(d, num_id, ilvl);
  return lvl ? lvl->start : std::nullopt;
}

bool has_start_override(const NumberingDefinitions& d, std::string_view num_id, uint32_t ilvl) {
  return override_of(d, num_id, ilvl).has_value();
}

// The abstract numbering id is the key under which instances share a running count; nullopt means
// an unknown numbering id.
std::optional<std::string> list_key(const NumberingDefinitions& d, std::string_view num_id) {
  auto inst = d.nums.find(std::string(num_id));
  if (inst == d.nums.end()) return std::nullopt;
  return inst->second.abstract_num_id;
}

std::optional<Indentation> level_indentation(const NumberingDefinitions& d, std::string_view num_id,
                                             uint32_t ilvl) {
  const NumberingLevel* lvl = find_level(d, num_id, ilvl);
  return lvl ? lvl->ind : std::nullopt;
}

// Counts one list paragraph: settles the number of its own level, restarts the deeper levels, then
// records for num_id what each level up to this one shows. Call it once per paragraph in document
// order, since every call moves the count.
void NumberingCounters::advance(const NumberingDefinitions& d, const std::string& num_id,
                                uint32_t ilvl) {
  // An unknown numbering id counts under its own name.
  const std::string key = list_key(d, num_id).value_or(num_id);
  const uint32_t start = start_value(d, num_id, ilvl).value_or(1);
  auto found = running_.find({key, ilvl});
  // An override restarts the shared count only the first time this instance reaches the level; the
  // insert reports whether that is now. With an override of 5 the paragraphs show 5, 6, 7 and not
  // 5 each time.
  if (has_start_override(d, num_id, ilvl) && overrides_applied_.insert({num_id, ilvl}).second) {
    running_[{key, ilvl}] = start;
  } else if (found != running_.end()) {
    ++found->second;
  } else {
    running_[{key, ilvl}] = start;
  }
  // A deeper level starts again after this one, unless its w:lvlRestart says otherwise.
  for (uint32_t deeper = ilvl + 1; deeper <= 8; ++deeper) {
    const NumberingLevel* lvl = find_level(d, num_id, deeper);
    // w:lvlRestart counts levels from one, ilvl from zero, and 0 means no restart. With a value of
    // 1 on level 2, a paragraph on level 1 leaves its count alone, while one on level 0 clears it.
    if (lvl && lvl->restart && (*lvl->restart == 0 || ilvl >= *lvl->restart)) continue;
    // Erasing, not zeroing, makes the next paragraph there take the start value.
    running_.erase({key, deeper});
  }
  for (uint32_t l = 0; l <= ilvl && l <= 8; ++l) {
    auto it = running_.find({key, l});
    // A higher level without a paragraph so far shows its start value, but running_ is not
    // touched. If a list opens on level 1, level 0 shows 1, and its first own paragraph is still 1
    // and not 2.
    set_value(num_id, l, it != running_.end() ? it->second : start_value(d, num_id, l).value_or(1));
  }
  // Word has nine levels; a deeper one counts alone without a loop over every level below it.
  if (ilvl > 8) set_value(num_id, ilvl, running_.at({key, ilvl}));
}

// Returns the number last recorded by advance for this numbering id, or 0 if there is none;
// render_list_label takes 0 as a sign to use the start value.
uint32_t NumberingCounters::value(const std::string& num_id, uint32_t ilvl) const {
  auto it = values_.find(num_id);
  if (it == values_.end()) return 0;
  auto v = it->second.find(ilvl);
  return v == it->second.end() ? 0 : v->second;
}

void NumberingCounters::set_value(const std::string& num_id, uint32_t ilvl, uint32_t v) {
  values_[num_id][ilvl] = v;
}

// Expands the level's text, replacing each %n with the formatted number of level n, then adds the
// suffix. It changes no counters, so advance must already have run for the paragraph.
std::string render_list_label(const NumberingDefinitions& d, const std::string& num_id,
                              uint32_t ilvl, const NumberingCounters& counters) {
  const uint32_t own_value = counters.value(num_id, ilvl);
  const NumberingLevel* level = find_level(d, num_id, ilvl);
  // Without a definition the bare number is returned, with neither a period nor a suffix.
  if (!level) return decimal(own_value == 0 ? 1 : own_value);

  std::string tmpl = level->lvl_text.value_or("%1.");
  const bool bullet = level->num_fmt == NumFmt::Bullet;
  if (bullet && level->font) tmpl = map_symbol_font(tmpl, *level->font);

  std::string label;
  // The length is tested before each piece, so the last piece may overshoot the limit and is cut
  // below. Copying byte by byte is fine in UTF-8, where a % cannot be part of a longer character.
  for (size_t i = 0; i < tmpl.size() && label.size() < kMaxLabelBytes;) {
    if (tmpl[i] != '%') {
      label.push_back(tmpl[i++]);
      continue;
    }
    size_t j = i + 1;
    while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') ++j;
    // The run takes all digits that follow, so %10 asks for the tenth level and not for the first
    // followed by a 0.
    const std::string_view run(tmpl.data() + i + 1, j - i - 1);
    const auto number = run.empty() ? std::nullopt : parse_u32(run);
    const NumberingLevel* target =
        number && *number > 0 ? find_level(d, num_id, *number - 1) : nullptr;
    if (run.empty()) {
      label.push_back('%');
    } else if (!target) {
      // A reference to %0 or to an undefined level stays in the label as written.
      label.append(tmpl, i, j - i);
    } else {
      // Placeholders count from one, levels from zero.
      const uint32_t k = *number - 1;
      uint32_t v = counters.value(num_id, k);
      if (v == 0) v = start_value(d, num_id, k).value_or(1);
      if (target->num_fmt == NumFmt::Bullet) {
        // A bullet level has no number to show, so its text is inserted as it stands.
        label += target->lvl_text.value_or("");
      } else {
        // The flag belongs to the level being rendered and affects all its placeholders: "%1.%2"
        // over an upper roman level gives "2.3" where it would otherwise give "II.3".
        label += format_number(level->is_lgl ? NumFmt::Decimal : target->num_fmt, v);
      }
    }
    i = j;
  }
  if (label.size() > kMaxLabelBytes) {
    label.resize(kMaxLabelBytes);
    // The cut may fall inside a multi-byte character, and sanitizing repairs the broken end. The
    // suffix is added afterwards and is therefore not cut off.
    label = base::utf::sanitize(label);
  }

  bool appended_nothing = false;
  // No w:suff means a tab after a number and nothing after a bullet; an unknown value is treated
  // as a tab.
  if (!level->suff) {
    if (bullet) {
      appended_nothing = true;
    } else {
      label.push_back('\t');
    }
  } else if (iequals(*level->suff, "space")) {
    label.push_back(' ');
  } else if (iequals(*level->suff, "nothing")) {
    appended_nothing = true;
  } else {
    label.push_back('\t');
  }
  // Keeps a counted paragraph from losing its number: format none with text "%1" and suffix
  // "nothing" would be empty, so a count of 3 gives "3". With a tab or a space as suffix the label
  // is left as it is.
  if (appended_nothing && label.empty() && own_value != 0) {
    label = bullet ? tmpl : decimal(own_value);
  }
  return label;
}

}  // namespace ooxml_resources
