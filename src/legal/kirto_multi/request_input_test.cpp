/*
 * Checks the two request readers on their own, without a configuration. Line splitting is compared
 * case by case with the expected texts, and the as-of date is tried with valid, wrongly sized and
 * malformed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legal/kirto_multi/driver.hpp"

namespace kirto_multi {
namespace {

// std::get throws if a paragraph is not a text paragraph, which fails the calling test.
std::vector<std::string> texts(const Document& d) {
  std::vector<std::string> out;
  for (const auto& p : d) out.push_back(std::get<kirto_core::TextParagraph>(p).text);
  return out;
}

TEST(SplitParagraphs, NonEmptyLinesBecomeTextParagraphs) {
  struct Case {
    std::string text;
    std::vector<std::string> paragraphs;
  };
  // Only the line feed separates lines, so a carriage return stays at the end of its paragraph.
  const Case cases[] = {
      {"a\n\nb\n", {"a", "b"}},
      {"\n\n", {}},
      {"", {}},
      {"第一条\r\n第二条", {"第一条\r", "第二条"}},
  };
  for (const auto& c : cases) {
    auto d = split_paragraphs(c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(texts(*d), c.paragraphs) << c.text;
    for (const auto& p : *d) {
      const auto& t = std::get<kirto_core::TextParagraph>(p);
      EXPECT_TRUE(t.poskey.empty());
      EXPECT_TRUE(t.link_info_list.empty());
    }
  }
  EXPECT_FALSE(split_paragraphs(std::nullopt));
}

TEST(AsOfDate, SevenCharactersAreTheDateOthersToday) {
  EXPECT_EQ(as_of_date("4150101").value(), 4150101u);
  EXPECT_EQ(as_of_date("+123456").value(), 123456u);
  const uint64_t today = as_of_date(std::nullopt).value();
  EXPECT_GE(today, 5000000u);  // Reiwa
  EXPECT_LE(today, 5999999u);
  // Lengths 0, 6 and 8 are not errors; they fall back to today.
  for (const char* other : {"", "415010", "41501011"}) EXPECT_EQ(as_of_date(other).value(), today);
  // Each of these has exactly seven code points, so it gets past the length test and must fail on
  // its characters.
  for (const char* bad : {"41501x1", "４１５０１０１", "-123456", "++12345", "+      "}) {
    auto r = as_of_date(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("naiyoGzYmd"), std::string::npos);
  }
}

}  // namespace
}  // namespace kirto_multi
