/*
 * Runs the lint through a real store on replayed tokens, checking the finding's text, message and
 * span, and then that a second check on the same store carries nothing over.
 */
#include "lint/law_name_lint/law_name_lint.hpp"

#include <gtest/gtest.h>

#include "lint/testing/ipadic_replay.hpp"
#include "lint/zarvi_lint_core/store.hpp"

namespace law_name_lint {
namespace {

using zarvi_lint_core::LangMask;
using zarvi_lint_core::LawNameOutput;

TEST(LawNameLint, ReportsPerCheckWithBlockSpans) {
  lint_testing::ReplayTokenizer replay;
  const std::string misspelt = replay.add(
      "特許\t名詞,サ変接続,*,*,*,*,特許,トッキョ,トッキョ\n"
      "法\t名詞,接尾,一般,*,*,*,法,ホウ,ホー\n"
      "施工\t名詞,サ変接続,*,*,*,*,施工,セコウ,セコー\n"
      "規則\t名詞,一般,*,*,*,*,規則,キソク,キソク\n"
      "に\t助詞,格助詞,一般,*,*,*,に,ニ,ニ\n"
      "基づき\t動詞,自立,*,*,五段・カ行イ音便,連用形,基づく,モトヅキ,モトヅキ\n");
  const std::string plain = replay.add("前文\t名詞,一般,*,*,*,*,前文,ゼンブン,ゼンブン\n");
  auto lint = LawNameLint::create();
  ASSERT_TRUE(lint) << lint.error().message();
  // The store gets a copy of the replay tokenizer, so both lines have to be added before this
  // point.
  zarvi_lint_core::LintStore store(std::make_unique<lint_testing::ReplayTokenizer>(replay),
                                   zarvi_lint_core::Lang::Ja, false);
  store.insert(std::move(*lint));

  // The misspelt line sits second in the second block, so the span has to reflect both the block
  // index and the offset of the line within its block.
  const std::vector<std::string> texts = {plain, plain + "\n" + misspelt};
  const std::vector<LangMask> masks = {1, 1};
  auto result = store.check(texts, masks, false, {});
  ASSERT_TRUE(result) << result.error().message();
  auto* out = result->outputs.get<LawNameOutput>("law_name");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->suggestions.size(), 1u);
  const auto& s = out->suggestions[0];
  EXPECT_EQ(s.original, "特許法施工規則");
  EXPECT_EQ(s.suggestion, "特許法施行規則");
  EXPECT_EQ(s.message, "特許法施工規則: 法令名「特許法施行規則」の誤記の可能性があります。");
  // Block 1; 前文 and the newline take characters 0 to 2, so the seven-character phrase runs from 3
  // to 10, end exclusive.
  EXPECT_EQ(s.span, (zarvi_lint_core::Span{1, 3, 10}));

  // A second check starts empty and still publishes its (empty) record.
  const std::vector<std::string> clean = {plain};
  auto again = store.check(clean, std::vector<LangMask>{1}, false, {});
  ASSERT_TRUE(again);
  auto* empty = again->outputs.get<LawNameOutput>("law_name");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->suggestions.empty());
}

}  // namespace
}  // namespace law_name_lint
