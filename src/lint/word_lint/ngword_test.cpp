#include "lint/word_lint/ngword.hpp"

#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace word_lint {
namespace {

using zarvi_lint_core::Lint;
using zarvi_lint_core::LintContext;
using zarvi_lint_core::NgWordOutput;
using zarvi_lint_core::Span;

struct Found {
  std::string word;
  size_t start, end;
  bool operator==(const Found&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << f.word << " " << f.start << "-" << f.end;
  }
};

// Runs one check of the given lines (one block) and returns its findings.
std::vector<Lint> check(NgWordLint& lint, const std::vector<std::string>& lines, size_t block = 0) {
  LintContext ctx;
  ctx.block_index = block;
  lint.reset();
  auto walked = std::make_shared<zarvi_lint_core::Block>();
  for (const auto& text : lines) walked->add_line(text);
  EXPECT_TRUE(lint.check_whole_block(ctx, walked));
  EXPECT_TRUE(lint.check_document_end(ctx));
  return ctx.outputs.get<NgWordOutput>("ng_word")->lints.to_vector();
}

std::vector<Found> found(NgWordLint& lint, const std::string& line) {
  std::vector<Found> out;
  for (const auto& l : check(lint, {line})) out.push_back({l.word, l.span.start, l.span.end});
  return out;
}

std::unique_ptr<NgWordLint> make() {
  auto lint = NgWordLint::create();
  EXPECT_TRUE(lint) << lint.error().message();
  return std::move(*lint);
}

TEST(NgWord, ARunOfOneMarkIsOneFinding) {
  auto lint = make();
  const auto lints = check(*lint, {"○○○"});
  ASSERT_EQ(lints.size(), 1u);
  EXPECT_EQ(lints[0].name, "ng_word");
  EXPECT_EQ(lints[0].word, "○○○");
  EXPECT_EQ(lints[0].message, "○○○: 修正漏れの可能性があります。");
  EXPECT_EQ(lints[0].span, (Span{0, 0, 3}));
  EXPECT_EQ(lints[0].level, zarvi_lint_core::Level::Error);
}

TEST(NgWord, RunsAndMarks) {
  auto lint = make();
  const std::vector<std::pair<std::string, std::vector<Found>>> cases = {
      {"○●", {{"○", 0, 1}, {"●", 1, 2}}},
      {"△▲△", {{"△", 0, 1}, {"▲", 1, 2}, {"△", 2, 3}}},
      {"_＿", {{"_", 0, 1}, {"＿", 1, 2}}},
      {"氏名___様", {{"___", 2, 5}}},
      {"甲 ×× 乙 〇", {{"××", 2, 4}, {"〇", 7, 8}}},
      {"first_last@example.com", {}},
      {"mail@example.com___", {}},
      {"mail@example.com ___", {{"___", 17, 20}}},
      {"@ only ○", {{"○", 7, 8}}},
      {"", {}},
      {"no marks here", {}},
      // A long line is counted before its findings are made.
      {"mail@example.com___" + std::string(70'000, ' ') + "○ ×",
       {{"○", 70'019, 70'020}, {"×", 70'021, 70'022}}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(found(*lint, line), want) << line;
}

// A zero of a kanji numeral and a multiplication sign between operands are the text's own;
// a mark that holds a place for a number, a name or a word is still reported.
TEST(NgWord, ZerosOfNumeralsAndMultiplicationSignsAreNotLeftovers) {
  auto lint = make();
  const std::vector<std::pair<std::string, std::vector<Found>>> cases = {
      {"その割合に〇・一パーセント未満の端数があるときは、", {}},
      {"二〇二六年四月一日", {}},
      {"一〇〇万円、一・〇五倍、〇・〇五、年率〇．五パーセント、〇･三", {}},
      {"平成二○年、二◯◯六年", {}},
      {"超過労働手当 = 時間単価 × 125% × 法定外労働時間", {}},
      {"時間単価×１２５％×法定外労働時間", {}},
      {"3×4、3 × 4、1920×1080、A×B、ｎ×ｍ、月額賃金×１２÷３６５", {}},
      {"(基本給＋手当)×1.25、（単価）×数量、単価×(1+税率)、基本給　×　1.25", {}},
      {"単価×数量、縦幅 ✕ 奥行、レート×ポイント、1,000円×12か月、８時間×３日", {}},
      {"単価＊数量、単価 x 数量", {}},
      // Places for a number, a name or a word.
      {"〇〇様", {{"〇〇", 0, 2}}},
      {"××株式会社", {{"××", 0, 2}}},
      {"金〇〇万円", {{"〇〇", 1, 3}}},
      {"令和〇年〇月〇日", {{"〇", 2, 3}, {"〇", 4, 5}, {"〇", 6, 7}}},
      {"第×条、金×円", {{"×", 1, 2}, {"×", 5, 6}}},
      {"令和×年×月×日", {{"×", 2, 3}, {"×", 4, 5}, {"×", 6, 7}}},
      {"○一般的な事項", {{"○", 0, 1}}},
      {"〇・〇", {{"〇", 0, 1}, {"〇", 2, 3}}},
      {"○〇", {{"○", 0, 1}, {"〇", 1, 2}}},
      {"二〇××年", {{"××", 2, 4}}},
      {"二〇〇×年", {{"×", 3, 4}}},
      {"単価×、×2、甲 × 乙、× 数量、2×年",
       {{"×", 2, 3}, {"×", 4, 5}, {"×", 9, 10}, {"×", 13, 14}, {"×", 19, 20}}},
      {"単価××数量", {{"××", 2, 4}}},
      {"〇×△", {{"〇", 0, 1}, {"×", 1, 2}, {"△", 2, 3}}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(found(*lint, line), want) << line;
}

TEST(NgWord, CachedLinesAreRebasedToTheirBlockAndOffset) {
  auto lint = make();
  check(*lint, {"記入欄：○○"});
  const auto lints = check(*lint, {"前文", "記入欄：○○"}, 3);
  ASSERT_EQ(lints.size(), 1u);
  EXPECT_EQ(lints[0].span, (Span{3, 7, 9}));
  // A new check starts without the findings of the last one.
  EXPECT_TRUE(check(*lint, {"前文"}).empty());
}

// A block too large for the block cache is not remembered: its findings move into the output,
// after and before those of the blocks around it, the same in every check.
TEST(NgWord, BlockTooLargeForTheCacheGivesItsFindingsOnce) {
  auto lint = make();
  const std::string huge = "○" + std::string(20'000'000, 'x') + "××";
  for (int round = 0; round < 2; ++round) {
    LintContext ctx;
    lint->reset();
    std::vector<zarvi_lint_core::BlockRef> blocks;
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{"△"}, {huge, "_ _"}, {"乙 ○"}}) {
      auto block = std::make_shared<zarvi_lint_core::Block>();
      for (const auto& text : lines) block->add_line(text);
      ctx.block_index = blocks.size();
      EXPECT_TRUE(lint->check_whole_block(ctx, blocks.emplace_back(std::move(block))));
    }
    EXPECT_TRUE(lint->check_document_end(ctx));
    std::vector<std::pair<std::string, Span>> got;
    for (const Lint& l : ctx.outputs.get<NgWordOutput>("ng_word")->lints) {
      got.emplace_back(l.word, l.span);
    }
    const size_t end = 20'000'003;
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Span>>{{"△", {0, 0, 1}},
                                                              {"○", {1, 0, 1}},
                                                              {"××", {1, end - 2, end}},
                                                              {"_", {1, end + 1, end + 2}},
                                                              {"_", {1, end + 3, end + 4}},
                                                              {"○", {2, 2, 3}}}))
        << "round " << round;
  }
}

// An ill-formed byte reads as U+FFFD: a mark only where that character is one of the list.
TEST(NgWord, IllFormedBytesReadAsTheReplacementCharacter) {
  auto with = NgWordLint::create("[\"\\uFFFD\", \"_\"]");
  ASSERT_TRUE(with);
  EXPECT_EQ(found(**with, "a\xff\xff_\xe3\x81"),
            (std::vector<Found>{{"\xff\xff", 1, 3}, {"_", 3, 4}, {"\xe3\x81", 4, 6}}));
  EXPECT_EQ(found(**with, "\xef\xbf\xbd_"),
            (std::vector<Found>{{"\xef\xbf\xbd", 0, 1}, {"_", 1, 2}}));
  EXPECT_EQ(found(*make(), "a\xff\xff_\xe3\x81"), (std::vector<Found>{{"_", 3, 4}}));
}

TEST(NgWord, UnreadableMarkListFailsConstruction) {
  for (const char* bad : {"[\"○\", 1]", "{\"a\": 1}", "[\"○○\"]", "[\"○\""}) {
    auto lint = NgWordLint::create(bad);
    ASSERT_FALSE(lint) << bad;
    EXPECT_EQ(lint.error().kind(), zarvi_lint_core::LintError::Kind::Json);
  }
  auto twice = NgWordLint::create("[\"○\", \"○\"]");
  ASSERT_TRUE(twice);
  EXPECT_EQ(found(**twice, "○ ×"), (std::vector<Found>{{"○", 0, 1}}));
}

}  // namespace
}  // namespace word_lint
