#include "toolkit/llm_llamacpp/session_plan.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace toolkit::llm_llamacpp {
namespace {

using namespace std::chrono_literals;

std::vector<Token> iota(size_t n) {
  std::vector<Token> tokens(n);
  std::iota(tokens.begin(), tokens.end(), 0);
  return tokens;
}

TEST(Truncation, KeepsHeadAndTail) {
  struct Case {
    size_t n;
    uint32_t n_ctx, max_tokens;
    uint64_t budget;
    size_t middle_drop, head_drop, kept_head;
  };
  const Case cases[] = {
      {5000, 4096, 512, 3520, 1480, 0, 96},  // middle dropped only
      {500, 512, 512, 64, 0, 436, 0},        // head + tail >= budget: the last 64 stay
      {100, 4096, 512, 3520, 0, 0, 0},       // fits
      {3520, 4096, 512, 3520, 0, 0, 0},      // exactly the budget
      {70, 100, 4000000000u, 64, 6, 0, 17},  // reserve beyond n_ctx: budget 64
  };
  for (const Case& c : cases) {
    Truncation plan = plan_truncation(c.n, c.n_ctx, c.max_tokens);
    EXPECT_EQ(plan.budget, c.budget) << c.n;
    EXPECT_EQ(plan.middle_drop, c.middle_drop) << c.n;
    EXPECT_EQ(plan.head_drop, c.head_drop) << c.n;
    std::vector<Token> tokens = iota(c.n);
    apply_truncation(tokens, plan);
    ASSERT_EQ(tokens.size(), std::min<size_t>(c.n, c.budget)) << c.n;
    // The first kept_head tokens, then the end of the prompt.
    for (size_t i = 0; i < c.kept_head; ++i) EXPECT_EQ(tokens[i], static_cast<Token>(i));
    EXPECT_EQ(tokens.back(), static_cast<Token>(c.n - 1));
    if (c.kept_head > 0) {
      EXPECT_EQ(tokens[c.kept_head], static_cast<Token>(c.n - (tokens.size() - c.kept_head)));
    }
  }
}

TEST(Truncation, CommonPrefix) {
  std::vector<Token> a{1, 2, 3, 4}, b{1, 2, 9}, empty;
  EXPECT_EQ(common_prefix(a, b), 2u);
  EXPECT_EQ(common_prefix(a, a), 4u);
  EXPECT_EQ(common_prefix(a, empty), 0u);
  EXPECT_EQ(common_prefix(std::vector<Token>{1, 2}, a), 2u);
}

// Sequences holding {1,2,3,4,5,6} (used at 3), {1,2,7} (used at 1) and {9,9} (used at 2).
TEST(ChooseSequence, OwnKindFirstThenEmptyThenOldest) {
  const std::vector<Token> six{1, 2, 3, 4, 5, 6}, other{1, 2, 7}, nines{9, 9}, none;
  struct Case {
    const char* what;
    std::vector<Token> prompt;
    std::vector<bool> busy;
    bool with_empty;
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"shares most of the first", {1, 2, 3, 4, 9}, {false, false, false}, true, 0},
      {"shares half of what the second holds",
       {1, 2, 8, 8, 8, 8, 8},
       {false, false, false},
       true,
       1},
      {"a new kind takes the empty one", {5, 5, 5, 5}, {false, false, false}, true, 3},
      {"a short shared start is not its kind", {1, 9, 9, 9, 9}, {false, false, false}, true, 3},
      {"without an empty one, the oldest", {5, 5, 5, 5}, {false, false, false}, false, 1},
      {"a busy one is passed over", {1, 2, 3, 4, 9}, {true, false, false}, false, 1},
      {"all busy", {1}, {true, true, true}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<SequenceView> views{
        {six, 3, c.busy[0]}, {other, 1, c.busy[1]}, {nines, 2, c.busy[2]}};
    if (c.with_empty) views.push_back({none, 0, false});
    EXPECT_EQ(choose_sequence(views, c.prompt), c.chosen) << c.what;
  }
  // A long prompt sharing a head of kSharedHead tokens with another long one is of its kind,
  // though the head is far below half of either; one token less is not.
  const std::vector<Token> held = iota(1000);
  std::vector<Token> prompt = iota(1000);
  prompt[kSharedHead] = -1;
  std::vector<SequenceView> views{{held, 1, false}, {none, 0, false}};
  EXPECT_EQ(choose_sequence(views, prompt), 0u);
  prompt[kSharedHead - 1] = -1;
  EXPECT_EQ(choose_sequence(views, prompt), 1u);
}

std::string assemble(const std::vector<std::string>& pieces, bool finish = true) {
  Utf8Assembler assembler;
  std::string out;
  for (const auto& piece : pieces) assembler.push(piece, out);
  if (finish) assembler.finish(out);
  return out;
}

TEST(Utf8Assembler, JoinsCharactersSplitOverTokens) {
  const std::string kFffd = "\xEF\xBF\xBD";
  // 条 is E6 9D A1; 😀 is F0 9F 98 80.
  EXPECT_EQ(assemble({"\xE6", "\x9D", "\xA1", "a"}),
            "\xE6\x9D\xA1"
            "a");
  EXPECT_EQ(assemble({"x\xF0\x9F", "\x98\x80y"}), "x\xF0\x9F\x98\x80y");
  EXPECT_EQ(assemble({"\x9D", "a"}), kFffd + "a");      // stray continuation byte
  EXPECT_EQ(assemble({"\xE6\x9D", "b"}), kFffd + "b");  // broken off by ASCII
  EXPECT_EQ(assemble({"\xE0\x80"}), kFffd + kFffd);     // overlong start
  EXPECT_EQ(assemble({"\xFF"}), kFffd);
  EXPECT_EQ(assemble({"ok\xE6\x9D"}), "ok" + kFffd);  // unfinished at the end
  EXPECT_EQ(assemble({"ok\xE6\x9D"}, false), "ok");   // held while it may complete
}

TEST(StopScan, CutsAtTheEarliestStopAndHoldsBackItsStart) {
  const std::vector<std::string> stops{"<|im_end|>", "<|endoftext|>"};
  struct Case {
    std::string output;
    size_t end;
    bool found;
  };
  const Case cases[] = {
      {"hello", 5, false},
      {"hello<|im_e", 5, false},  // the first five characters are held
      {"hello<", 5, false},
      {"hello<|im_end|>tail", 5, true},
      {"a<|endoftext|>b<|im_end|>", 1, true},  // the earliest of all
      {"<|im_end|>", 0, true},
      {"<|im_end", 0, false},
      {"x<|e", 1, false},
      {"x<|ix", 5, false},  // no stop begins here
  };
  for (const Case& c : cases) {
    StopScan scan = scan_stops(c.output, stops);
    EXPECT_EQ(scan.end, c.end) << c.output;
    EXPECT_EQ(scan.found, c.found) << c.output;
  }
  // Held-back bytes start at a character boundary.
  const std::vector<std::string> jp{"\xE3\x80\x82\xE3\x80\x82"};  // 。。
  EXPECT_EQ(scan_stops("a\xE3\x80\x82", jp).end, 1u);
}

TEST(ReleaseRule, BurstsOf24BytesOr25Ms) {
  EXPECT_FALSE(release_due(0, 0, false, 1s));  // nothing pending
  EXPECT_FALSE(release_due(10, 10, true, 1s));
  EXPECT_TRUE(release_due(0, 24, false, 0ms));
  EXPECT_FALSE(release_due(0, 23, false, 24ms));
  EXPECT_TRUE(release_due(0, 23, false, 25ms));
  EXPECT_TRUE(release_due(0, 1, true, 0ms));  // at a stop string
}

}  // namespace
}  // namespace toolkit::llm_llamacpp
