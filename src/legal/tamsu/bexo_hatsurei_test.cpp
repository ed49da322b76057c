/*
 * Checks the law code text in both directions and the reading of promulgation expressions into law
 * codes. The first tests build code records by hand, so a fault in writing shows up apart from one
 * in parsing. The others run a parser over short texts and compare status codes, numbers, code
 * form and final text.
 */
#include <gtest/gtest.h>

#include "legal/tamsu/bexo_hatsurei_parser.hpp"
#include "legal/tamsu/bexo_hou_cd.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace tamsu {
namespace {

using V = std::vector<std::string>;

TEST(LawCode, Writing) {
  // Only era and year of the date reach the code: 4159999 gives 4 and 15, followed by the kind
  // code and 57 padded to four digits.
  BexoHouCd cd{"99999", {57}, 4159999, false, 1};
  EXPECT_EQ(cd.to_hou_cd_string(), "H415999990057");
  cd.bangou_list = {57, 2};
  // With the flag set the branches follow the number; an absent second branch is written 00, where
  // branch 3 gives 03.
  cd.eda_flg = true;
  EXPECT_EQ(cd.to_hou_cd_string(), "H41599999005700200");
  cd.bangou_list = {57, 2, 3};
  EXPECT_EQ(cd.to_hou_cd_string(), "H41599999005700203");
  EXPECT_EQ((BexoHouCd{"99999", {12345}, 4159999, false, 2}).to_hou_cd_string(),
            "H41599999123450000A");
  // Form 3 carries month and day as its number, 530 becoming 0530, and ends in A.
  EXPECT_EQ((BexoHouCd{"99999", {530}, 4150530, false, 3}).to_hou_cd_string(), "H415999990530A");
  EXPECT_EQ((BexoHouCd{"x12345y", {1}, 4150530, false, 1}).to_hou_cd_string(), "H415x12345y0001");
  // Each row breaks one rule: form 0, an empty or four-char kind code, a date of six or eight
  // digits, and numbers or branches too large for the form.
  const std::vector<BexoHouCd> invalid = {
      {"99999", {57}, 4159999, false, 0},     {"", {57}, 4159999, false, 1},
      {"1234", {57}, 4159999, false, 1},      {"99999", {57}, 999999, false, 1},
      {"99999", {57}, 10000000, false, 1},    {"99999", {10000}, 4159999, false, 1},
      {"99999", {57, 100}, 4159999, true, 1}, {"99999", {100000}, 4159999, false, 2},
  };
  for (const BexoHouCd& c : invalid) EXPECT_FALSE(c.to_hou_cd_string()) << c.sbt_code;
}

TEST(LawCode, Split) {
  EXPECT_EQ(BexoHouCd::split("H415999990057"), (V{"4", "15", "99999", "0057"}));
  EXPECT_EQ(BexoHouCd::split(" H415999990057\t"), (V{"4", "15", "99999", "0057"}));
  // A code cut short gives the parts it has; once the kind is complete, the missing number appears
  // as an empty part.
  EXPECT_EQ(BexoHouCd::split("H4"), V{"4"});
  EXPECT_EQ(BexoHouCd::split("H415"), (V{"4", "15"}));
  EXPECT_EQ(BexoHouCd::split("H41599999"), (V{"4", "15", "99999", ""}));
  EXPECT_EQ(BexoHouCd::split("H"), V{});
  EXPECT_EQ(BexoHouCd::split(""), V{});
}

constexpr const char* kLaw = "00001";

// The fixture is new for each test, but within a test one parser reads many texts, so state left
// over from an earlier parse would show.
class Promulgation : public ::testing::Test {
 protected:
  BexoHatsureiParser parser{{{"法律", kLaw}, {"政令", "00002"}, {"内閣府・総務省令", "00003"}}};

  BexoHatsurei parse(const std::string& text) {
    auto r = parser.parse_text(text);
    EXPECT_TRUE(r) << text;
    // EXPECT_TRUE does not stop the test, so a default record replaces a missing result and the
    // remaining checks still run.
    return r.value_or(BexoHatsurei{});
  }
};

TEST_F(Promulgation, FullExpression) {
  const BexoHatsurei r = parse("平成15年5月30日法律第57号");
  EXPECT_TRUE(r.status_list.empty());
  EXPECT_EQ(r.hou_cd.gz_ymd, 4150530);
  EXPECT_EQ(r.hou_cd.sbt_code, kLaw);
  EXPECT_EQ(r.hou_cd.bangou_list, std::vector<uint32_t>{57});
  EXPECT_EQ(r.hou_cd.hou_cd_kbn, 1);
  EXPECT_EQ(r.hiduke_text, "平成15年5月30日");
  EXPECT_EQ(r.sbt_text, "法律");
  EXPECT_EQ(r.bangou_text, "第57号");
  EXPECT_EQ(r.start, 0u);
  // Counted in chars, not bytes: 10 for the date, 2 for the kind and 4 for the number clause.
  EXPECT_EQ(r.length, 16u);
  EXPECT_EQ(r.hou_cd.to_hou_cd_string(), std::string("H415") + kLaw + "0057");
  EXPECT_EQ(parser.last_length(), 16u);
  EXPECT_TRUE(is_blank_text(r.status_list));
  EXPECT_FALSE(is_blank_text(parse("平成15年").status_list));
}

TEST_F(Promulgation, Cases) {
  struct Case {
    std::string text;
    std::vector<uint8_t> status;
    std::vector<uint32_t> numbers;
    uint8_t kbn;
    std::optional<std::string> code;
  };
  const std::string law = kLaw;
  // Statuses are compared in the order raised. One char between kind and 第, as in 法律案第57号, raises
  // nothing, while の改正 raises 7. The year 2118 would be Reiwa 2118 - 2019 + 1 = 100, too long for
  // two digits, so its date is -1.
  const std::vector<Case> cases = {
      {"平成15年法律第57号", {}, {57}, 1, "H415" + law + "0057"},
      {"平成15年第57号", {3}, {57}, 1, "H415999990057"},
      {"昭和二十二年法律第百号の二", {}, {100, 2}, 1, "H322" + law + "010000200"},
      {"平成15年法律第57の2号", {}, {57, 2}, 1, "H415" + law + "005700200"},
      {"平成15年法律第12345号", {}, {12345}, 2, "H415" + law + "123450000A"},
      {"平成15年5月30日法律", {}, {530}, 3, "H415" + law + "0530A"},
      {"平成15年法律", {5}, {}, 0, std::nullopt},
      {"平成15年5月法律", {5}, {}, 0, std::nullopt},
      {"令和5年6月\u3000日法律第3号", {}, {3}, 1, "H505" + law + "0003"},
      {"平成15年", {3, 2}, {}, 0, std::nullopt},
      {"平成15年法律案第57号", {}, {57}, 1, "H415" + law + "0057"},
      {"平成15年法律の改正第57号", {7}, {57}, 1, "H415" + law + "0057"},
      {"平成15年法律 57 条", {}, {57}, 1, "H415" + law + "0057"},
      {"平成15年法律関係57件", {7, 6, 5}, {}, 0, std::nullopt},
      {"第57号", {1}, {}, 0, std::nullopt},
      {"平成15年内閣府、総務省令第1号",
       {},
       {1},
       1,
       "H41500003"
       "0001"},
      {"平成15年内閣府，総務省令第1号",
       {},
       {1},
       1,
       "H41500003"
       "0001"},
      // Cut to its low 32 bits, 2^32 + 57 would have read as law number 57.
      {"平成15年法律第4294967353号", {6}, {}, 0, std::nullopt},
      // A clean-looking reading that names no law code is not clean.
      {"15年法律第5号", {8}, {5}, 1, std::nullopt},
      {"2118年法律第5号", {8}, {5}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const BexoHatsurei r = parse(c.text);
    EXPECT_EQ(r.status_list, c.status) << c.text;
    EXPECT_EQ(r.hou_cd.bangou_list, c.numbers) << c.text;
    EXPECT_EQ(r.hou_cd.hou_cd_kbn, c.kbn) << c.text;
    EXPECT_EQ(r.hou_cd.to_hou_cd_string(), c.code) << c.text;
  }
}

TEST_F(Promulgation, Details) {
  BexoHatsurei r = parse("令和5年6月\u3000日法律第3号");
  // The blank day is read as day 1, not as the 99 of a missing day.
  EXPECT_EQ(r.hou_cd.gz_ymd, 5050601);
  EXPECT_EQ(r.hiduke_text, "令和5年6月\u3000日");
  r = parse("昭和二十二年法律第百号の二");
  EXPECT_TRUE(r.hou_cd.eda_flg);
  EXPECT_EQ(r.bangou_text, "第百号の二");
  r = parse("平成15年法律第57の2号");
  EXPECT_EQ(r.bangou_text, "第57の2号");
  r = parse("平成15年法律 57 条");
  // The number clause starts where the kind ends, so the space before the numeral belongs to it.
  EXPECT_EQ(r.bangou_text, " 57");
  r = parse("平成15年法律");
  EXPECT_EQ(r.hou_cd.gz_ymd, 4159999);
  r = parse("15年法律第5号");
  // A year without an era name is taken as a Western year, and 15 lies before the first era.
  EXPECT_EQ(r.hou_cd.gz_ymd, -1);
  EXPECT_FALSE(parser.parse_text(""));
  EXPECT_FALSE(parser.parse_text("法律"));
  EXPECT_EQ(parser.last_start(), 0u);
}

TEST(PromulgationKinds, SharedKindTextKeepsBothCodes) {
  BexoHatsureiParser parser({{"法律", "00001"}, {"法律", "00009"}});
  const auto r = parser.parse_text("平成15年法律第57号");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_list, std::vector<uint8_t>{4});
  // Both codes are kept in the order given, and the record uses the first.
  EXPECT_EQ(r->sbt_code_list, (V{"00001", "00009"}));
  EXPECT_EQ(r->hou_cd.sbt_code, "00001");
}

TEST(PromulgationKinds, NormalizeKindText) {
  EXPECT_EQ(normalize_kind_text("別表\u3000第十二"), "別表第12");
  // The tab survives because only ASCII and ideographic spaces are removed; the full-width digit
  // becomes ASCII.
  EXPECT_EQ(normalize_kind_text("別 表\t第１"), "別表\t第1");
  EXPECT_EQ(normalize_kind_text(" \u3000"), "");
}

}  // namespace
}  // namespace tamsu
