/*
 * Pins down which base64 forms the decoder accepts and how the splitter treats blank lines and
 * carriage returns. Two helpers turn the results into plain strings for comparison.
 */
#include "legal/kirto_core/input_util.hpp"

#include <gtest/gtest.h>

namespace kirto_core {
namespace {

// A refusal becomes the word "error", so the table tests that a text is refused, not which message
// it gives.
std::string decoded(std::string_view text) {
  auto r = jsvalue_util::decode_base64(text);
  if (!r) return "error";
  return std::string(r->begin(), r->end());
}

TEST(DecodeBase64, AcceptsOnlyTheStrictForms) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YWJjZA==", "abcd"},
      {"+/8=", "\xfb\xff"},
      {"YWJj\n", "error"},
      {"YW\nJj", "error"},
      {"YWJ=", "error"},
      {"YWJjZ", "error"},
      {"YW=j", "error"},
      {"YQ=", "error"},
      {"YQ===", "error"},
      {"Y===", "error"},
      {"====", "error"},
      {"YW J", "error"},
      {"YW-j", "error"},
      {"YR==", "error"},
  };
  // "YWJ=" has well-formed padding and fails on its leftover bits, while "YQ=" fails because three
  // characters are not a full group.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;
}

std::vector<std::string> texts(const std::vector<Paragraph>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) {
    // std::get throws if a paragraph is not a text paragraph, so its kind is checked too.
    const auto& t = std::get<TextParagraph>(p);
    EXPECT_TRUE(t.poskey.empty());
    EXPECT_EQ(t.offset, 0u);
    out.push_back(t.text);
  }
  return out;
}

TEST(SplitLines, DropsEmptyPiecesAndKeepsCarriageReturns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(split_lines("")), V{});
  EXPECT_EQ(texts(split_lines("\n\na\n")), V{"a"});
  // The blank line in the middle still holds its "\r" and therefore yields a paragraph.
  EXPECT_EQ(texts(split_lines("第一条\r\n\r\n第二条\r\n")), (V{"第一条\r", "\r", "第二条\r"}));
  EXPECT_EQ(texts(split_lines("one paragraph")), V{"one paragraph"});
}

}  // namespace
}  // namespace kirto_core
