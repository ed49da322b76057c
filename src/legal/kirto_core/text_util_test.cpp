/*
 * Checks the character-indexed string helpers, the token helpers, the span index and the style and
 * level keyword lookups against short Japanese texts with known answers. The token helpers take a
 * table from char_byte_offsets, built from the same text, to turn character indexes into byte
 * positions; set_level_from_keyword takes a byte end instead. The span index is compared with a
 * plain walk over random lists. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "legal/kirto_core/position.hpp"
#include "legal/kirto_core/string_util.hpp"
#include "legal/kirto_core/tokenizer_util.hpp"

namespace kirto_core {
namespace {

using namespace string_util;
namespace util = jbn_text_tokenizer_util;

TEST(StringUtil, SearchesCountCharacters) {
  // The table has one entry more than the text has characters, so an empty text still gives a
  // single 0.
  EXPECT_EQ(char_byte_offsets(""), std::vector<uint64_t>{0});
  // The digit takes one byte and the kanji three, hence 0, 3, 4, and 7 as the byte length at the
  // end.
  EXPECT_EQ(char_byte_offsets("第1条"), (std::vector<uint64_t>{0, 3, 4, 7}));
  // The inner pair at characters 2 and 4 is passed over; the match for character 0 is at 6.
  EXPECT_EQ(find_closing_bracket("（a（b）c）d", 0, U'（'), 6);
  EXPECT_EQ(find_closing_bracket("（a", 0, U'（'), -1);
  EXPECT_EQ(find_closing_bracket("（a）", 0, U'あ'), -1);
  // The search runs backwards from character 4, so the 条 at 5 is out of reach and the one at 2 is
  // found. From 1 there is none.
  EXPECT_EQ(rfind_from("第一条第二条", "条", 4), 2);
  EXPECT_EQ(rfind_from("第一条第二条", "条", 1), -1);
  EXPECT_EQ(find_from("第一条第二条", "第", 1), 3);
  // An empty needle matches at its start index while that lies inside the text; 3 is the text's
  // length and gives -1.
  EXPECT_EQ(find_from("第一条", "", 2), 2);
  EXPECT_EQ(find_from("第一条", "", 3), -1);
  EXPECT_EQ(find_char_from("第一条第二条", U'条', 3), 5);
  EXPECT_EQ(find_char_from("第一条", U'項', 0), -1);
  EXPECT_EQ(normalize_commas("甲,乙，丙"), "甲、乙、丙");
  EXPECT_TRUE(starts_with_any("又は", {"及び", "又は"}));
  // An empty prefix counts as no match, even for an empty text.
  EXPECT_FALSE(starts_with_any("", {""}));
}

TEST(StringUtil, KanaClass) {
  // The class does not follow the script alone: が gives 0 but ガ gives 2, and っ gives 0 but ゎ gives
  // 2. number_prefix keeps characters of class 2, so a change here moves the place where it cuts.
  struct Case {
    char32_t c;
    int want;
  } cases[] = {{U'が', 0}, {U'ぽ', 0}, {U'っ', 0}, {U'ガ', 2}, {U'ｶ', 1}, {U'ー', 1},
               {U'漢', 2}, {U'ゎ', 2}, {U'ア', 1}, {U'、', 1}, {U'1', 2}, {U'の', 0}};
  // The cast shows the failing character as its code point number.
  for (auto c : cases) EXPECT_EQ(kana_class(c.c), c.want) << static_cast<uint32_t>(c.c);
}

TEST(TokenizerUtil, TestsAtAnIndex) {
  auto offsets = char_byte_offsets("前第");
  EXPECT_TRUE(util::starts_with_dai("前第", 1, offsets));
  // Index 2 is the end of the text and has no character after it, which must give false rather
  // than a read past the table.
  EXPECT_FALSE(util::starts_with_dai("前第", 2, offsets));
  EXPECT_FALSE(util::starts_with_dai("前第", 0, offsets));

  EXPECT_EQ(util::remove_stray_close_paren("第三条）"), "第三条");
  // The first ） comes before the first （, so it goes; the （ at the end is left alone.
  EXPECT_EQ(util::remove_stray_close_paren("）第三条（"), "第三条（");
  EXPECT_EQ(util::remove_stray_close_paren("（第三条）"), "（第三条）");
  EXPECT_EQ(util::remove_stray_close_paren("第三条"), "第三条");
  // Just the first bracket of each kind is compared. Here they pair up, so the text comes back
  // whole with its last ）.
  EXPECT_EQ(util::remove_stray_close_paren("（注）第一項）"), "（注）第一項）");

  // The の and the kanji are kept and the cut falls at は.
  EXPECT_EQ(util::number_prefix("第三条第二項の規定は"), "第三条第二項の規定");
  EXPECT_EQ(util::number_prefix("第一条に"), "第一条");
  EXPECT_EQ(util::number_prefix("第一、"), "第一");
}

TEST(TokenizerUtil, AdjustsTokens) {
  std::string text = "同条各号";
  auto offsets = char_byte_offsets(text);
  JbnTextToken t = util::fresh_token(0);
  t.length = t.linked_length = 2;
  // The token covers 同条 and 各号 starts right at its end, so both lengths grow by 2.
  util::extend_by_suffix(text, t, {"各号"}, offsets);
  EXPECT_EQ(t.length, 4u);
  EXPECT_EQ(t.linked_length, 4u);
  t.length = 2;
  t.linked_length = 1;
  // A token longer than its linked part is not extended, since the suffix would not touch the
  // linked text.
  util::extend_by_suffix(text, t, {"各号"}, offsets);
  EXPECT_EQ(t.length, 2u);
  t.length = t.linked_length = 4;
  // The token already reaches the end of the text, so nothing is left to match.
  util::extend_by_suffix(text, t, {"各号"}, offsets);
  EXPECT_EQ(t.length, 4u);

  JbnTextToken a = util::fresh_token(1);
  a.length = 3;
  a.token_type = "A";
  JbnTextToken b = util::fresh_token(2);
  b.length = 1;
  b.token_type = "B";
  const std::vector<JbnTextToken> ab = {a, b};
  const util::SpanIndex index(ab);
  // Both tokens hold character 2; the one earlier in the list wins, not the shorter one.
  EXPECT_EQ(util::find_token_at(2, ab, index)->token_type, "A");
  // Token a starts at 1 with length 3, so its last character is 3.
  EXPECT_FALSE(util::find_token_at(4, ab, index));

  std::string positions = "第三条及び第四条";
  auto po = char_byte_offsets(positions);
  EXPECT_EQ(util::text_until_next_token(positions, 0, {}, po), positions);
  // A token starting at the index itself leaves no text before it.
  EXPECT_EQ(util::text_until_next_token(positions, 1, {a}, po), "");
  JbnTextToken later = util::fresh_token(3);
  EXPECT_EQ(util::text_until_next_token(positions, 0, {later}, po), "第三条");

  JbnTextToken level;
  // The 6 is a byte position: two characters of three bytes, with the keyword in the last three.
  util::set_level_from_keyword(level, "前条", 6);
  EXPECT_EQ(level.poskey_use_kbn, PosKeyUseKbn::Jkg);
  EXPECT_EQ(level.jkg_level, JkgLevel::Jou);
  EXPECT_FALSE(level.hss_level);
  JbnTextToken heading;
  util::set_level_from_keyword(heading, "同章", 6);
  EXPECT_EQ(heading.hss_level, HssLevel::Syou);
  JbnTextToken none;
  // The last three bytes before 4 are the tail of 同 and the A, which match no keyword.
  util::set_level_from_keyword(none, "同A", 4);
  EXPECT_FALSE(none.poskey_use_kbn);

  // The entry with an empty word stands first and would match at any place if it were not skipped.
  std::vector<Setsuzokugo> list = {{"", "g", "a"}, {"及び", "and", "x"}};
  EXPECT_EQ(util::find_setsuzokugo_at("及び", 0, list, char_byte_offsets("及び"))->group, "and");
  EXPECT_FALSE(util::find_setsuzokugo_at("又は", 0, list, char_byte_offsets("又は")));
}

// The span index answers as a walk over the list in its order would, for spans that overlap,
// nest, repeat, touch or have no length.
TEST(TokenizerUtil, SpanIndexFindsTheFirstSpanHoldingACharacter) {
  // The fixed seed gives the same spans on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    std::vector<JbnTextToken> spans(rng() % 12);
    for (auto& t : spans) {
      // Offsets reach 29 and lengths 9, so the furthest end is 38 and the queries up to 44 also
      // cover the space after the last span.
      t.offset = rng() % 30;
      t.length = rng() % 4 == 0 ? 0 : rng() % 10;
    }
    const util::SpanIndex index(spans);
    for (uint64_t i = 0; i < 45; ++i) {
      std::optional<size_t> want;
      // The walk stops at the first hit, which makes the lowest list position the expected answer.
      for (size_t k = 0; k < spans.size() && !want; ++k) {
        if (spans[k].offset <= i && i < spans[k].offset + spans[k].length) want = k;
      }
      EXPECT_EQ(index.first_at(i), want) << "round " << round << " at " << i;
    }
  }
}

TEST(Position, StyleAndLevelWords) {
  EXPECT_EQ(JkgStyle::parse("horizontal"), 1);
  EXPECT_EQ(JkgStyle::parse("none-vertical"), 2);
  EXPECT_EQ(JkgStyle::parse("none-horizontal"), 3);
  // Matching is case-sensitive, so the capital letter gives 0 instead of 1.
  EXPECT_EQ(JkgStyle::parse("Horizontal"), 0);
  EXPECT_EQ(hss_level_of_keyword("節"), HssLevel::Setsu);
  // 条 belongs to the other family of levels, so the heading lookup answers None.
  EXPECT_EQ(hss_level_of_keyword("条"), HssLevel::None);
  EXPECT_EQ(jkg_level_of_keyword("号"), JkgLevel::Gou);
  EXPECT_EQ(hss_level_code(HssLevel::Moku), "K50");
  EXPECT_EQ(hss_level_code(HssLevel::None), "");
}

}  // namespace
}  // namespace kirto_core
