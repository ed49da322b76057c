/*
 * Runs the numbering expressions over short strings and compares group texts and match spans with
 * fixed values. The central test holds the two walks, for_each_list_match and
 * for_each_full_reference, against a plain search with the unanchored patterns, first on random
 * token strings, then on written cases. The groups are mostly checked by position, so a capturing
 * group added to a pattern shifts the numbers expected here.
 */
#include "legal/numbering_matcher/ja/regex.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace numbering_matcher::ja::regex {
namespace {

TEST(JaRegexTest, NumberHasNoLeadingZero) {
  const base::Regex& re = JA_FULL_REFERENCE();
  EXPECT_FALSE(re.contains("0条"));
  EXPECT_FALSE(re.contains("０条"));
  // No number can begin with 0, so the search moves past it and matches 5条: a leading zero is
  // dropped from the match instead of ruling it out.
  const auto m = re.search("05条");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(3), "5");
}

TEST(JaRegexTest, FullReferenceGroups) {
  const auto m = JA_FULL_REFERENCE().search("第三条の二第１項第3号");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "第三条の二第１項第3号");
  EXPECT_EQ(m->group(2), "第");
  EXPECT_EQ(m->group(3), "三");
  // Group 4 is the whole branch の二, group 5 its number alone.
  EXPECT_EQ(m->group(5), "二");
  EXPECT_EQ(m->group(7), "第");
  EXPECT_EQ(m->group(8), "１");
  EXPECT_EQ(m->group(12), "第");
  EXPECT_EQ(m->group(13), "3");
}

std::vector<std::pair<size_t, size_t>> list_spans(std::string_view text, bool items) {
  std::vector<std::pair<size_t, size_t>> out;
  for_each_list_match(text, items,
                      [&](base::RegexMatch& m) { out.emplace_back(m.begin(), m.end()); });
  return out;
}

std::vector<std::pair<size_t, size_t>> full_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for_each_full_reference(text, [&](base::RegexMatch& m) { out.emplace_back(m.begin(), m.end()); });
  return out;
}

// The list and full-reference walks look only before their unit's places: they find what a search
// over every place of the text finds with the same pattern unanchored.
TEST(JaRegexTest, ListWalkFindsWhatAFullSearchFinds) {
  // Zeros can continue a number but not begin one, and か and な start connectors without completing
  // them, so near misses occur beside real matches.
  const std::string_view tokens[] = {
      "及び", "および", "又は", "若しくは", "ならびに", "、", ",",  "から", "〜", "ないし",
      "1",    "0",      "12",   "２",       "０",       "一", "十", "百",   " ",  "　",
      "\t",   "\u00A0", "項",   "号",       "第",       "条", "の", "あ",   "か", "な"};
  // The walks' own expressions are anchored and match only where a search begins; the same pattern
  // compiled without that option can be searched for across the text.
  const base::Regex paragraph = base::Regex::must(JA_LIST_PARAGRAPH().pattern());
  const base::Regex item = base::Regex::must(JA_LIST_ITEM().pattern());
  const auto full_search = [](const base::Regex& re, std::string_view text) {
    std::vector<std::pair<size_t, size_t>> out;
    re.for_each_match(text, [&](base::RegexMatch& m) { out.emplace_back(m.begin(), m.end()); });
    return out;
  };
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  size_t found = 0, found_full = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (size_t n = random() % 24; n > 0; --n) text += tokens[random() % std::size(tokens)];
    for (const bool items : {false, true}) {
      const auto want = full_search(items ? item : paragraph, text);
      EXPECT_EQ(list_spans(text, items), want) << text;
      found += want.size();
    }
    const auto want = full_search(JA_FULL_REFERENCE(), text);
    EXPECT_EQ(full_spans(text), want) << text;
    found_full += want.size();
  }
  EXPECT_GT(found, 100u);  // the texts hold lists and references, not only misses
  EXPECT_GT(found_full, 200u);
  // Spans are UTF-8 byte offsets, three bytes to a kanji: in the second text twelve numerals and 項
  // fill 39 bytes, so 一条 spans 39 to 45, and the last 条 has no number left.
  const std::pair<std::string_view, std::vector<std::pair<size_t, size_t>>> references[] = {
      {"第 　一二三 条第2項の3第4号の5", {{0, 42}}},
      {"一二三四五六七八九十百千項一条条", {{39, 45}}},
      {"第第3条3条", {{3, 11}}},  // the last number is a branch
  };
  for (const auto& [text, want] : references) EXPECT_EQ(full_spans(text), want) << text;
  // Runs of numerals and blanks before the unit, units side by side, a connector at the start.
  const std::tuple<std::string_view, bool, std::vector<std::pair<size_t, size_t>>> cases[] = {
      {"及び3項及び4項", false, {{0, 10}, {10, 20}}},
      {"から一二三四五六七八九十百千項", false, {{0, 45}}},
      {"第1項、2　\t項項", false, {{7, 18}}},
      {"第1項、　2項", false, {}},  // no blank before the number
      {"及び3号又は4項", true, {{0, 10}}},
      {"及び3号又は4項", false, {{10, 20}}},
      {"3項", false, {}},
  };
  for (const auto& [text, items, want] : cases) EXPECT_EQ(list_spans(text, items), want) << text;
}

TEST(JaRegexTest, HeadingsNeedTheirDelimiters) {
  EXPECT_TRUE(JA_ARTICLE_HEADING().contains("第 ３ 条の 2"));
  for (const char* text : {"第3条　本文", "第3条（目的）", "第3条：定義", "　第3条 x"}) {
    EXPECT_TRUE(JA_ARTICLE_HEADING_DELIMITED().contains(text)) << text;
  }
  // The delimiter is a character the pattern must consume, so the end of the text does not count
  // as one.
  EXPECT_FALSE(JA_ARTICLE_HEADING_DELIMITED().contains("第3条"));
  for (const char* text : {"（イ） ", "ア) ", "一 "}) {
    EXPECT_TRUE(JA_LABEL_HEADING().contains(text)) << text;
  }
  EXPECT_FALSE(JA_LABEL_HEADING().contains("（イ）"));
}

TEST(JaRegexTest, RelativeParagraphGroups) {
  auto m = JA_RELATIVE_PARAGRAPH().search("前項第2号");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(3), "第");
  EXPECT_EQ(m->group(4), "2");
  m = JA_RELATIVE_PARAGRAPH().search("同項");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "同項");
  EXPECT_FALSE(m->has_group(2));
  // The numbers inside this pattern use the non-capturing kNumberNc; with kNumber in gou_num this
  // index would become 7.
  EXPECT_EQ(JA_RELATIVE_PARAGRAPH().group_index("gou_branch_num"), 6);
}

TEST(JaRegexTest, DottedArticleNumber) {
  EXPECT_TRUE(has_dotted_article_number("第3.2条"));
  EXPECT_TRUE(has_dotted_article_number("３．２条"));
  EXPECT_FALSE(has_dotted_article_number("第3条の2"));
}

}  // namespace
}  // namespace numbering_matcher::ja::regex
