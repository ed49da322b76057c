/*
 * Checks the text rules and the two parsers by tables, and the classifier's memo, epoch and
 * failure handling against a scripted generator. The number of recorded requests shows whether a
 * question reached the model or was settled by the rules or the memo. classify drives a single
 * call to its end; where calls must overlap, two coroutines share one io_context and the delays of
 * the scripted replies fix which of them finishes first.
 */
#include "toolkit/rag/intent_classifier.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "toolkit/core/testing/scripted_llm.hpp"

namespace toolkit::rag {
namespace {

using core::QueryIntent;
using core::intent::Compare;
using core::intent::Lookup;
using core::intent::Smalltalk;
using core::intent::Summary;
using core::testing::ScriptedLlm;
using namespace std::chrono_literals;

// Gives each call an io_context of its own and runs it until no work is left before taking the
// result. The check inside holds every test that uses it to the promise that classify does not
// fail.
QueryIntent classify(LlmIntentClassifier& classifier, const std::string& question,
                     const base::CancelFlag& cancel = {}) {
  boost::asio::io_context io;
  auto f =
      boost::asio::co_spawn(io, classifier.classify(question, cancel), boost::asio::use_future);
  io.run();
  auto r = f.get();
  EXPECT_TRUE(r.has_value());
  return r.has_value() ? *r : QueryIntent{};
}

// The expected prompt as one text, independent of the line table in the source, so a changed word
// or line break there makes the Request test fail.
const std::string kSystem =
    "あなたはユーザの質問の意図を分類するアシスタントです。\n"
    "入力された日本語または英語のクエリに対し、以下のフォーマットで **3 行だけ** 出力します。\n"
    "\n"
    "INTENT: <summary | lookup | compare | smalltalk のいずれか 1 つ>\n"
    "TOPIC: <主題の名詞句 / 全体なら all / 該当なしなら n/a>\n"
    "SOURCES: <比較対象 source 名のカンマ区切り / 該当なしなら n/a>\n"
    "\n"
    "判定ルール:\n"
    "- summary: 文書全体や特定の章 / 編 / 主題を **要約 / 概要 / 全体像 / 主要点** で求めるクエリ\n"
    "- lookup: 条文番号 / 用語の定義 / 特定事実など、**ピンポイント** な検索クエリ\n"
    "- compare: 複数の文書 / 章 / 条項の **違い・対比** を求めるクエリ\n"
    "- smalltalk: 挨拶 / 相槌 / 雑談で RAG 不要のもの\n"
    "\n"
    "TOPIC の指定方針:\n"
    "- TOPIC は文書 **内部** の章節 / 主題 / 観点を指す名詞句のみ。\n"
    "- 文書全体が対象なら \"all\" (= 文書名 / 略称 / \"これ\" \"この本\" \"全体\" "
    "等で文書を指しているだけの場合を含む)。\n"
    "- lookup や smalltalk のように topic 概念が無い意図では \"n/a\"。\n"
    "判定の型 (汎用):\n"
    "- 「<文書> の <Y> を要約 / <Y> について教えて」のように **文書内の Y を切り出す** 形 → "
    "TOPIC = Y\n"
    "- 「<文書> を要約 / 全体を要約 / まとめて」のように **絞り込みが無い** 形 → TOPIC = all\n"
    "SOURCES の例: \"契約書AとBの違いは\" → 契約書A, 契約書B、 それ以外 → n/a\n"
    "\n"
    "前置きや説明を一切含めず、上記 3 行だけを出力すること。";

TEST(ClassifyByRules, Table) {
  // The rows sit close to the limits of the rules: ありがとう!! is 7 characters once its full-width
  // spaces are trimmed and is small talk, while abc1 is short but has a digit. Kanji numerals, 章
  // in place of 条 and a space after 第 all leave the decision to the model.
  const std::pair<std::string, std::optional<QueryIntent>> rows[] = {
      {"", Smalltalk{}},
      {" \u3000\n", Smalltalk{}},
      {"こんにちは", Smalltalk{}},
      {"hello", Smalltalk{}},
      {"OK", Smalltalk{}},
      {"\u3000ありがとう!!\u3000", Smalltalk{}},
      {"ありがとうございます", std::nullopt},
      {"契約", std::nullopt},
      {"abc1", std::nullopt},
      {"第12条の趣旨は", Lookup{}},
      {"第１２条", Lookup{}},
      {"第1２条", Lookup{}},
      {"第第12条", Lookup{}},
      {"第十二条", std::nullopt},
      {"第12章の趣旨", std::nullopt},
      {"第 12条の趣旨", std::nullopt},
      {"What does Article 5 say", Lookup{}},
      {"ARTICLE 7 について", Lookup{}},
      {"article five", std::nullopt},
      {"article x, article 5", std::nullopt},
  };
  for (const auto& [question, want] : rows)
    EXPECT_EQ(classify_by_rules(question), want) << question;
}

TEST(ParseIntentAnswer, Table) {
  // Quotes are removed round a topic but not round the intent, so a quoted "summary" gives Lookup.
  // Of two INTENT lines the later one counts, and a full-width colon does not separate a label
  // from its value.
  const std::pair<std::string, QueryIntent> rows[] = {
      {"INTENT: Summary\nTOPIC: all\nSOURCES: n/a", Summary{}},
      {"INTENT: summary\nTOPIC: 第3章 の 解除", Summary{"第3章 の 解除"}},
      {"INTENT: summary\r\nTOPIC: 'n/a'\r\n", Summary{}},
      {"INTENT: summary", Summary{}},
      {"  INTENT:   summary  \n  TOPIC:  \"`契約の解除`\"  ", Summary{"契約の解除"}},
      {"INTENT: summary\nTOPIC: a:b", Summary{"a:b"}},
      {"intent : COMPARE\nsources: 契約書A, 契約書B,,", Compare{{"契約書A", "契約書B"}}},
      {"INTENT: compare", Compare{}},
      {"INTENT: compare\nSOURCES: A、B，C", Compare{{"A、B，C"}}},
      {"INTENT: compare\nSOURCES: \"n/a\"", Compare{}},
      {"INTENT: smalltalk", Smalltalk{}},
      {"INTENT: lookup\nINTENT: smalltalk", Smalltalk{}},
      {"INTENT: smalltalk\nINTENT: lookup", Lookup{}},
      {"TOPIC: 解除", Lookup{}},
      {"INTENT：summary", Lookup{}},
      {"INTENT: summary.", Lookup{}},
      {"INTENT: \"summary\"", Lookup{}},
      {"INTENT: other", Lookup{}},
      {"", Lookup{}},
  };
  for (const auto& [answer, want] : rows) {
    EXPECT_EQ(parse_intent_answer(answer), want) << answer << " → " << core::debug_form(want);
  }
}

TEST(NormalizeIntentField, Table) {
  // Marks are peeled from each end up to the first other character, so "a" b" loses its outer
  // marks and keeps the one after a.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {"  '\"契約\"'  ", "契約"},  {" x y ", "x y"},       {"\"a\" b\"", "a\" b"},
      {"``", std::nullopt},        {"NA", std::nullopt},   {"N/A", std::nullopt},
      {"All\u3000", std::nullopt}, {"none", std::nullopt}, {"なし", std::nullopt},
      {"", std::nullopt},          {"Ａｌｌ", "Ａｌｌ"},   {"all of it", "all of it"},
  };
  for (const auto& [value, want] : rows) EXPECT_EQ(normalize_intent_field(value), want) << value;
}

TEST(LlmIntentClassifier, RulesDecideWithoutTheModel) {
  auto llm = std::make_shared<ScriptedLlm>();
  // This answer differs from every result expected below, so a question that reached the model
  // would show in its result as well as in the request list.
  llm->pieces = {"INTENT: summary"};
  LlmIntentClassifier classifier(llm);
  EXPECT_EQ(classify(classifier, ""), QueryIntent{Smalltalk{}});
  EXPECT_EQ(classify(classifier, "こんにちは"), QueryIntent{Smalltalk{}});
  EXPECT_EQ(classify(classifier, "第12条の趣旨は"), QueryIntent{Lookup{}});
  EXPECT_EQ(classify(classifier, "What does Article 5 say"), QueryIntent{Lookup{}});
  EXPECT_TRUE(llm->requests.empty());
}

TEST(LlmIntentClassifier, Request) {
  auto llm = std::make_shared<ScriptedLlm>();
  // The cuts fall inside the word summary and inside the topic, so the answer parses correctly
  // only if the pieces are joined before the lines are split.
  llm->pieces = {"INTENT: sum", "mary\nTOPIC: 第3", "章\n"};
  LlmIntentClassifier classifier(llm);
  auto cancel = base::CancelFlag::make();
  // 第十二条 is written with kanji numerals, which the numbered-article rule does not accept, so the
  // question goes to the model.
  EXPECT_EQ(classify(classifier, " 第十二条 を要約 ", cancel), QueryIntent{Summary{"第3章"}});
  ASSERT_EQ(llm->requests.size(), 1u);
  const auto& r = llm->requests[0];
  EXPECT_EQ(r.system, kSystem);
  EXPECT_TRUE(r.history.empty());
  // One space belongs to the prefix and the other to the question, which is passed on untrimmed.
  EXPECT_EQ(r.prompt, "質問:  第十二条 を要約 ");
  EXPECT_EQ(r.max_tokens, 80u);
  EXPECT_EQ(r.temperature, 0.0f);
  EXPECT_EQ(r.cancel, cancel);
}

TEST(LlmIntentClassifier, MemoEvictsInInsertionOrder) {
  auto llm = std::make_shared<ScriptedLlm>();
  llm->pieces = {"INTENT: summary"};
  LlmIntentClassifier classifier(llm);
  // The two kanji keep these short questions from being taken for small talk, so each new one
  // costs a request.
  const auto q = [](int i) { return "質問" + std::to_string(i); };
  for (int i = 1; i <= 256; ++i) classify(classifier, q(i));
  EXPECT_EQ(llm->requests.size(), 256u);
  EXPECT_EQ(classify(classifier, q(1)), QueryIntent{Summary{}});  // a hit does not refresh it
  EXPECT_EQ(llm->requests.size(), 256u);
  // Question 257 evicts question 1, the oldest by insertion in spite of the hit just before.
  // Question 2 is still held, so the two calls add a single request.
  classify(classifier, q(257));
  classify(classifier, q(2));
  EXPECT_EQ(llm->requests.size(), 257u);
  // With another answer scripted, Compare proves that question 1 was asked afresh and not served
  // from the memo.
  llm->pieces = {"INTENT: compare"};
  EXPECT_EQ(classify(classifier, q(1)), QueryIntent{Compare{}});
  EXPECT_EQ(llm->requests.size(), 258u);
}

TEST(LlmIntentClassifier, ConcurrentCallsKeepTheFirstToFinish) {
  auto llm = std::make_shared<ScriptedLlm>();
  // The second call ends after about 5 ms and the first after 60 ms, so both have missed the memo
  // before either stores its answer.
  llm->replies = {{{"INTENT: summary"}, false, 60ms}, {{"INTENT: compare"}, false, 5ms}};
  LlmIntentClassifier classifier(llm);
  const std::string question = "比較して";
  boost::asio::io_context io;
  auto slow = boost::asio::co_spawn(io, classifier.classify(question), boost::asio::use_future);
  auto fast = boost::asio::co_spawn(io, classifier.classify(question), boost::asio::use_future);
  io.run();
  // Each caller receives the answer to its own request, although only the one that finished first
  // is kept.
  EXPECT_EQ(*slow.get(), QueryIntent{Summary{}});
  EXPECT_EQ(*fast.get(), QueryIntent{Compare{}});
  EXPECT_EQ(llm->requests.size(), 2u);
  llm->pieces = {"INTENT: smalltalk"};
  EXPECT_EQ(classify(classifier, question), QueryIntent{Compare{}});
  EXPECT_EQ(llm->requests.size(), 2u);
  // One entry: 255 more questions fill the memo, and the next one evicts it.
  for (int i = 1; i <= 255; ++i) classify(classifier, "質問" + std::to_string(i));
  // The memo is now full with this question as its oldest entry. The hit does not move it, so
  // 質問256 pushes it out and the last call asks the model again.
  EXPECT_EQ(classify(classifier, question), QueryIntent{Compare{}});
  classify(classifier, "質問256");
  EXPECT_EQ(classify(classifier, question), QueryIntent{Smalltalk{}});
}

// The memo answers for the model that filled it: another model is asked again, and an answer
// of the old model that comes back after the new one answered is not kept.
TEST(LlmIntentClassifier, TheMemoHoldsTheAnswersOfOneModel) {
  auto llm = std::make_shared<ScriptedLlm>();
  llm->pieces = {"INTENT: summary"};
  LlmIntentClassifier classifier(llm);
  const std::string question = "全体をまとめて";
  EXPECT_EQ(classify(classifier, question), QueryIntent{Summary{}});
  EXPECT_EQ(classify(classifier, question), QueryIntent{Summary{}});
  EXPECT_EQ(llm->requests.size(), 1u);

  // A higher epoch means another model, so the Summary remembered under epoch 0 must not be served
  // and the question goes out a second time.
  llm->epoch = 1;
  llm->pieces = {"INTENT: compare"};
  EXPECT_EQ(classify(classifier, question), QueryIntent{Compare{}});
  // The rules settle this one, so the count stays at 2.
  EXPECT_EQ(classify(classifier, "第12条の趣旨は"), QueryIntent{Lookup{}});
  EXPECT_EQ(llm->requests.size(), 2u);
  EXPECT_EQ(classify(classifier, question), QueryIntent{Compare{}});
  EXPECT_EQ(llm->requests.size(), 2u);

  // A slow answer of model 1; model 2 takes over and answers another question before it ends.
  llm->replies = {{{"INTENT: smalltalk"}, false, 60ms}, {{"INTENT: lookup"}, false, 0ms}};
  const std::string chat = "雑談しよう", another = "別の質問です";
  boost::asio::io_context io;
  // Reads epoch 1 at its start and waits 60 ms for its answer.
  auto slow = boost::asio::co_spawn(io, classifier.classify(chat), boost::asio::use_future);
  auto later = [&]() -> boost::asio::awaitable<QueryIntent> {
    boost::asio::steady_timer timer(io, 10ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Raised after 10 ms, while the slow call is still waiting. Storing the answer to the other
    // question moves the memo to epoch 2, so the slow result arrives with an older epoch and is
    // refused.
    llm->epoch = 2;
    co_return *co_await classifier.classify(another);
  };
  // The lambda itself is handed over, not the awaitable it returns, so co_spawn keeps the closure
  // alive while the coroutine uses its captured references.
  auto other = boost::asio::co_spawn(io, std::move(later), boost::asio::use_future);
  io.run();
  EXPECT_EQ(*slow.get(), QueryIntent{Smalltalk{}});
  EXPECT_EQ(other.get(), QueryIntent{Lookup{}});
  llm->pieces = {"INTENT: summary"};
  EXPECT_EQ(classify(classifier, chat), QueryIntent{Summary{}});
  EXPECT_EQ(classify(classifier, question), QueryIntent{Summary{}});
  EXPECT_EQ(classify(classifier, another), QueryIntent{Lookup{}});
  // Two requests from before and two overlapping ones make 4. The chat question, whose late answer
  // was dropped, and the first question, whose entry went with model 1, add one each; the
  // remaining call is a hit.
  EXPECT_EQ(llm->requests.size(), 6u);
}

TEST(LlmIntentClassifier, FailedOrCancelledGenerationIsNotRemembered) {
  auto llm = std::make_shared<ScriptedLlm>();
  // The failing reply carries a usable summary line, so the Lookup below shows that text from a
  // failed generation is not parsed.
  llm->replies = {{{"INTENT: summary"}, true, 0ms}};
  llm->pieces = {"INTENT: summary"};
  LlmIntentClassifier classifier(llm);
  EXPECT_EQ(classify(classifier, "要約して"), QueryIntent{Lookup{}});
  EXPECT_EQ(classify(classifier, "要約して"), QueryIntent{Summary{}});
  EXPECT_EQ(classify(classifier, "要約して"), QueryIntent{Summary{}});
  // One request for the failure and one for the repeat, whose answer the third call finds in the
  // memo.
  EXPECT_EQ(llm->requests.size(), 2u);

  auto cancelled = base::CancelFlag::make(true);
  // The cancelled call still sends the third request, but its complete answer is discarded; the
  // same question then needs a fourth.
  EXPECT_EQ(classify(classifier, "概要を教えて", cancelled), QueryIntent{Lookup{}});
  EXPECT_EQ(classify(classifier, "概要を教えて"), QueryIntent{Summary{}});
  EXPECT_EQ(llm->requests.size(), 4u);
}

}  // namespace
}  // namespace toolkit::rag
