#include "base/utf.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace base::utf {
namespace {

TEST(Utf, ValidityTable) {
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"第1条", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE3\x81", false},          // truncated
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.bytes), c.ok) << c.bytes;
}

// Every short sequence over the bytes where the rules change, alone and after ASCII runs that
// end on either side of the sixteen- and thirty-two-byte steps, agrees with decoding and
// encoding again, with and without vector instructions.
TEST(Utf, ValidityAgreesWithDecodingEverywhere) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  auto reference = [](const std::string& s) {
    std::string again;
    for (size_t i = 0; i < s.size();) append(again, next(s, i));
    return again == s;
  };
  auto agree = [&](const std::string& s) {
    const bool ok = reference(s);
    return valid(s) == ok && valid_narrow(s) == ok;
  };
  std::vector<std::string> sequences;
  for (unsigned char a : edges) {
    sequences.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned char b : edges) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : edges) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (unsigned char d : {0x80, 0xBF, 0x41}) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)});
        }
      }
    }
  }
  // Runs of three-byte characters with one byte changed at every place.
  const std::string kana =
      "あいうえおかきくけこ本契約\xED\x9F\xBF\xE0\xA0\x80\xF0\x9F\x98\x80さしすせそ\xF4\x8F\xBF"
      "\xBF";
  for (size_t at = 0; at < kana.size(); ++at) {
    for (unsigned char b : edges) {
      std::string s = kana;
      s[at] = static_cast<char>(b);
      ASSERT_TRUE(agree(s)) << ::testing::PrintToString(s);
      ASSERT_TRUE(agree("a" + s)) << ::testing::PrintToString(s);
      ASSERT_TRUE(agree(s.substr(0, at + 1))) << ::testing::PrintToString(s);
    }
  }
  for (const std::string& seq : sequences) {
    for (size_t pad : {0, 15, 16, 17, 29, 30, 31, 32, 33}) {
      ASSERT_TRUE(agree(std::string(pad, 'a') + seq + std::string(pad, 'b')))
          << ::testing::PrintToString(seq) << " " << pad;
      ASSERT_TRUE(agree(std::string(pad, 'a') + seq))
          << ::testing::PrintToString(seq) << " " << pad;
    }
  }
}

TEST(Utf, OffsetTablesCountUnitsAndCodePoints) {
  const std::string s = "a第\xF0\x9F\x98\x80z";  // 1 + 3 + 4 + 1 bytes
  const auto u16 = byte_to_utf16_table(s);
  const auto cps = byte_to_code_point_table(s);
  ASSERT_EQ(u16.size(), s.size() + 1);
  EXPECT_EQ(u16[1], 1u);
  EXPECT_EQ(u16[4], 2u);
  EXPECT_EQ(u16[8], 4u);  // the emoji is two UTF-16 units
  EXPECT_EQ(u16[9], 5u);
  EXPECT_EQ(cps[8], 3u);
  EXPECT_EQ(cps[9], 4u);
  EXPECT_EQ(count_utf16_units(s), 5u);
  EXPECT_EQ(count_code_points(s), 4u);
  EXPECT_EQ(byte_offset_of_utf16(s, 2), 4u);
  EXPECT_EQ(byte_offset_of_utf16(s, 5), 9u);
  EXPECT_FALSE(byte_offset_of_utf16(s, 6).has_value());
  EXPECT_EQ(substr_code_points(s, 1, 3), "第\xF0\x9F\x98\x80");
}

// Well-formed text counted eight bytes at a time: every prefix of characters of one to four
// bytes, so that characters straddle the words' edges and the tail, as count_code_points counts.
TEST(Utf, ValidTextIsCountedAsCountCodePointsCounts) {
  const std::string text = "a第\xF0\x9F\x98\x80z\xC3\xA9甲乙 \x7F\xF4\x8F\xBF\xBF。12345678あ";
  ASSERT_TRUE(valid(text));
  for (size_t from = 0; from < text.size(); ++from) {
    if ((static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) continue;
    for (size_t to = from; to <= text.size(); ++to) {
      if (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) continue;
      const std::string_view piece = std::string_view(text).substr(from, to - from);
      EXPECT_EQ(count_valid_code_points(piece), count_code_points(piece)) << from << ".." << to;
    }
  }
}

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
  const std::string s = "契約\xF0\x9F\x98\x80";
  EXPECT_EQ(from_u16(to_u16(s)), s);
  EXPECT_EQ(from_u32(to_u32(s)), s);
  EXPECT_EQ(sanitize("a\xFF"
                     "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(from_u16(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace base::utf
