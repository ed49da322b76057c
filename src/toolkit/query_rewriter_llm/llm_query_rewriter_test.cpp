/*
 * Runs the rewriter against a scripted generator that records each request and plays back set
 * pieces, so both ends of a rewrite are checked: the texts and limits sent, and the variants read
 * from the answer. A helper drives the coroutine to its end and expects a value even where the
 * generation fails. The parser is tested on whole answers first; the early-stop test then uses it
 * as the reference for what a shortened generation has to yield.
 */
#include "toolkit/query_rewriter_llm/llm_query_rewriter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "toolkit/core/testing/scripted_llm.hpp"

namespace toolkit::query_rewriter_llm {
namespace {

using Strings = std::vector<std::string>;

using core::testing::ScriptedLlm;

// The coroutine holds `question` and `cancel` by reference, which works because run() returns only
// after it has finished. get() has to follow run(): on this single thread nothing else would
// complete the future.
core::RewrittenQuery run(const LlmQueryRewriter& rw, const std::string& question, size_t n,
                         const base::CancelFlag& cancel = {}) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, rw.rewrite(question, n, cancel), boost::asio::use_future);
  io.run();
  auto r = f.get();
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Written out in full, so that a change of the instruction shows up here. The 12 stands where the
// template has N; the last line holds a backslash and an n, not a line break.
const std::string kSystem12 =
    "あなたは検索クエリを書き換えるアシスタントです。\n"
    "以下の制約を厳守してください:\n"
    "- 与えられた質問の意味を保ったまま、検索しやすい言い換えを最大 12 個生成する\n"
    "- 同義語・類語・上位/下位概念・別表記 (漢字↔かな↔カナ) を使い、語順や表現を変える\n"
    "- 外来語のカタカナ表記 (例: リクワイアド) は、元の英語表記 (例: Required) や代替訳 (例: "
    "必須) を含む別案を必ず 1 件以上生やす\n"
    "- 「○○とは」「○○について」など説明を求める質問は、説明対象の語そのもの (例: "
    "「IDリクワイアド」) を残した短いキーワード列も 1 件含める\n"
    "- 質問に答えてはならない。検索クエリのみを出力する\n"
    "- 出力は \"1. クエリ\\n2. クエリ\" 形式のみ。前置きや解説は書かない";

TEST(LlmQueryRewriter, Prompts) {
  auto llm = std::make_shared<ScriptedLlm>();
  LlmQueryRewriter plain(llm);
  const auto root = base::CancelFlag::make();
  const auto cancel = base::CancelFlag::child_of(root);
  const auto r = run(plain, "  解除 ", 12, cancel);
  EXPECT_EQ(r.question, "  解除 ");
  ASSERT_EQ(llm->requests.size(), 1u);
  const auto& req = llm->requests[0];
  EXPECT_EQ(req.system, kSystem12);
  // The blanks around the question survive, since trimming only decides whether it is empty.
  EXPECT_EQ(req.prompt,
            "質問:   解除 \n\n上記を最大 12 個の検索クエリに書き換えてください。\n出力例:\n1. "
            "...\n2. ...");
  EXPECT_TRUE(req.history.empty());
  EXPECT_EQ(req.max_tokens, 256u);
  EXPECT_FLOAT_EQ(req.temperature, 0.7f);
  // The request's flag is the rewriter's own, under the caller's and all of its parents.
  EXPECT_FALSE(req.cancel.cancelled());
  root.cancel();
  EXPECT_TRUE(req.cancel.cancelled());

  LlmQueryRewriter with_captions(llm, {"第1条 (目的)", "定義"});
  run(with_captions, "解除", 2);
  const auto& cap = llm->requests.back();
  EXPECT_EQ(cap.prompt.substr(0, cap.prompt.find("質問: ")),
            "資料中の主な見出し:\n- 第1条 (目的)\n- 定義\n\n");
  const std::string rule =
      "\n- 資料中の見出し (caption) と語彙が重なる言い換えを優先する。caption "
      "と全く語彙が重ならない言い換えは出さない";
  EXPECT_TRUE(cap.system.ends_with(rule));
  EXPECT_NE(cap.system.find("最大 2 個生成する"), std::string::npos);
}

TEST(LlmQueryRewriter, NoGenerationAndFailures) {
  auto llm = std::make_shared<ScriptedLlm>();
  llm->pieces = {"1. 契約"};
  LlmQueryRewriter rw(llm);
  for (const auto& [q, n] : std::vector<std::pair<std::string, size_t>>{
           {"契約", 0}, {"  \n ", 3}, {"", 3}, {"\u3000", 3}}) {
    const auto r = run(rw, q, n);
    EXPECT_EQ(r.question, q);
    EXPECT_TRUE(r.variants.empty());
  }
  EXPECT_TRUE(llm->requests.empty());

  // One item where three are wanted never makes the answer complete, so the error leaves no
  // variants.
  llm->fail = true;
  const auto r = run(rw, "契約", 3);
  EXPECT_EQ(r.question, "契約");
  EXPECT_TRUE(r.variants.empty());
}

TEST(LlmQueryRewriter, Parsing) {
  const std::string six = "1. 契約の解除\n2) 「解約」\n3：解除条件\n・違約金\n- 損害賠償\n以上です";
  const Strings five = {"契約の解除", "解約", "解除条件", "違約金", "損害賠償"};
  std::string crlf;
  for (char c : six) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    std::string answer;
    Strings want;
  };
  // A line loses one list mark only, so `- 1. 契約` keeps its number. Full-width digits and a number
  // without a separator are no marks. Nested quotes are peeled layer by layer, but blanks inside
  // them stay, as no trim follows.
  const Case cases[] = {
      {six, five},
      {crlf + "\r\n", five},
      {"12\n１．契約\n3 契約\n5） 契約\n参考: 契約\n1\n-\n1.\n- \"\"", {}},
      {"- 1. 契約", {"1. 契約"}},
      {"1. 契約\n1. 契約", {"契約", "契約"}},
      {"  * 『\"秘密情報\"』  \n10、 甲 \n2．乙\n3:丙", {"秘密情報", "甲", "乙", "丙"}},
      {"1. 「 契約 」", {" 契約 "}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rewrites(c.answer), c.want) << c.answer;

  auto llm = std::make_shared<ScriptedLlm>();
  llm->pieces = {"1. 契約の", "解除\n2) 「解約」\n3：解除", "条件\n・違約金\n- 損害賠償\n以上です"};
  LlmQueryRewriter rw(llm);
  EXPECT_EQ(run(rw, "契約の解除", 3).variants, (Strings{"契約の解除", "解約", "解除条件"}));
  EXPECT_EQ(run(rw, "契約の解除", 10).variants, five);
}

// The generation stops once `n` items stand on ended lines, and the variants are those of the
// whole answer.
TEST(LlmQueryRewriter, StopsOnceTheAnswerIsComplete) {
  struct Case {
    size_t n;
    Strings pieces;
    size_t delivered;  // pieces the callback got before the stop
  };
  // An item counts once its line feed arrives: in the first row the second item begins in piece 2
  // but ends in piece 3. In the fifth, the empty item and the bare 12 do not count, so it takes
  // piece 4.
  const Case cases[] = {
      {2, {"1. 契", "約\n2) 解", "除\n3. 余", "分\n"}, 3},
      {2, {"1. 甲\r", "\n2. 乙\r\n", "3. 丙\n"}, 2},
      {3, {"以上:\n", "- 甲\n", "・乙\n", "* 丙\n", "- 丁\n"}, 4},
      {2, {"1. 甲", "\n2. 乙", "\n3. 丙\n"}, 3},
      {2, {"1. 「」\n", "12\n", "2. 乙\n", "3. 丙\n", "4. 丁\n"}, 4},
      {2, {"1. 甲\n", "2. 乙"}, 2},         // the last item has no line feed: it runs to the end
      {3, {"1. 甲\n", "2. 乙\n", "x"}, 3},  // fewer items than asked
  };
  for (const auto& c : cases) {
    std::string whole;
    for (const auto& p : c.pieces) whole += p;
    // Taken from all pieces, even those after the stop, so equality shows that stopping early
    // loses no variant.
    Strings want = parse_rewrites(whole);
    if (want.size() > c.n) want.resize(c.n);
    auto llm = std::make_shared<ScriptedLlm>();
    llm->cancel_fails = true;
    llm->pieces = c.pieces;
    const auto r = run(LlmQueryRewriter(llm), "解除", c.n);
    EXPECT_EQ(r.variants, want) << whole;
    EXPECT_EQ(llm->delivered, c.delivered) << whole;
  }

  // The caller's flag still stops it, without variants.
  auto llm = std::make_shared<ScriptedLlm>();
  llm->cancel_fails = true;
  llm->pieces = {"1. 甲\n"};
  // The flag is cancelled before the start, and one item of two wanted cannot complete the answer.
  EXPECT_TRUE(run(LlmQueryRewriter(llm), "解除", 2, base::CancelFlag::make(true)).variants.empty());
}

}  // namespace
}  // namespace toolkit::query_rewriter_llm
