/*
 * Pins the exact JSON text of the response writers by comparing whole strings, so a change in
 * member order, escaping or the choice between null and an absent member fails a test. The
 * envelope cases expect a fixed order that starts with status, while the lint result cases expect
 * keys in alphabetical order. Inputs are built as nested aggregates whose order differs from that
 * of the output, so values have to be matched by meaning and not by position.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/api_types/envelopes.hpp"
#include "server/api_types/lint_results.hpp"

namespace api_types {
namespace {

namespace core = zarvi_lint_core;

TEST(Envelopes, MembersInOrderAbsentOnesLeftOut) {
  // A default-constructed json value is null. Passing its address must write "result":null,
  // whereas a null pointer must leave the member out.
  nlohmann::json null_result;
  // The keys go in as b, a and are expected as a, b, because nlohmann::json keeps object members
  // sorted by key.
  nlohmann::json tree = {{"b", 1}, {"a", "x"}};
  // Every case is evaluated while the array is built; the loop below only compares, and EXPECT_EQ
  // lets the remaining cases run after a mismatch. An empty chunk list is still written as [],
  // even beside an error, while an absent message disappears.
  struct Case {
    std::string got, want;
  } cases[] = {
      {lint_response(Status::kCancelled, nullptr, std::nullopt), R"({"status":"cancelled"})"},
      {lint_response(Status::kSuccess, &null_result, std::nullopt),
       R"({"status":"success","result":null})"},
      {lint_response(Status::kSuccess, &tree, std::nullopt),
       R"({"status":"success","result":{"a":"x","b":1}})"},
      {lint_response(Status::kError, nullptr, "bad \"x\"\n"),
       R"({"status":"error","message":"bad \"x\"\n"})"},
      {result_response(Status::kSuccess, R"({"paragraphs":[]})", std::nullopt),
       R"({"status":"success","result":{"paragraphs":[]}})"},
      {result_response(Status::kError, std::nullopt, "task panicked: boom"),
       R"({"status":"error","message":"task panicked: boom"})"},
      {prh_initialize_response(Status::kSuccess, std::nullopt), R"({"status":"success"})"},
      {notation_unify_rules_response(Status::kSuccess, "67e55044-10b1-426f-9247-bb680e5fe0c8",
                                     std::vector<std::string>{"r1", "r2"}, std::nullopt),
       R"({"status":"success","serverSessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
       R"("registeredRuleIds":["r1","r2"]})"},
      {notation_unify_rules_response(Status::kError, std::nullopt, std::nullopt, "m"),
       R"({"status":"error","message":"m"})"},
      {chunk_response(Status::kSuccess, {}, std::nullopt), R"({"status":"success","chunks":[]})"},
      {chunk_response(Status::kError, {}, "no"),
       R"({"status":"error","chunks":[],"message":"no"})"},
      {lint_response(Status::kStaleRules, nullptr, std::nullopt), R"({"status":"stale_rules"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  std::vector<WordChunk> chunks = {{std::nullopt, "a\tb"}, {7, "\x01\xF0\x9F\x98\x80"}};
  // An ordinary literal is used because a raw string would not turn \xF0 and its neighbours into
  // bytes.
  EXPECT_EQ(chunk_response(Status::kSuccess, chunks, std::nullopt),
            "{\"status\":\"success\",\"chunks\":[{\"paraId\":null,\"rawText\":\"a\\tb\"},"
            "{\"paraId\":7,\"rawText\":\"\\u0001\xF0\x9F\x98\x80\"}]}");
}

TEST(Envelopes, SearchLeavesOutEmptyLists) {
  // The untouched default already stands for success, and both empty lists vanish, unlike the
  // chunk list above, which stays as [].
  SearchResponse empty;
  EXPECT_EQ(search_response(empty), R"({"status":"success"})");
  SearchResponse full;
  full.results.push_back({"C:\\a.txt", MatchResult{{"l1", "l2", "l3"}}, 1700000000});
  // Absent optionals inside a result become null, so every result keeps its three members; only
  // the top-level lists and the message are left out.
  full.results.push_back({"b.docx", std::nullopt, std::nullopt});
  full.errors.push_back({"c.pptx", "broken"});
  EXPECT_EQ(search_response(full),
            R"({"status":"success","results":[{"filePath":"C:\\a.txt","firstMatch":{"lines":)"
            R"(["l1","l2","l3"]},"modifiedAt":1700000000},{"filePath":"b.docx","firstMatch":null,)"
            R"("modifiedAt":null}],"errors":[{"path":"c.pptx","message":"broken"}]})");
  // The initializers are status, results, errors and message, in that order.
  SearchResponse failed{Status::kError, {}, {}, "Unsupported extension: pdf"};
  EXPECT_EQ(search_response(failed),
            R"({"status":"error","message":"Unsupported extension: pdf"})");
}

TEST(LintResults, CheckOutputWritesAllMembersInKeyOrder) {
  zarvi_lint::CheckOutput out;
  // Spans are given as block, start, end but expected as block, end, start. The end of 3 fits the
  // three characters of the original text, which takes nine bytes in UTF-8.
  out.law_name = core::LawNameOutput{{{"民法典", "民法", "m", {1, 0, 3}}}};
  EXPECT_EQ(check_output_json(out),
            R"({"active_voice":null,"document":null,"law_name":{"suggestions":[{"message":"m",)"
            R"("original":"民法典","span":{"block":1,"end":3,"start":0},"suggestion":"民法"}]},)"
            R"("ng_word":null,"notation_unify":null,"oversight":null,"passive_voice":null,)"
            R"("reference_resolver":null,"unamiously":null,"youjiyougo":null})");

  zarvi_lint::CheckOutput lists;
  lists.ng_word =
      core::NgWordOutput{core::LintList({{"ng", "msg", "w", {0, 2, 4}, core::Level::Error}})};
  lists.unamiously = core::InconsistencyOutput{{{"k", {{"t", {{0, 1, 2}}, 1}}}}};
  // A checker output that is set but holds nothing gives an empty list, in contrast to the null of
  // one that was never set.
  lists.oversight = core::InconsistencyOutput{};
  lists.notation_unify = core::NotationUnifyOutput{{{std::nullopt, {0, 0, 1}, "a", "b", ""}}};
  // Two blocks: the first has a line with one token and a line with none, the second has no lines.
  // Each empty level must still appear as an empty array.
  lists.document = core::Document{{{{{{{"猫", {"名詞", "一般"}}}}, {}}}, {}}};
  const std::string ng_word =
      R"({"lints":[{"level":"Error","message":"msg","name":"ng","span":{"block":0,"end":4,)"
      R"("start":2},"word":"w"}]})";
  const std::string unamiously =
      R"({"inconsisitencies":[{"items":[{"count":1,"spans":[{"block":0,"end":2,"start":1}],)"
      R"("text":"t"}],"key":"k"}]})";
  const std::string oversight = R"({"inconsisitencies":[]})";
  const std::string notation_unify =
      R"({"matches":[{"from":"a","id":null,"message":"","span":{"block":0,"end":1,)"
      R"("start":0},"to":"b"}]})";
  const std::string document =
      R"({"blocks":[{"lines":[{"tokens":[{"features":["名詞","一般"],"surface":"猫"}]},)"
      R"({"tokens":[]}]},{"lines":[]}]})";
  // The fragments above are joined in alphabetical key order, not in the order in which the
  // members were assigned.
  EXPECT_EQ(check_output_json(lists),
            R"({"active_voice":null,"document":)" + document + R"(,"law_name":null,"ng_word":)" +
                ng_word + R"(,"notation_unify":)" + notation_unify + R"(,"oversight":)" +
                oversight + R"(,"passive_voice":null,"reference_resolver":null,"unamiously":)" +
                unamiously + R"(,"youjiyougo":null})");
}

TEST(LintResults, ResolverAndProofreadingFindings) {
  core::ReferenceResolverOutput r;
  // The referrer is given first and the referee second, then the referrer's occurrences and the
  // referee's. The output sorts the keys, so the referee comes first there. The spans count
  // characters: the referee's five fill 0 to 5, and the referrer begins at 5.
  r.definitions.push_back({{"甲", {0, 5, 6}}, {"株式会社A", {0, 0, 5}}, {{0, 9, 10}}, {}});
  r.undefined_referrers.push_back({"乙", {1, 0, 1}});
  EXPECT_EQ(
      reference_resolver_json(r),
      R"({"definitions":[{"referee":{"span":{"block":0,"end":5,"start":0},"text":"株式会社A"},)"
      R"("referee_occurrence":[],"referrer":{"span":{"block":0,"end":6,"start":5},)"
      R"("text":"甲"},"referrer_occurrence":[{"block":0,"end":10,"start":9}]}],)"
      R"("undefined_referrers":[{"span":{"block":1,"end":1,"start":0},"text":"乙"}]})");
  EXPECT_EQ(reference_resolver_json({}), R"({"definitions":[],"undefined_referrers":[]})");

  // The rule's "x" must not show up in the output, where the name is "PrhLint". The missing
  // message becomes null, while the empty word stays an empty string.
  std::vector<PrhFinding> findings = {
      {std::make_shared<const prh_lint::RuleTexts>(prh_lint::RuleTexts{"x", std::nullopt}),
       "",
       {0, 1, 2},
       core::Level::Info}};
  EXPECT_EQ(
      prh_result(findings),
      R"({"lints":[{"level":"Info","message":null,"name":"PrhLint","span":{"block":0,"end":2,)"
      R"("start":1},"word":""}]})");
  EXPECT_EQ(prh_result({}), R"({"lints":[]})");
  // 0xFF is never valid in UTF-8, and nlohmann's dump throws on it by default. Here it has to come
  // out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(dump_json(nlohmann::json("a\xFF")), "\"a\xEF\xBF\xBD\"");

  // With an id present the match carries "r1", where the earlier case without one expected null.
  std::vector<core::NotationUnifyMatch> matches = {{"r1", {2, 0, 1}, "a", "b", "m"}};
  EXPECT_EQ(notation_unify_result(matches, "67e55044-10b1-426f-9247-bb680e5fe0c8"),
            R"({"notation_unify":{"matches":[{"from":"a","id":"r1","message":"m","span":)"
            R"({"block":2,"end":1,"start":0},"to":"b"}],)"
            R"("serverSessionId":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})");
}

}  // namespace
}  // namespace api_types
