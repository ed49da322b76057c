#include "base/utf.hpp"

#include <gtest/gtest.h>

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
