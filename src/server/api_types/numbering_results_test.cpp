#include "server/api_types/numbering_results.hpp"

#include <gtest/gtest.h>

#include "server/api_types/document_requests.hpp"

namespace api_types {
namespace {

namespace nm = numbering_matcher;

nm::NumberingBranch branch(std::string text, int32_t num, std::optional<nm::NumberingElement> b,
                           bool is_jou) {
  return {{std::move(text), num}, std::move(b), is_jou};
}

TEST(NumberingResults, AbsentMembersLeftOutAndOrderKept) {
  nm::ParagraphNumberingResult plain{"p1", {}, std::nullopt, std::nullopt};
  nm::ParagraphNumberingResult full{
      "p\"2",
      {{nm::Numbering{branch("第3条", 3, nm::NumberingElement{"の2", 2}, true), std::nullopt,
                      std::nullopt},
        nm::AnchorTextInformation{
            nm::AnchorTextInformationElement{"第", nm::NumType::kKanji, nm::NumType::kHankakuNum},
            std::nullopt, std::nullopt},
        {5, 9}}},
      std::vector<nm::ClassifiedReferenceHit>{},
      branch("1.", -1, std::nullopt, false)};
  const nm::ParagraphNumberingResult paragraphs[] = {plain, full};
  EXPECT_EQ(find_numberings_result(paragraphs),
            R"({"paragraphs":[{"id":"p1","hits":[]},{"id":"p\"2","hits":[{"numbering":{"jou":)"
            R"({"number":{"text":"第3条","num":3},"branch":{"text":"の2","num":2},"is_jou":true}},)"
            R"("info":{"jou":{"prefix":"第","num_type":"Kanji","branch_num_type":"HankakuNum"}},)"
            R"("range":{"start":5,"end":9}}],"classified_hits":[],)"
            R"("branch":{"number":{"text":"1.","num":-1},"is_jou":false}}]})");

  const nm::ResolvedReference anchors[] = {
      {"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {"b", "p1", 0, 0, 2}};
  EXPECT_EQ(resolve_numbering_references_result(anchors),
            R"({"anchors":[{"id":"a"},{"id":"b","target_paragraph_id":"p1","target_index":0,)"
            R"("popover_start_index":0,"popover_end_index":2}]})");

  const nm::RenumberPlanEntry plans[] = {{"a", "第4条", "p2", nm::Numbering{}}};
  EXPECT_EQ(plan_reference_renumbering_result(plans),
            R"({"plans":[{"id":"a","replacement_text":"第4条","target_paragraph_id":"p2",)"
            R"("target_numbering":{},"reason":"target_numbering_changed"}]})");
}

TEST(NumberingResults, ClassificationWrittenAndRecordsReadBack) {
  nm::ReferenceHit hit{nm::Numbering{std::nullopt, branch("2", 2, std::nullopt, false),
                                     branch("三", 3, nm::NumberingElement{"1", -7}, false)},
                       nm::AnchorTextInformation{},
                       {0, 2}};
  nm::ParagraphNumberingResult p{
      "p",
      {hit},
      std::vector<nm::ClassifiedReferenceHit>{{hit,
                                               {nm::ReferenceKind::kScheduleScoped,
                                                nm::ReferenceConfidence::kLow,
                                                "no_external_reference_signal",
                                                {1, 3}}}},
      std::nullopt};
  const std::string json = find_numberings_result(std::span(&p, 1));
  // The route's whole answer is the same result inside the success envelope.
  EXPECT_EQ(find_numberings_response(std::span(&p, 1)),
            R"({"status":"success","result":)" + json + "}");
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
  const size_t at = plans.find("\"target_numbering\":") + 19;
  const std::string numbering = plans.substr(at, plans.find(",\"reason\"") - at);
  auto back = read_body<PlanReferenceRenumberingRequest>(
      "application/json", R"({"paragraphs":[],"anchors":[{"id":"a","current_text":"x",)"
                          R"("previous_detected_text":"x","numbering":)" +
                              numbering + R"(,"info":)" + info_json + "}]}");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->anchors[0].numbering, hit.numbering);
  ASSERT_TRUE(back->anchors[0].info.jou);
  EXPECT_EQ(back->anchors[0].info.jou->num_type, nm::NumType::kZenkakuNum);
}

}  // namespace
}  // namespace api_types
