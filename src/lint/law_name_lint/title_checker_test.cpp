#include "lint/law_name_lint/title_checker.hpp"

#include <gtest/gtest.h>

#include "lint/testing/ipadic_replay.hpp"

namespace law_name_lint {
namespace {

const TitleChecker& checker() {
  static const TitleChecker c = [] {
    auto made = TitleChecker::create();
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }();
  return c;
}

std::vector<TitleFinding> check(const std::string& ipadic) {
  const auto tokens = lint_testing::ipadic_tokens(ipadic);
  return checker().check_line(phrase_words(tokens));
}

const char* const kTokkyo = "特許\t名詞,サ変接続,*,*,*,*,特許,トッキョ,トッキョ\n";
const char* const kHou = "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n";
const char* const kSekou = "施工\t名詞,サ変接続,*,*,*,*,施工,セコウ,セコー\n";
const char* const kShikou = "施行\t名詞,サ変接続,*,*,*,*,施行,シコウ,シコー\n";
const char* const kKisoku = "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n";
const char* const kNiMotozuki =
    "に\t助詞,格助詞,一般,*,*,*,に,ニ,ニ\n"
    "基づき\t動詞,自立,*,*,五段・カ行イ音便,連用形,基づく,モトヅキ,モトヅキ\n";

TEST(TitleChecker, ShippedCorpusLoads) { EXPECT_GE(checker().title_count(), 500u); }

TEST(TitleChecker, MisspeltTitleGetsTheCorpusTitle) {
  const auto found = check(std::string(kTokkyo) + kHou + kSekou + kKisoku + kNiMotozuki);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].original, "特許法施工規則");
  EXPECT_EQ(found[0].suggestion, "特許法施行規則");
  EXPECT_EQ(found[0].start, 0u);
  EXPECT_EQ(found[0].end, 7u);
}

TEST(TitleChecker, NoFindingWithoutAMisspelling) {
  // Spelled as in the corpus.
  EXPECT_TRUE(check(std::string(kTokkyo) + kHou + kShikou + kKisoku).empty());
  // Too short to look up, whatever the corpus holds.
  EXPECT_TRUE(check(kKisoku).empty());
  // An abbreviation on the excluded list.
  EXPECT_TRUE(
      check("風営\t名詞,固有名詞,一般,*,*,*,風営,フウエイ,フーエイ\n" + std::string(kHou)).empty());
  // The tail of a longer title (会社法施行規則) is no misspelling of it.
  EXPECT_TRUE(check(std::string(kHou) + kShikou + kKisoku).empty());
}

TEST(TitleChecker, ClosestTitleMustShareTheEnding) {
  // 特許法施行規程 is one edit from 特許法施行規則, but a 規程 is not a 規則.
  EXPECT_TRUE(
      check(std::string(kTokkyo) + kHou + kShikou + "規程\t名詞,一般,*,*,*,*,規程,キテイ,キテイ\n")
          .empty());
}

TEST(TitleChecker, FindingsComeInDescendingStartAndCarryLinePositions) {
  const std::string line = std::string(kTokkyo) + kHou + kSekou + kKisoku +
                           "と\t助詞,並立助詞,*,*,*,*,と,ト,ト\n" +
                           "商標\t名詞,一般,*,*,*,*,商標,ショウヒョウ,ショーヒョー\n" + kHou +
                           kSekou + "令\t名詞,接尾,一般,*,*,*,令,レイ,レイ\n";
  const auto found = check(line);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].original, "商標法施工令");
  EXPECT_EQ(found[0].suggestion, "商標法施行令");
  EXPECT_EQ(found[0].start, 8u);
  EXPECT_EQ(found[0].end, 14u);
  EXPECT_EQ(found[1].original, "特許法施工規則");
}

TEST(TitleChecker, DamagedCorpusFailsConstruction) {
  auto made = TitleChecker::create("not a zstd frame");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "embedded corpus is valid zstd");
}

}  // namespace
}  // namespace law_name_lint
