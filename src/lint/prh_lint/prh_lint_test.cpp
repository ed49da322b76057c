/*
 * Takes rules from JSON through `PrhLint::create` into a `LintStore` and checks a two-line block
 * with recorded tokenizer output. This covers the whole path from rule text to spans counted in
 * block characters. A second test covers the error for a pattern that does not compile.
 */
#include "lint/prh_lint/prh_lint.hpp"

#include <gtest/gtest.h>

#include "lint/testing/ipadic_replay.hpp"
#include "lint/zarvi_lint_core/store.hpp"

namespace prh_lint {
namespace {

TEST(PrhLint, FindingsOfACheckInBlockCharacters) {
  auto rules = read_proofread_rules(R"({"rules": [
    {"expected": "Cookie", "prh": "表記を統一"},
    {"expected": "契約", "pattern": "契約書", "options": {"wordBoundary": true}}
  ]})");
  ASSERT_TRUE(rules) << rules.error();
  auto lint = PrhLint::create(std::move(rules->rules));
  ASSERT_TRUE(lint) << lint.error().message();

  lint_testing::ReplayTokenizer replay;
  // Here 契約書 would end inside the token 書類, so the rule with `wordBoundary` must not report it.
  const std::string first = replay.add(
      "本\t接頭詞,名詞接続,*,*,*,*,本,ホン,ホン\n"
      "契約\t名詞,サ変接続,*,*,*,*,契約,ケイヤク,ケイヤク\n"
      "書類\t名詞,一般,*,*,*,*,書類,ショルイ,ショルイ\n");
  const std::string second = replay.add(
      "ｃｏｏｋｉｅ\t名詞,一般,*,*,*,*,*\n"
      "と\t助詞,並立助詞,*,*,*,*,と,ト,ト\n"
      "契約書\t名詞,一般,*,*,*,*,契約書,ケイヤクショ,ケイヤクショ\n");
  // The store gets a copy of the replay, made after both sentences were added.
  zarvi_lint_core::LintStore store(std::make_unique<lint_testing::ReplayTokenizer>(replay),
                                   zarvi_lint_core::Lang::Ja, false);
  store.insert(std::move(*lint));
  const std::vector<std::string> texts = {first + "\n" + second};
  auto result = store.check(texts, std::vector<zarvi_lint_core::LangMask>{1}, false, {});
  ASSERT_TRUE(result) << result.error().message();
  auto* out = result->outputs.get<PrhOutput>("PrhLint");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->size(), 2u);
  // The first line has 5 characters and the break is one more, so ｃｏｏｋｉｅ spans 6 to 12; と follows,
  // and 契約書 spans 13 to 16.
  EXPECT_EQ((*out)[0],
            (PrhFinding{std::make_shared<const RuleTexts>(RuleTexts{"Cookie", "表記を統一"}),
                        "ｃｏｏｋｉｅ",
                        {0, 6, 12},
                        zarvi_lint_core::Level::Warning}));
  EXPECT_EQ((*out)[1].word, "契約書");
  EXPECT_EQ((*out)[1].span, (zarvi_lint_core::Span{0, 13, 16}));
  EXPECT_FALSE((*out)[1].message());
}

TEST(PrhLint, InvalidPatternFailsCreation) {
  ProofreadItem item;
  // The slashes make this an expression; without them the text would be quoted and would compile.
  item.pattern = "/[unclosed/";
  auto lint = PrhLint::create({item});
  ASSERT_FALSE(lint);
  EXPECT_EQ(lint.error().kind(), zarvi_lint_core::LintError::Kind::Check);
}

}  // namespace
}  // namespace prh_lint
