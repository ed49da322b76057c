/*
 * Checks the JSON of the citation answer, first by parsing the result text and then by comparing
 * whole answers byte for byte in the empty cases.
 */
#include "server/api_types/citation_results.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace api_types {
namespace {

using namespace kirto_core;

TEST(CitationResult, DocumentsOfParagraphsInTheParsersForm) {
  Link link;
  link.link_type = LinkType::HouNm;
  link.length = 2;
  link.hou_name = "民法";
  link.error_info = ErrorInfo{"9505", "最初に引用された題名のため、法令番号が必要です。[民法]"};
  TextParagraph cited{"h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0", "民法", {link}, 0};
  TextParagraph plain{"", "本文", {}, 0};
  const std::vector<CitationDocument> docs{{cited, plain}};

  std::string result;
  // The parameter is taken by value, so the const docs are copied and the emptying inside leaves
  // them alone.
  append_kirto_parse_result(result, docs);
  auto v = nlohmann::json::parse(result);
  ASSERT_EQ(v.size(), 1u);
  const auto& paragraphs = v[0].at("paragraphs");
  ASSERT_EQ(paragraphs.size(), 2u);
  const auto& text = paragraphs[0].at("Text");
  EXPECT_EQ(text.at("poskey"), "h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0");
  const auto& l = text.at("link_info_list")[0];
  EXPECT_EQ(l.at("link_type"), "HouNm");
  EXPECT_EQ(l.at("error_info").at("error_cd"), "9505");  // a string, not a number
  EXPECT_TRUE(l.at("keisyo_link_index").is_null());
  // Unset members such as keisyo_link_index are written as null and not left out, so the count
  // changes when a member is added or dropped.
  EXPECT_EQ(l.size(), 17u);
  EXPECT_EQ(paragraphs[1].at("Text").at("link_info_list"), nlohmann::json::array());

  // No documents give an empty array, while one document without paragraphs still gives its
  // object.
  const struct {
    std::vector<CitationDocument> documents;
    std::string answer;
  } empty[] = {{{}, R"({"status":"success","result":[]})"},
               {{{}}, R"({"status":"success","result":[{"paragraphs":[]}]})"}};
  for (const auto& c : empty) EXPECT_EQ(kirto_parse_answer(c.documents), c.answer);
}

}  // namespace
}  // namespace api_types
