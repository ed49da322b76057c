#include "lint/law_name_lint/title_checker.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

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

// A line whose one finding proposes `suggestion` for `original`.
struct OneFinding {
  std::string ipadic;
  const char* original;
  const char* suggestion;
};

void expect_one_finding(const OneFinding& c) {
  const auto found = check(c.ipadic);
  ASSERT_EQ(found.size(), 1u) << c.original;
  EXPECT_EQ(found[0].original, c.original);
  EXPECT_EQ(found[0].suggestion, c.suggestion);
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
  EXPECT_EQ(found[0].end, 21u);  // bytes: seven three-byte characters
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

TEST(TitleChecker, SameSoundSlipOfTheLastCharacterIsFound) {
  const std::string chosaku =
      "著作\t名詞,サ変接続,*,*,*,*,著作,チョサク,チョサク\n"
      "権\t名詞,接尾,一般,*,*,*,権,ケン,ケン\n";
  const std::string kata = "方\t名詞,接尾,一般,*,*,*,方,カタ,カタ\n";
  const std::string kaisha = "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n";
  const std::string kiso =
      "規\t名詞,固有名詞,人名,名,*,*,規,タダシ,タダシ\n"
      "側\t名詞,接尾,一般,*,*,*,側,ガワ,ガワ\n";
  const std::string shukujitsu =
      "国民\t名詞,一般,*,*,*,*,国民,コクミン,コクミン\n"
      "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
      "祝日\t名詞,一般,*,*,*,*,祝日,シュクジツ,シュクジツ\n"
      "に関する\t助詞,格助詞,連語,*,*,*,に関する,ニカンスル,ニカンスル\n"
      "法\t名詞,一般,*,*,*,*,法,ホウ,ホー\n"
      "率\t名詞,接尾,一般,*,*,*,率,リツ,リツ\n";
  const OneFinding cases[] = {
      {chosaku + kata + kNiMotozuki, "著作権方", "著作権法"},                // 法 -> 方
      {kaisha + kHou + kShikou + kiso, "会社法施行規側", "会社法施行規則"},  // 則 -> 側
      {shukujitsu, "国民の祝日に関する法率", "国民の祝日に関する法律"},      // 律 -> 率, 法|率
  };
  for (const auto& c : cases) expect_one_finding(c);
  // Ordinary words ending in 方 are no slips of a title.
  EXPECT_TRUE(check("甲\t名詞,一般,*,*,*,*,甲,カブト,カブト\n"
                    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
                    "双方\t名詞,一般,*,*,*,*,双方,ソウホウ,ソーホー\n"
                    "相手方\t名詞,一般,*,*,*,*,相手方,アイテガタ,アイテガタ\n")
                  .empty());
}

// 日本国法 (the law of Japan, the usual governing-law wording) is one edit from 日本国憲法, but a
// place name with the word for law names that place's law.
TEST(TitleChecker, LawOfAPlaceIsNoTitle) {
  const std::string koku = "国法\t名詞,一般,*,*,*,*,国法,コクホウ,コクホー\n";
  EXPECT_TRUE(check("日本\t名詞,固有名詞,地域,国,*,*,日本,ニッポン,ニッポン\n" + koku +
                    "に\t助詞,格助詞,一般,*,*,*,に,ニ,ニ\n")
                  .empty());
  EXPECT_TRUE(check("米国\t名詞,固有名詞,地域,国,*,*,米国,ベイコク,ベイコク\n" + std::string(kHou))
                  .empty());
}

// A list of titles is no title as a whole: its last item is looked up on its own, while a title
// that holds 及び is still one title.
TEST(TitleChecker, LastTitleOfAListIsLookedUp) {
  const std::string minpo = "民法\t名詞,一般,*,*,*,*,民法,ミンポウ,ミンポー\n";
  const std::string oyobi = "及び\t接続詞,*,*,*,*,*,及び,オヨビ,オヨビ\n";
  const std::string kaisha = "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n";
  const std::string kata = "方\t名詞,接尾,一般,*,*,*,方,カタ,カタ\n";
  const std::string ni_shitagau = "に従う\t助詞,格助詞,連語,*,*,*,に従う,ニシタガウ,ニシタガウ\n";
  const OneFinding cases[] = {
      {minpo + oyobi + kaisha + kata + ni_shitagau, "会社方", "会社法"},
      {kaisha + kHou + oyobi + "著作\t名詞,サ変接続,*,*,*,*,著作,チョサク,チョサク\n" +
           "権\t名詞,接尾,一般,*,*,*,権,ケン,ケン\n" + kata + ni_shitagau,
       "著作権方", "著作権法"},
      {minpo + "、\t記号,読点,*,*,*,*,、,、,、\n" +
           "商法\t名詞,一般,*,*,*,*,商法,ショウホウ,ショーホー\n" + oyobi + kaisha + kHou + kSekou +
           kKisoku + ni_shitagau,
       "会社法施工規則", "会社法施行規則"},
  };
  for (const auto& c : cases) expect_one_finding(c);
  EXPECT_TRUE(check("私的\t名詞,形容動詞語幹,*,*,*,*,私的,シテキ,シテキ\n"
                    "独占\t名詞,サ変接続,*,*,*,*,独占,ドクセン,ドクセン\n"
                    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
                    "禁止\t名詞,サ変接続,*,*,*,*,禁止,キンシ,キンシ\n" +
                    oyobi +
                    "公正\t名詞,形容動詞語幹,*,*,*,*,公正,コウセイ,コーセイ\n"
                    "取引\t名詞,サ変接続,*,*,*,*,取引,トリヒキ,トリヒキ\n"
                    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
                    "確保\t名詞,サ変接続,*,*,*,*,確保,カクホ,カクホ\n"
                    "に関する\t助詞,格助詞,連語,*,*,*,に関する,ニカンスル,ニカンスル\n"
                    "法律\t名詞,一般,*,*,*,*,法律,ホウリツ,ホーリツ\n")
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
  EXPECT_EQ(found[0].start, 24u);
  EXPECT_EQ(found[0].end, 42u);
  EXPECT_EQ(found[1].original, "特許法施工規則");
}

// A phrase of many words as long as the longest title and the widest distance still reaches it;
// one more character does not.
TEST(TitleChecker, TheLongestTitleIsReachedAtTheWidestDistance) {
  std::string title;
  for (int i = 0; i < 40; ++i) title += "特定";
  title += "法律";
  const std::string corpus = title + "\n";
  std::string frame(ZSTD_compressBound(corpus.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), corpus.data(), corpus.size(), 3));
  auto made = TitleChecker::create(frame);
  ASSERT_TRUE(made) << made.error();
  for (const auto& [extra, found] : {std::pair{"取引", 1u}, {"取引等", 1u}, {"取引等に", 0u}}) {
    const std::string phrase =
        title.substr(0, 21) + extra + title.substr(21);  // after 7 characters
    // A word a character, as a long phrase comes, but for the ending.
    std::string ipadic;
    for (size_t i = 0; i + 6 < phrase.size(); i += 3) {
      ipadic += phrase.substr(i, 3) + "\t名詞,一般,*,*,*,*,*,*,*\n";
    }
    ipadic += "法律\t名詞,一般,*,*,*,*,*,*,*\n";
    const auto tokens = lint_testing::ipadic_tokens(ipadic);
    const auto findings = made->check_line(phrase_words(tokens));
    ASSERT_EQ(findings.size(), found) << extra;
    if (found) {
      EXPECT_EQ(findings[0].suggestion, title);
    }
  }
}

TEST(TitleChecker, DamagedCorpusFailsConstruction) {
  auto made = TitleChecker::create("not a zstd frame");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "embedded corpus is valid zstd");
}

}  // namespace
}  // namespace law_name_lint
