/*
 * Checks UUID parsing, its fault messages, and the agreement of comparison, text and hashing.
 * Accepted spellings are judged by the text they print back, so parsing and printing are tested
 * together. Refused ones are judged by the exact message, so rewording a message breaks the test.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace base {
namespace {

TEST(Uuid, AcceptsTheFourTextForms) {
  const std::string want = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (std::string_view text :
       {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->text(), want);
  }
}

TEST(Uuid, DescribesFaults) {
  // Positions in the messages count from 1 in the text as given, an opening brace included, while
  // groups count from 0: `Z` is the 36th character of its UUID but sits at 37 after "{". A
  // two-byte character is reported whole.
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cZ}", "invalid character: found `Z` at 37"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", "invalid character: found `\xC3\xA9` at 35"},
      {"URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
  };
  for (const auto& c : cases) {
    auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error(), c.want) << c.text;
  }
}

TEST(Uuid, NilOrderAndHashFollowTheBytes) {
  const Uuid low = *Uuid::parse("00000000-0000-0000-0000-0000000000ff");
  const Uuid high = *Uuid::parse("01000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().text(), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(low.is_nil());
  EXPECT_LT(Uuid::nil(), low);
  EXPECT_LT(low, high);  // the first byte outweighs every later one
  EXPECT_EQ(low.text() < high.text(), low < high);
  // The third element is parsed anew from printed text, so it counts as a duplicate of `high` only
  // if equality and hash both go by value.
  std::unordered_set<Uuid> set{low, high, *Uuid::parse(high.text())};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(low));
}

}  // namespace
}  // namespace base
