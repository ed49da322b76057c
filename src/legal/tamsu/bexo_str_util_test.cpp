/*
 * Pins the text helpers with small fixed strings in which char positions and byte offsets differ:
 * 第 and 条 take three bytes where 1 takes one. The tests share no state and can run in any order.
 * Beside ordinary results they fix the edges: indexes past the end, empty text, ill-formed bytes,
 * and chars that a width conversion leaves alone.
 */
#include "legal/tamsu/bexo_str_util.hpp"

#include <gtest/gtest.h>

namespace tamsu::bexo_str_util {
namespace {

TEST(StrUtil, CharAndByteIndexes) {
  const std::string t = "第1条";
  EXPECT_EQ(char_count(t), 3u);
  EXPECT_EQ(char_index_of_byte(t, 0), 0);
  EXPECT_EQ(char_index_of_byte(t, 3), 1);
  EXPECT_EQ(char_index_of_byte(t, 4), 2);
  // Byte 1 lies inside 第 and byte 7 is the length, so neither starts a char.
  EXPECT_EQ(char_index_of_byte(t, 1), -1);
  EXPECT_EQ(char_index_of_byte(t, 7), -1);
  const uint64_t offsets[] = {0, 3, 4, 7, 7};
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(byte_offset_of_char(t, i), offsets[i]) << i;
  EXPECT_EQ(char_ptr_at(t, 1), "1条");
  EXPECT_EQ(char_ptr_at(t, 9), "");
  EXPECT_EQ(char_byte_lengths(t), (std::vector<uint8_t>{3, 1, 3}));
  EXPECT_EQ(char_byte_lengths_between(t, 3, 99), (std::vector<uint8_t>{1, 3}));
  EXPECT_TRUE(char_byte_lengths_between(t, 7, 3).empty());
  // C1 could only begin an overlong form and F5 a value above U+10FFFF, so neither starts a
  // sequence.
  EXPECT_EQ(utf8_len(0xC1), 0);
  EXPECT_EQ(utf8_len(0xF4), 4);
  EXPECT_EQ(utf8_len(0xF5), 0);
}

TEST(StrUtil, Substrings) {
  const std::string t = "第12条";
  EXPECT_EQ(substring(t, 1, 3), "12");
  EXPECT_EQ(substring(t, 3, 3), "");
  EXPECT_EQ(substring(t, 5, 9), "");
  EXPECT_EQ(substring(t, 2, 99), "2条");
  EXPECT_EQ(substring_from(t, 0), t);
  EXPECT_EQ(substring_from(t, 4), "");
}

TEST(StrUtil, SpacingAndTrimSetsDiffer) {
  for (const char* s : {" ", "\n", "\r", "\u3000"}) EXPECT_TRUE(is_space_char(s)) << s;
  for (const char* s : {"\t", "  ", ""}) EXPECT_FALSE(is_space_char(s)) << s;
  EXPECT_EQ(skip_spaces("\u3000 第", 0), 2);
  EXPECT_EQ(skip_spaces("第", 1), -1);
  EXPECT_EQ(skip_spaces("\u3000", 0), -1);
  EXPECT_EQ(find_char_after_spaces(" \u3000年", 0, "年"), 2);
  EXPECT_EQ(find_char_after_spaces(" x年", 0, "年"), -1);
  EXPECT_EQ(trim("\t第1条 \r\n"), "第1条");
  EXPECT_EQ(trim("\u3000第1条\u3000"), "\u3000第1条\u3000");
}

TEST(StrUtil, Split) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split(":a::b:", ":", -1), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(split(":a::b:", ":", 0), (V{"", "a", "", "b"}));
  EXPECT_EQ(split(":::", ":", 0), V{});
  EXPECT_EQ(split("h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0", ":", -1).size(), 6u);
  EXPECT_EQ(split("1-2-", "-", 0), (V{"1", "2"}));
  EXPECT_EQ(split("abc", "-", 0), V{"abc"});
  // A separator of two chars does not split, so the text comes back in one piece.
  EXPECT_EQ(split("a--b", "--", -1), V{"a--b"});
  EXPECT_EQ(split("", ":", -1), V{});
}

TEST(StrUtil, WidthConversions) {
  EXPECT_EQ(to_zenkaku("ｶﾞｷﾞ"), "ガギ");
  EXPECT_EQ(to_zenkaku("ﾊﾟﾊ"), "パハ");
  EXPECT_EQ(to_zenkaku("ｱﾞ"), "ア\u309B");
  // ~ becomes U+FFE3 and not U+FF5E; U+FF5E in turn stays as it is under to_hankaku below.
  EXPECT_EQ(to_zenkaku("A~"), "\uFF21\uFFE3");
  EXPECT_EQ(to_zenkaku("ｳﾞﾄﾞ ｡"), "ヴド\u3000。");
  const ZenkakuChar z = to_zenkaku_char("xﾎﾟ", 1);
  EXPECT_EQ(z.code_point, U'ポ');
  // The sound mark at index 2 went into ポ, so a caller goes on from index 3.
  EXPECT_EQ(z.last_index, 2u);
  EXPECT_EQ(to_hankaku("ガッコウ", false), "ｶﾞｯｺｳ");
  EXPECT_EQ(to_hankaku("ヶ月", false), "ｹ月");
  EXPECT_EQ(to_hankaku("\uFF21\uFF22\uFF11", false), "AB1");
  EXPECT_EQ(to_hankaku("\uFF5E\u3000\uFFE5", false), "\uFF5E \\");
  EXPECT_EQ(to_hankaku("がー", true), "ｶﾞー");
  EXPECT_EQ(to_hankaku("が", false), "が");
  EXPECT_EQ(hira_to_kata("\u3094\u3041\u3095\u3096"), "\u30F4\u30A1\u3095\u3096");
}

TEST(StrUtil, IllFormedBytesPassThrough) {
  // The literal is split because \xE7b would be read as one hex escape. E7 promises two more bytes
  // that never come, so it counts as one char by itself.
  const std::string bad =
      "a\xFF\xE7"
      "b";
  EXPECT_EQ(to_hankaku(bad, false), bad);
  EXPECT_EQ(to_zenkaku("\xFF"), "\xFF");
  EXPECT_EQ(char_count(bad), 4u);
}

TEST(StrUtil, BlankText) {
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(std::string(3, '\0')));
  EXPECT_FALSE(is_blank_text(" "));
}

}  // namespace
}  // namespace tamsu::bexo_str_util
