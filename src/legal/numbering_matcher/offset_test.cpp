/*
 * Checks the conversions between UTF-8 byte offsets and UTF-16 units in both directions, then
 * holds the incremental counter against the full table.
 */
#include "legal/numbering_matcher/offset.hpp"

#include <gtest/gtest.h>

namespace numbering_matcher {
namespace {

TEST(OffsetTest, AstralCharacterCountsTwoUnits) {
  const std::string_view text = "ab\U0001D465第1条";  // 𝑥 is four bytes, two units
  const OffsetTable to_unit = utf16_offsets(text);
  ASSERT_EQ(to_unit.size(), text.size() + 1);
  EXPECT_EQ(to_unit[6], 4u);  // 第
  EXPECT_EQ(to_unit[9], 5u);  // 1
  EXPECT_EQ(to_unit.back(), 7u);
  const OffsetTable to_byte = utf16_to_byte_offsets(text);
  // Units 2 and 3 are the two halves of the surrogate pair and both lead to byte 2; the closing 13
  // is the byte length.
  EXPECT_EQ(to_byte, (OffsetTable{0, 1, 2, 2, 6, 9, 10, 13}));
}

TEST(OffsetTest, EmptyAndJapaneseTexts) {
  EXPECT_EQ(utf16_offsets(""), OffsetTable{0});
  EXPECT_EQ(utf16_to_byte_offsets(""), OffsetTable{0});
  const OffsetTable to_unit = utf16_offsets("第三条");
  EXPECT_EQ(to_unit[0], 0u);
  EXPECT_EQ(to_unit[3], 1u);
  EXPECT_EQ(to_unit[6], 2u);
  EXPECT_EQ(to_unit[9], 3u);
  EXPECT_EQ(utf16_to_byte_offsets("第三条"), (OffsetTable{0, 3, 6, 9}));
  EXPECT_TRUE(is_ascii("Section 3"));
  EXPECT_FALSE(is_ascii("第3条"));
}

// The counter gives the table's entries for character boundaries asked for in order, backwards
// and again.
TEST(OffsetTest, CounterAgreesWithTheTable) {
  const std::string_view text = "ab\U0001D465第1条、同条第２項";
  const OffsetTable table = utf16_offsets(text);
  Utf16Counter counter(text);
  // The steps go forward, back across the four-byte character (13 to 2), nowhere (6 to 6), and to
  // the text's end at 31.
  for (const size_t byte : {0, 2, 6, 9, 13, 2, 6, 6, 0, 25, 31, 2, 31}) {
    EXPECT_EQ(counter.units_before(byte), table[byte]) << byte;
  }
}

}  // namespace
}  // namespace numbering_matcher
