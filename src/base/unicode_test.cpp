/*
 * Runs the property tests, trims, lower-casing and NFKC mapping over tables of literal inputs and
 * expected outputs, with ill-formed UTF-8 among the rows for the trims and mappings. The last test
 * covers the backward decoder of base/utf.hpp, stepping it from the end of a text to its start.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"

namespace base::unicode {
namespace {

TEST(Unicode, CharacterProperties) {
  struct Row {
    char32_t cp;
    bool space, alphabetic, numeric;
  };
  // U+00A0 and U+0085 count as white space, but the zero-width U+200B and U+FEFF do not. The
  // properties can overlap: U+2163 is both alphabetic and numeric.
  const Row rows[] = {
      {U' ', true, false, false},       {U'\u3000', true, false, false},
      {U'\u00A0', true, false, false},  {U'\u0085', true, false, false},
      {U'\u200B', false, false, false}, {U'\uFEFF', false, false, false},
      {U'a', false, true, false},       {U'\u3005', false, true, false},   // 々
      {U'\u5951', false, true, false},  {U'\u30FB', false, false, false},  // 契, ・
      {U'7', false, false, true},       {U'\uFF13', false, false, true},   // ３
      {U'\u2163', false, true, true},   {U'\u2460', false, false, true},   // Ⅳ (Nl), ① (No)
      {U'\u3001', false, false, false}, {U'\uFFFD', false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<uint32_t>(r.cp));
    EXPECT_EQ(is_white_space(r.cp), r.space);
    EXPECT_EQ(is_alphabetic(r.cp), r.alphabetic);
    EXPECT_EQ(is_numeric(r.cp), r.numeric);
  }
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
  struct Row {
    std::string_view in, start, end, both;
  };
  // In the last row the space goes, then the stray 0x80 reads as U+FFFD, which is not white space,
  // so the trim stops there.
  const Row rows[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"\u3000 条文\u00A0", "条文\u00A0", "\u3000 条文", "条文"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {" a b ", "a b ", " a b", "a b"},
      {"\xE3\x80 ", "\xE3\x80 ", "\xE3\x80", "\xE3\x80"},  // an ill-formed tail stays
  };
  for (const Row& r : rows) {
    EXPECT_EQ(trim_start_white_space(r.in), r.start);
    EXPECT_EQ(trim_end_white_space(r.in), r.end);
    EXPECT_EQ(trim_white_space(r.in), r.both);
  }
}

TEST(Unicode, LowerCaseIsTheFullDefaultMapping) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"Hello WORLD", "hello world"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},  // final sigma at the end of each word
      {"\u0130", "i\u0307"},     // İ: full mapping, two characters
      {"ＡＢＣ", "ａｂｃ"},      // width is kept
      {"契約ｶﾀｶﾅ", "契約ｶﾀｶﾅ"},
      {"\xE3\x80"
       "A\xFF",
       "\xE3\x80"
       "a\xFF"},  // ill-formed bytes pass through
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(to_lower(in), out);
}

TEST(Unicode, NfkcNormalForm) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {"ＡＢＣ１２３", "ABC123"},
      {"ｶﾀｶﾅ", "カタカナ"},
      {"ｶﾞ", "ガ"},
      {"\u2460\u3231", "1(株)"},
      {"e\u0301", "\u00E9"},
      {"契約書", "契約書"},
      {"\xE3\x80"
       "Ａ\xFF",
       "\xE3\x80"
       "A\xFF"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(nfkc(in), out);
    // The expected answer comes from the row itself: a text is in normal form exactly when the
    // mapping leaves it alone. The next check holds that mapped text needs no second pass.
    EXPECT_EQ(is_nfkc(in), in == out) << in;
    EXPECT_TRUE(is_nfkc(out)) << out;
  }
}

TEST(Unicode, PreviousCodePoint) {
  // The bytes are 1 + 3 + 1. From offset 5 the decoder walks back to offset 1, but the character
  // there ends at 4, so only the stray byte is taken and `start` is 4.
  const std::string_view s = "a条\x80";
  size_t start = 0;
  EXPECT_EQ(utf::previous(s, s.size(), start), U'\uFFFD');
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(utf::previous(s, 4, start), U'条');
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(utf::previous(s, 1, start), U'a');
  EXPECT_EQ(start, 0u);
}

}  // namespace
}  // namespace base::unicode
