/*
 * Checks the text form of position keys in both directions: a full key that survives unchanged,
 * keys that lose pieces on the way, status codes for unreadable input, and the detail records on
 * their own. Several tests write a key, read it back and compare single fields, so they pin what
 * the reader and writer agree on.
 */
#include "legal/tamsu/bexo_poskey.hpp"

#include <gtest/gtest.h>

namespace tamsu {
namespace {

// All numbers are spelled out, as the writer does; a shortened detail would not come back
// identical.
constexpr const char* kDefault = "h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0";

TEST(PosKey, DefaultKeyRoundTrips) {
  const BexoPosKey key = BexoPosKey::from_str(kDefault);
  EXPECT_EQ(key.status, 0);
  EXPECT_EQ(key.part, "h");
  EXPECT_EQ(key.kind, "2");
  const auto* jkg = std::get_if<BexoPosKeyDetailJkgEx>(&key.detail);
  ASSERT_TRUE(jkg);
  BexoPosKeyDetailJkgEx want;
  want.jkg.jou_oya = want.jkg.kou_oya = want.jkg.gou_oya = 1;
  EXPECT_EQ(*jkg, want);
  EXPECT_EQ(key.to_poskey_string(), kDefault);
  // A key that was never read has the part "h" and five colons, and its status differs from that
  // of a key read successfully.
  EXPECT_EQ(BexoPosKey{}.to_poskey_string(), "h:::::");
  EXPECT_EQ(BexoPosKey{}.status, 1);
}

TEST(PosKey, PiecesAndCounters) {
  BexoPosKey key;
  key.set_part_kind("k");
  key.set_part_code("O10");
  EXPECT_EQ(key.to_poskey_string(), "h:kO10::::");
  BexoPosKey back = BexoPosKey::from_str(key.to_poskey_string());
  EXPECT_EQ(back.part_kind, "k");
  EXPECT_EQ(back.part_code, "O10");
  // The piece has three bytes, and a code is read only from four.
  EXPECT_EQ(BexoPosKey::from_str("h:bS1::::").part_code, "");

  // A code without a kind is dropped when writing, so it cannot be read back.
  BexoPosKey lost;
  lost.set_part_code("O10");
  EXPECT_EQ(BexoPosKey::from_str(lost.to_poskey_string()).part_code, "");

  key = BexoPosKey{};
  key.counter1 = 2, key.counter2 = 3, key.counter3 = 0;
  EXPECT_EQ(key.to_poskey_string(), "h::::::2:3-0");
  // With counter1 at 0 the later counters disappear as well, although counter2 is still 3.
  key.counter1 = 0;
  EXPECT_EQ(key.to_poskey_string(), "h:::::");

  const BexoPosKey k = BexoPosKey::from_str("h:kO10:H12345:s:0::1:");
  EXPECT_EQ(k.part_kind, "k");
  EXPECT_EQ(k.part_code, "O10");
  EXPECT_EQ(k.piece3, "H12345");
  EXPECT_EQ(k.piece4, "s");
  EXPECT_EQ(k.kind, "0");
  EXPECT_EQ(k.counter1, 1);
  // Kind "0" has no detail record, so the key gets status 5 although its other pieces were read.
  EXPECT_EQ(k.status, 5);
  EXPECT_TRUE(std::holds_alternative<poskey_detail::Unknown>(k.detail));
  EXPECT_EQ(k.to_poskey_string(), "h:kO10:H12345:s:0::1");

  EXPECT_EQ(BexoPosKey::from_str("h::::3:x:-5").counter1, -5);
  // A negative counter is read but not written.
  EXPECT_EQ(BexoPosKey::from_str("h::::3:x:-5").to_poskey_string(), "h::::3:x");
  // The plus belongs to the second number, so the pair reads as 4 and 7.
  const BexoPosKey pair = BexoPosKey::from_str("h::::3:x:1:4-+7");
  EXPECT_EQ(pair.counter2, 4);
  EXPECT_EQ(pair.counter3, 7);
  for (const char* t : {"h::::3:x:1:1-2-3", "h::::3:x:1:3-", "h::::3:x:1:a-b"}) {
    EXPECT_EQ(BexoPosKey::from_str(t).counter2, 0) << t;
  }
  EXPECT_EQ(BexoPosKey::from_str(" h :\tkO10 ::::").part_kind, "k");
}

TEST(PosKey, Statuses) {
  EXPECT_EQ(BexoPosKey::from_str("").status, 2);
  EXPECT_EQ(BexoPosKey::from_str("h::::2").status, 3);
  EXPECT_EQ(BexoPosKey::from_str("h::::2").kind, "");
  // The kind must match exactly: "02" is not "2". The others have an unknown kind, no kind, an
  // empty free text and a bad number.
  for (const char* t : {"h::::02:1", "h::::4:1", "h:::::1", "h::::3:", "h::::2:x"}) {
    const BexoPosKey k = BexoPosKey::from_str(t);
    EXPECT_EQ(k.status, 5) << t;
    EXPECT_TRUE(std::holds_alternative<poskey_detail::Unknown>(k.detail)) << t;
  }
  EXPECT_EQ(BexoPosKey::from_str("h::::02:1").to_poskey_string(), "h::::02:");
  const BexoPosKey sento = BexoPosKey::from_str("h::::3:別表第一");
  EXPECT_EQ(std::get<BexoPosKeyDetailSento>(sento.detail).text, "別表第一");
  BexoPosKeyDetailSento s;
  EXPECT_FALSE(s.set_text(""));
  EXPECT_TRUE(s.set_text("x"));
}

TEST(PosKey, DetailTexts) {
  BexoPosKeyDetailHss hss;
  ASSERT_TRUE(hss.parse("1-2.1"));
  EXPECT_EQ(hss.hen_oya, 1u);
  EXPECT_EQ(hss.syou_oya, 2u);
  EXPECT_EQ(hss.syou_eda1, 1u);
  EXPECT_EQ(hss.to_string(), "1.0.0-2.1.0-0.0.0-0.0-0.0");
  // The last text is one above the largest 64-bit value.
  for (const char* t : {"1--2", "1.x", "", "-1", "18446744073709551616"}) {
    EXPECT_FALSE(hss.parse(t)) << t;
  }
  // The fourth number of the first group and the groups after the fifth have no field and are
  // ignored.
  EXPECT_TRUE(hss.parse("+3.4.5.6-1-1-1-1-1-9"));
  EXPECT_EQ(hss.hen_oya, 3u);

  BexoPosKeyDetailJkgEx jkg;
  ASSERT_TRUE(jkg.parse("3.2-1-4-1.2"));
  EXPECT_EQ(jkg.jkg.jou_oya, 3u);
  EXPECT_EQ(jkg.jkg.jou_eda1, 2u);
  EXPECT_EQ(jkg.jkg.kou_oya, 1u);
  EXPECT_EQ(jkg.jkg.gou_oya, 4u);
  EXPECT_EQ(jkg.gou_saibun1, 1u);
  EXPECT_EQ(jkg.gou_saibun2, 2u);
  EXPECT_TRUE(jkg.separator_dot);
  EXPECT_EQ(jkg.to_string(), "3.2.0.0-1.0-4.0.0-1-2-0-0");
  ASSERT_TRUE(jkg.parse("1-1-1-5-6"));
  EXPECT_EQ(jkg.gou_saibun2, 6u);
  // Reading again resets the record, so the flag from the dotted text before is gone.
  EXPECT_FALSE(jkg.separator_dot);
  EXPECT_FALSE(jkg.parse("1-1-1-x"));
}

}  // namespace
}  // namespace tamsu
