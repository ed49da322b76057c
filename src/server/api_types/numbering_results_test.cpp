/*
 * Compares the numbering writers' JSON with exact text: recorded files, literals in the test, or
 * the writer's own output for a single paragraph or hit. The fixture test runs the whole way from
 * a request body through read_body and the matcher to the answer, while the others build records
 * by hand and pass them straight to a writer. The later tests build their expected text with
 * find_numberings_result itself, so they rely on the literal tests to pin down its format. One
 * test also sends a written numbering back through a request reader.
 */
#include "server/api_types/numbering_results.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "legal/numbering_matcher/lib.hpp"
#include "server/api_types/document_requests.hpp"

namespace api_types {
namespace {

namespace nm = numbering_matcher;

// The text and num form the inner number record, and b is the branch below it. A nullopt b leaves
// the "branch" key out of the JSON, while is_jou is written even when false.
nm::NumberingBranch branch(std::string text, int32_t num, std::optional<nm::NumberingElement> b,
                           bool is_jou) {
  return {{std::move(text), num}, std::move(b), is_jou};
}

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// that. Without TAVU_TESTDATA the path is relative to the working directory. Binary mode keeps
// line ends unchanged for the byte comparison.
std::string slurp(const std::string& name) {
  const char* dir = std::getenv("TAVU_TESTDATA");
  std::ifstream in(std::string(dir ? dir : "testdata") + "/numbering/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The /find-numberings answers of testdata/numbering's requests (Japanese and English references
// of every kind, list labels, escaped ids; with and without classifications) against the
// answers recorded beside them, byte for byte.
TEST(NumberingResults, FixtureRequestsAnswerAsRecorded) {
  for (const std::string name : {"classified", "plain"}) {
    auto request =
        read_body<nm::FindNumberingsRequest>("application/json", slurp(name + ".request.json"));
    ASSERT_TRUE(request) << name;
    const std::string golden = slurp(name + ".answer.json");
    // A missing recording reads as empty text; stopping here tells that apart from a wrong answer.
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(find_numberings_response(nm::find_numberings(*request)), golden) << name;
    // The answer written a run at a time must equal the one written from all results at once, so
    // both are held to the same recording.
    EXPECT_EQ(find_numberings_answer(*request), golden) << name;
  }
}

TEST(NumberingResults, AbsentMembersLeftOutAndOrderKept) {
  // Both optional members are nullopt and their keys disappear, but the empty hits list is still
  // written as [].
  nm::ParagraphNumberingResult plain{"p1", {}, std::nullopt, std::nullopt};
  // Here classified_hits is present but empty, which must give "classified_hits":[] and not a
  // missing key. The quote in the id shows that ids are escaped.
  nm::ParagraphNumberingResult full{
      "p\"2",
      {{nm::Numbering{branch("第3条", 3, nm::NumberingElement{"の2", 2}, true), std::nullopt,
                      std::nullopt},
        nm::AnchorTextInformation{
            nm::AnchorTextInformationElement{"第", nm::NumType::kKanji, nm::NumType::kHankakuNum},
            std::nullopt, std::nullopt},
        {5, 9}}},
      nm::ClassifiedHitList{},
      branch("1.", -1, std::nullopt, false)};
  const nm::ParagraphNumberingResult paragraphs[] = {plain, full};
  EXPECT_EQ(find_numberings_result(paragraphs),
            R"({"paragraphs":[{"id":"p1","hits":[]},{"id":"p\"2","hits":[{"numbering":{"jou":)"
            R"({"number":{"text":"第3条","num":3},"branch":{"text":"の2","num":2},"is_jou":true}},)"
            R"("info":{"jou":{"prefix":"第","num_type":"Kanji","branch_num_type":"HankakuNum"}},)"
            R"("range":{"start":5,"end":9}}],"classified_hits":[],)"
            R"("branch":{"number":{"text":"1.","num":-1},"is_jou":false}}]})");

  // Anchor "a" has no target and keeps its id alone. Anchor "b" has zeros for its index and
  // popover start, and these must be written: zero is a value, only nullopt is absent.
  const nm::ResolvedReference anchors[] = {
      {"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {"b", "p1", 0, 0, 2}};
  EXPECT_EQ(resolve_numbering_references_result(anchors),
            R"({"anchors":[{"id":"a"},{"id":"b","target_paragraph_id":"p1","target_index":0,)"
            R"("popover_start_index":0,"popover_end_index":2}]})");

  // An empty Numbering is written as {} because the member itself is not optional. The entry is
  // given four values here, none of them the reason that ends its JSON.
  const nm::RenumberPlanEntry plans[] = {{"a", "第4条", "p2", nm::Numbering{}}};
  EXPECT_EQ(plan_reference_renumbering_result(plans),
            R"({"plans":[{"id":"a","replacement_text":"第4条","target_paragraph_id":"p2",)"
            R"("target_numbering":{},"reason":"target_numbering_changed"}]})");
  // Anchors without a plan follow with the reason.
  const nm::RenumberSkip skipped[] = {{"b", "unchanged"}, {"c\"", "fingerprint_missing"}};
  // With no plans the "plans" key stays, as an empty list. The call above passed no skips and its
  // answer has no "skipped" key.
  EXPECT_EQ(plan_reference_renumbering_result({}, skipped),
            R"({"plans":[],"skipped":[{"id":"b","reason":"unchanged"},)"
            R"({"id":"c\"","reason":"fingerprint_missing"}]})");
}

TEST(NumberingResults, ClassificationWrittenAndRecordsReadBack) {
  // The first numbering member is absent and the last has a branch numbered -7, so reading the
  // record back has to keep both a gap and a negative number.
  nm::ReferenceHit hit{nm::Numbering{std::nullopt, branch("2", 2, std::nullopt, false),
                                     branch("三", 3, nm::NumberingElement{"1", -7}, false)},
                       nm::AnchorTextInformation{},
                       {0, 2}};
  nm::ParagraphNumberingResult p{"p",
                                 {hit},
                                 nm::ClassifiedHitList({{hit,
                                                         {nm::ReferenceKind::kScheduleScoped,
                                                          nm::ReferenceConfidence::kLow,
                                                          "no_external_reference_signal",
                                                          {1, 3}}}}),
                                 std::nullopt};
  const std::string json = find_numberings_result(std::span(&p, 1));
  // The route's whole answer is the same result inside the success envelope.
  EXPECT_EQ(find_numberings_response(std::span(&p, 1)),
            R"({"status":"success","result":)" + json + "}");
  // No paragraphs at all still gives a complete success answer with an empty list.
  EXPECT_EQ(find_numberings_response({}), R"({"status":"success","result":{"paragraphs":[]}})");
  EXPECT_NE(
      json.find(R"("classification":{"kind":"schedule_scoped","confidence":"low",)"
                R"("reason":"no_external_reference_signal","evidence_range":{"start":1,"end":3}})"),
      std::string::npos)
      << json;

  // A written numbering sent back as an anchor's numbering reads to the same value.
  const std::string info_json =
      R"({"jou":{"prefix":"前","num_type":"ZenkakuNum","branch_num_type":"Kanji"}})";
  const nm::RenumberPlanEntry plan{"a", "x", "p", hit.numbering};
  const std::string plans = plan_reference_renumbering_result(std::span(&plan, 1));
  // The 19 is the length of "target_numbering": with its quotes and colon, so `at` is the first
  // byte of the value. The value ends where ,"reason" begins, which relies on reason being written
  // directly after it.
  const size_t at = plans.find("\"target_numbering\":") + 19;
  const std::string numbering = plans.substr(at, plans.find(",\"reason\"") - at);
  auto back = read_body<PlanReferenceRenumberingRequest>(
      "application/json", R"({"paragraphs":[],"anchors":[{"id":"a","current_text":"x",)"
                          R"("previous_detected_text":"x","numbering":)" +
                              numbering + R"(,"info":)" + info_json + "}]}");
  ASSERT_TRUE(back);
  // Equality of the whole record covers the absent member, the texts and the negative branch
  // number together.
  EXPECT_EQ(back->anchors[0].numbering, hit.numbering);
  ASSERT_TRUE(back->anchors[0].info.jou);
  EXPECT_EQ(back->anchors[0].info.jou->num_type, nm::NumType::kZenkakuNum);
}

// The JSON of one hit, as a paragraph's only hit.
std::string hit_json(const nm::ReferenceHit& h) {
  // The two nullopts matter: without classified hits or a branch, nothing but closing brackets
  // follows the hit.
  const nm::ParagraphNumberingResult p{"p", {h}, std::nullopt, std::nullopt};
  const std::string all = find_numberings_result(std::span(&p, 1));
  const std::string_view head = R"({"paragraphs":[{"id":"p","hits":[)";
  // Cuts off the head and the four closing bytes ]}]} of the hits, the paragraph, the paragraph
  // list and the result.
  return all.substr(head.size(), all.size() - head.size() - 4);
}

// Expected text is put together from each classified entry's own hit, so an entry written with the
// text of a neighbouring plain hit fails, however alike the two are.
TEST(NumberingResults, ClassifiedHitsWrittenAsTheirOwnHit) {
  const nm::ReferenceHit a{
      nm::Numbering{branch("第1条", 1, std::nullopt, false), {}, {}},
      nm::AnchorTextInformation{nm::AnchorTextInformationElement{"第"}, {}, {}},
      {0, 3}};
  nm::ReferenceHit b = a;
  b.range = {4, 7};
  nm::ReferenceHit c = a;  // as a but for the digit style
  c.info.jou = nm::AnchorTextInformationElement{"第", nm::NumType::kZenkakuNum, {}};
  // As a but for one member each.
  std::vector<nm::ReferenceHit> unlike(8, a);
  unlike[0].numbering.jou->number.num = 2;
  // Only the digit is full width while num stays 1, so equal numbers do not make equal hits.
  unlike[1].numbering.jou->number.text = "第１条";
  unlike[2].numbering.jou->branch = nm::NumberingElement{"の2", 2};
  unlike[3].numbering.jou->is_jou = true;
  unlike[4].numbering.kou = branch("第1項", 1, std::nullopt, false);
  unlike[5].info.jou = nm::AnchorTextInformationElement{"前条", {}, {}};
  unlike[6].info.jou->branch_num_type = nm::NumType::kKanji;
  unlike[7].info.gou = nm::AnchorTextInformationElement{"第", {}, {}};
  const nm::ReferenceClassification k{
      nm::ReferenceKind::kAmbiguous, nm::ReferenceConfidence::kMedium, "r", {1, 2}};
  // Ends with three braces, closing the evidence range, the classification and the classified
  // entry that {"hit": opened.
  const std::string ks = R"(,"classification":{"kind":"ambiguous","confidence":"medium",)"
                         R"("reason":"r","evidence_range":{"start":1,"end":2}}})";
  // Classified hits that repeat the hits, leave one out, stand in another order or differ.
  struct Case {
    std::vector<nm::ReferenceHit> classified;
  };
  // In order: the same hits, the first left out, swapped, an extra one between them, a single
  // unlike one, a repeated one, and none.
  std::vector<Case> cases = {{{a, b}}, {{b}}, {{b, a}}, {{a, c, b}}, {{c}}, {{a, a, b}}, {{}}};
  // The changed hit takes the place of a and is followed by an unchanged b, so writing must get
  // back in step after a difference.
  for (const nm::ReferenceHit& u : unlike) cases.push_back({{u, b}});
  for (const auto& t : cases) {
    nm::ParagraphNumberingResult p{"p", {a, b}, nm::ClassifiedHitList{}, std::nullopt};
    std::string expected = R"({"paragraphs":[{"id":"p","hits":[)" + hit_json(a) + "," +
                           hit_json(b) + R"(],"classified_hits":[)";
    for (size_t i = 0; i < t.classified.size(); ++i) {
      p.classified_hits->push_back({t.classified[i], k});
      expected += (i ? "," : "") + std::string(R"({"hit":)") + hit_json(t.classified[i]) + ks;
    }
    EXPECT_EQ(find_numberings_result(std::span(&p, 1)), expected + "]}]}");
  }
}

// Answers far larger than one step of the writer's growth, of texts that escape to six times
// their size and of hits without any text, are their paragraphs' answers one after another.
TEST(NumberingResults, LongAnswersAreTheirParagraphsInOrder) {
  std::string id;
  // Gives 134 quotes and 266 control characters. Escaped, they take 2 and 6 bytes each, so 400
  // bytes grow to 268 + 1596 = 1864.
  for (int i = 0; i < 400; ++i) id += i % 3 ? '\x01' : '"';
  // UINT64_MAX as the range end is the longest number a 64-bit offset can give, 20 digits.
  const nm::ReferenceHit texts{
      nm::Numbering{branch(id, 1, nm::NumberingElement{id, 2}, true),
                    branch("\\", 2, std::nullopt, false), std::nullopt},
      nm::AnchorTextInformation{{}, {}, nm::AnchorTextInformationElement{id, {}, {}}},
      {0, UINT64_MAX}};
  const nm::ReferenceHit bare{};
  // The first kind grows through long escaped texts, 40 copies of one paragraph; the second
  // through sheer number, 2000 empty hits and 2000 classified ones in each of 3 paragraphs.
  const struct {
    nm::ParagraphNumberingResult paragraph;
    size_t copies;
  } kinds[] = {
      {{id,
        {texts, texts},
        nm::ClassifiedHitList({{texts, {{}, {}, id, {}}}}),
        branch(id, 3, std::nullopt, false)},
       40},
      {{"bare", std::vector<nm::ReferenceHit>(2000, bare),
        nm::ClassifiedHitList(std::vector<nm::ClassifiedReferenceHit>(2000, {bare, {}})),
        std::nullopt},
       3},
  };
  for (const auto& kind : kinds) {
    const std::string one = find_numberings_result(std::span(&kind.paragraph, 1));
    // Drops the 15 bytes of {"paragraphs":[ and the 2 of ]}, 17 in all, leaving the bare paragraph
    // object to be joined with commas.
    const std::string inner = one.substr(15, one.size() - 17);  // {"paragraphs":[ ... ]}
    const std::vector<nm::ParagraphNumberingResult> many(kind.copies, kind.paragraph);
    std::string expected = R"({"paragraphs":[)";
    for (size_t i = 0; i < many.size(); ++i) expected += (i ? "," : "") + inner;
    expected += "]}";
    EXPECT_EQ(find_numberings_result(many), expected);
    EXPECT_EQ(find_numberings_response(many), R"({"status":"success","result":)" + expected + "}");
  }
}

}  // namespace
}  // namespace api_types
