/*
 * Checks order, trimming and removal of duplicates by one table.
 */
#include "toolkit/rag/query_variants.hpp"

#include <gtest/gtest.h>

namespace toolkit::rag {
namespace {

using Strings = std::vector<std::string>;

TEST(BuildQueryVariants, Table) {
  struct Case {
    std::string question;
    Strings rewrites;
    Strings want;
  };
  // An empty question still takes the first place. Case matters, so abc and Abc both stay beside
  // ABC, while "ABC\n" equals the question once trimmed and is dropped.
  const Case cases[] = {
      {"契約解除", {" 契約 解除 ", "契約 解除", "", "契約解除"}, {"契約解除", "契約 解除"}},
      {" 契約 ", {"契約", " 契約 "}, {" 契約 ", "契約"}},
      {"契約", {"\u3000\u3000", "\u0085\u00a0\u2028 ", "\t解除\u3000"}, {"契約", "解除"}},
      {"契約", {}, {"契約"}},
      {"", {"", " "}, {""}},
      {"ABC", {"abc", "ABC\n", "Abc", "abc"}, {"ABC", "abc", "Abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_query_variants({c.question, c.rewrites}), c.want) << c.question;
  }
}

}  // namespace
}  // namespace toolkit::rag
