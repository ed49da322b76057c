#include "lint/law_name_lint/noun_phrase.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lint/testing/ipadic_replay.hpp"

namespace law_name_lint {
namespace {

TitleEndings endings() {
  TitleEndings e;
  for (auto s : {"法", "令", "則"}) e.one_char.insert(s);
  for (auto s : {"法律", "規則", "会社", "規格"}) e.two_char.insert(s);
  return e;
}

std::vector<PhraseRange> ranges_of(const std::string& ipadic) {
  static const base::Regex middle =
      base::Regex::must("^(第[一二三四五六七八九十百千万]+[条項号])*$");
  const auto tokens = lint_testing::ipadic_tokens(ipadic);
  return extract_noun_phrases(phrase_words(tokens), endings(), middle);
}

const char* const kAmendingAct =
    "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n"
    "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"
    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
    "一部\t名詞,一般,*,*,*,*,一部,イチブ,イチブ\n"
    "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
    "改正\t名詞,サ変接続,*,*,*,*,改正,カイセイ,カイセイ\n"
    "する\t動詞,自立,*,*,サ変・スル,基本形,する,スル,スル\n"
    "法律\t名詞,一般,*,*,*,*,法律,ホウリツ,ホーリツ\n";

TEST(TitleEnding, OneOrTwoCharacterEndings) {
  const auto e = endings();
  EXPECT_TRUE(ends_with_title_ending("法", e));
  EXPECT_TRUE(ends_with_title_ending("施行規則", e));
  EXPECT_TRUE(ends_with_title_ending("法律", e));
  EXPECT_FALSE(ends_with_title_ending("契約", e));
  EXPECT_FALSE(ends_with_title_ending("", e));
}

TEST(NounPhrases, ClauseOfAnAmendingActIsOnePhrase) {
  // 会社法 and 会社 lie inside the whole title and are emitted before it.
  EXPECT_EQ(ranges_of(kAmendingAct), (std::vector<PhraseRange>{{0, 2}, {0, 1}, {0, 8}}));
}

TEST(NounPhrases, TopicParticleEndsTheScan) {
  EXPECT_EQ(ranges_of("本\t接頭詞,名詞接続,*,*,*,*,本,ホン,ホン\n"
                      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"
                      "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
                      "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n"
                      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"),
            (std::vector<PhraseRange>{{3, 4}, {3, 5}, {0, 2}}));
}

const char* const kBracketedTitle =
    "「\t記号,括弧開,*,*,*,*,「,「,「\n"
    "いぐさ\t名詞,一般,*,*,*,*,いぐさ,イグサ,イグサ\n"
    "製品\t名詞,一般,*,*,*,*,製品,セイヒン,セイヒン\n"
    "」\t記号,括弧閉,*,*,*,*,」,」,」\n"
    "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n"
    "規格\t名詞,一般,*,*,*,*,規格,キカク,キカク\n";

TEST(NounPhrases, BracketsBeforeTheEndingAreTakenAndTheLeadingOneDropped) {
  EXPECT_EQ(ranges_of(kBracketedTitle), (std::vector<PhraseRange>{{1, 6}}));
}

TEST(NounPhrases, BracketedStretchDoesNotPullThePhraseToTheLineStart) {
  const std::string line =
      std::string("例えば\t副詞,一般,*,*,*,*,例えば,タトエバ,タトエバ\n") + kBracketedTitle;
  EXPECT_EQ(ranges_of(line), (std::vector<PhraseRange>{{2, 7}}));
}

TEST(NounPhrases, OpeningBracketBeforeTheTitleEndsIt) {
  EXPECT_EQ(ranges_of("甲\t名詞,固有名詞,人名,姓,*,*,甲,コウ,コー\n"
                      "（\t記号,括弧開,*,*,*,*,（,（,（\n"
                      "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n"
                      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"),
            (std::vector<PhraseRange>{{2, 3}, {2, 4}}));
}

TEST(NounPhrases, CaseParticleNeedsAClauseToItsRight) {
  // を is taken after する has set the clause flag; without a verb the scan stops at を.
  EXPECT_EQ(ranges_of("書面\t名詞,一般,*,*,*,*,書面,ショメン,ショメン\n"
                      "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
                      "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n"),
            (std::vector<PhraseRange>{{2, 3}}));
  EXPECT_EQ(ranges_of("書面\t名詞,一般,*,*,*,*,書面,ショメン,ショメン\n"
                      "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n"
                      "定める\t動詞,自立,*,*,一段,基本形,定める,サダメル,サダメル\n"
                      "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n"),
            (std::vector<PhraseRange>{{0, 4}}));
}

TEST(NounPhrases, ProperNounStartsThePhrase) {
  EXPECT_EQ(ranges_of("契約\t名詞,サ変接続,*,*,*,*,契約,ケイヤク,ケイヤク\n"
                      "日本\t名詞,固有名詞,地域,国,*,*,日本,ニッポン,ニッポン\n"
                      "銀行\t名詞,一般,*,*,*,*,銀行,ギンコウ,ギンコー\n"
                      "東京\t名詞,固有名詞,一般,*,*,*,東京,トウキョウ,トーキョー\n"
                      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"),
            (std::vector<PhraseRange>{{3, 5}}));
}

TEST(NounPhrases, CommaBetweenNounsAndArticleNumbersAreTaken) {
  const char* const first =
      "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n"
      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n";
  const char* const articles =
      "第\t接頭詞,数接続,*,*,*,*,第,ダイ,ダイ\n"
      "十\t名詞,数,*,*,*,*,十,ジュウ,ジュー\n"
      "条\t名詞,接尾,助数詞,*,*,*,条,ジョウ,ジョー\n"
      "第\t接頭詞,数接続,*,*,*,*,第,ダイ,ダイ\n"
      "二\t名詞,数,*,*,*,*,二,ニ,ニ\n"
      "項\t名詞,接尾,助数詞,*,*,*,項,コウ,コー\n";
  const char* const rule =
      "、\t記号,読点,*,*,*,*,、,、,、\n"
      "施行\t名詞,サ変接続,*,*,*,*,施行,シコウ,シコー\n"
      "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n";
  // 第十条第二項 are nouns, so the scan from 規則 already reaches back; a comma next to a noun
  // on both sides is taken, and everything forms one range.
  EXPECT_EQ(ranges_of(std::string(first) + articles + rule),
            (std::vector<PhraseRange>{{0, 2}, {0, 1}, {0, 11}}));
}

TEST(NounPhrases, RangesJoinOverArticleNumbersOrWhenTheyTouch) {
  const std::string first =
      "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n"
      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n";
  // The proper noun ends the second scan, so only the join can bridge what lies before it.
  const std::string second =
      "東京\t名詞,固有名詞,一般,*,*,*,東京,トウキョウ,トーキョー\n"
      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n";
  const std::string article =
      "第\t接頭詞,数接続,*,*,*,*,第,ダイ,ダイ\n"
      "十\t名詞,数,*,*,*,*,十,ジュウ,ジュー\n"
      "条\t名詞,接尾,助数詞,*,*,*,条,ジョウ,ジョー\n";
  EXPECT_EQ(ranges_of(first + article + second), (std::vector<PhraseRange>{{0, 1}, {0, 7}}));
  EXPECT_EQ(ranges_of(first + second), (std::vector<PhraseRange>{{0, 1}, {0, 4}}));
  EXPECT_EQ(ranges_of(first + "。\t記号,句点,*,*,*,*,。,。,。\n" + second),
            (std::vector<PhraseRange>{{3, 5}, {0, 1}, {0, 2}}));
}

// In a long line the scans share where they ended and take bracketed stretches whole: each
// phrase gets the range it gets in a line of its own, and a closing bracket that opens nothing
// still takes every word before it.
TEST(NounPhrases, ALongLineGivesEachPhraseItsOwnRange) {
  const std::string topic = "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n";
  const std::string company = "会社\t名詞,一般,*,*,*,*,会社,カイシャ,カイシャ\n";
  const std::string law = "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n";
  const std::string open = "（\t記号,括弧開,*,*,*,*,（,（,（\n";
  const std::string close = "）\t記号,括弧閉,*,*,*,*,）,）,）\n";
  const std::string no = "の\t助詞,連体化,*,*,*,*,の,ノ,ノ\n";
  const std::string rule = "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n";
  const std::string of_obj = "を\t助詞,格助詞,一般,*,*,*,を,ヲ,ヲ\n";
  const std::string amend = "改正\tnoun\n";
  const std::string does = "する\t動詞,自立,*,*,サ変・スル,基本形,する,スル,スル\n";
  const std::vector<std::string> phrases = {
      kAmendingAct,
      kBracketedTitle,
      company + law + company + law + company + law,
      open + open + company + law + close + no + rule + close + no + rule,
      // A verb inside the brackets lets the case particle before them in.
      company + of_obj + open + company + of_obj + does + close + no + rule,
  };
  const auto words_of = [](const std::string& ipadic) {
    return static_cast<size_t>(std::count(ipadic.begin(), ipadic.end(), '\n'));
  };
  // A first phrase of 300 words makes its scan walk far, and the scans after it share.
  std::string far;
  for (int i = 0; i < 300; ++i) far += "製品\t名詞,一般,*,*,*,*,製品,セイヒン,セイヒン\n";
  far += law + topic;
  for (const std::string& phrase : phrases) {
    const auto own = ranges_of(phrase);
    const size_t first = words_of(far), second = first + words_of(phrase) + 1;
    std::vector<PhraseRange> expected;
    for (const size_t at : {second, first}) {
      for (const auto& [s, e] : own) expected.emplace_back(s + at, e + at);
    }
    expected.emplace_back(0, 301);
    EXPECT_EQ(ranges_of(far + phrase + topic + phrase), expected) << phrase;
  }
  // Scans look left only: the ranges of a line's first 20 copies are those of 20 copies alone,
  // and every scan past them takes the whole line before it, also once the scans share.
  std::string copies;
  for (int i = 0; i < 200; ++i) copies += company + law + close;
  const std::string twenty = copies.substr(0, copies.size() / 10);
  auto all = ranges_of(copies), alone = ranges_of(twenty);
  std::sort(all.begin(), all.end());
  std::sort(alone.begin(), alone.end());
  std::vector<PhraseRange> within;
  for (const auto& [s, e] : all) {
    if (e <= 60) {
      within.emplace_back(s, e);
    } else {
      EXPECT_EQ(s, 0u) << e;
    }
  }
  EXPECT_EQ(within, alone);
  EXPECT_GT(all.size(), alone.size() + 300);
}

}  // namespace
}  // namespace law_name_lint
