/*
 * Feeds the lint single lines, with the shipped keyword list, and compares what it puts out at the
 * document end. One test checks the fields of a single finding, the other a table of texts by
 * their reported words. Each call of check is a document of its own, so one lint can serve the
 * whole table.
 */
#include "lint/word_lint/ngword_en.hpp"

#include <gtest/gtest.h>

#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {
namespace {

using zarvi_lint_core::Lint;
using zarvi_lint_core::NgWordOutput;

// The offset stands for the characters of the block before this line; block 1 shows that the index
// reaches the span.
std::vector<Lint> check(NgWordEnLint& lint, const std::string& text, size_t offset = 0) {
  zarvi_lint_core::LintContext ctx;
  ctx.block_index = 1;
  ctx.char_offset = offset;
  zarvi_lint_core::Block owner;
  const zarvi_lint_core::Line& line = owner.add_line(text);
  lint.reset();
  EXPECT_TRUE(lint.check_line(ctx, line));
  EXPECT_TRUE(lint.check_document_end(ctx));
  return ctx.outputs.get<NgWordOutput>("ngword_en")->lints.to_vector();
}

std::vector<std::string> words(NgWordEnLint& lint, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : check(lint, text)) out.push_back(l.word);
  return out;
}

TEST(NgWordEn, BracketedNameIsAWarningOverTheBrackets) {
  NgWordEnLint lint;
  const auto lints = check(lint, "Signed by [NAME] today", 4);
  ASSERT_EQ(lints.size(), 1u);
  EXPECT_EQ(lints[0].name, "ngword_en");
  EXPECT_EQ(lints[0].word, "[NAME]");
  EXPECT_EQ(lints[0].message, "[NAME]: 修正漏れの可能性があります。");
  // The bracket opens at character 10 of the line and ends before 16; the offset of 4 makes that
  // 14 to 20.
  EXPECT_EQ(lints[0].span, (zarvi_lint_core::Span{1, 14, 20}));
  EXPECT_EQ(lints[0].level, zarvi_lint_core::Level::Warning);
}

TEST(NgWordEn, PlaceholderTable) {
  NgWordEnLint lint;
  // Words come back as written, double spaces included. Digits and underscores get past the
  // bracket pattern but not the capitals rule.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[Effective Date]", {"[Effective Date]"}},
      {"[Effective  Date]", {"[Effective  Date]"}},
      {"[name]", {"[name]"}},
      {"[Company Name]", {}},
      {"[COMPANY NAME]", {"[COMPANY NAME]"}},
      {"[●] and [● ●]", {"[●]", "[● ●]"}},
      {"[] <> {} [  ]", {"[]", "<>", "{}", "[  ]"}},
      {"[NAME>", {}},
      {"(NAME) 「NAME」 【NAME】", {}},
      {"[A1] [2024]", {}},
      {"[Cross-Reference] [cross-reference]", {"[Cross-Reference]", "[cross-reference]"}},
      {"[IP_License]", {}},
      {"[[NAME]]", {"[NAME]"}},
      {"<PARTY> owes {amount}", {"<PARTY>", "{amount}"}},
      {"Clause [3] of the [ÉTAT]", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(words(lint, text), want) << text;
}

}  // namespace
}  // namespace word_lint
