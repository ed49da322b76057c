/*
 * Drives parse end to end against the authored test configuration, from raw request text to linked
 * paragraphs. The run helper splits the text, wraps it as a one-document batch and parses it with
 * a fixed as-of date. The tests cover refusals, empty text, the effect of the own law code, and a
 * recorded statute whose links are also checked by direct assertions.
 */
#include "legal/kirto_multi/driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "legal/kirto_core/json_form.hpp"
#include "legal/kirto_multi/config_reader.hpp"
#include "legal/kirto_multi/setup.hpp"
#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_multi {
namespace {

using namespace kirto_core;
using Json = nlohmann::ordered_json;

// The relative fallback works only when the tests start in the directory that holds testdata.
std::string testdata(const std::string& name) {
  const char* root = std::getenv("TAVU_TESTDATA");
  return std::string(root ? root : "testdata") + "/kirto/" + name;
}

// A file that cannot be opened yields an empty string, so a wrong path shows up later as a JSON or
// comparison failure.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The configuration that testdata/kirto/make_config.py writes, set up once.
const Config& authored() {
  // Built on first use and shared by the tests. A failed set-up is recorded as a test failure and
  // leaves the configuration empty, so the later tests fail as well.
  static const Config config = [] {
    Config c;
    auto param = read_json<InitParam>(read_text(testdata("kiq_config.json")));
    EXPECT_TRUE(param);
    if (param) {
      EXPECT_TRUE(init(c, param->config, param->jititai_list));
    }
    return c;
  }();
  return config;
}

// The fixed date keeps results independent of the day the test runs. The split result is
// dereferenced unchecked because splitting fails only for absent text, and here text is always
// given.
base::expected<std::vector<Document>, ParseError> run(const Config& config, const std::string& text,
                                                      std::optional<std::string> style,
                                                      std::optional<std::string> hou_cd,
                                                      std::vector<uint64_t> indexes = {0}) {
  auto paragraphs = split_paragraphs(text);
  std::vector<Document> batch;
  batch.push_back(std::move(*paragraphs));
  return parse(config, std::move(batch), std::move(style), std::move(hou_cd), "5060401",
               std::move(indexes));
}

TEST(Driver, RefusalsAreValues) {
  EXPECT_EQ(run(authored(), "民法", std::nullopt, std::nullopt).error().message(),
            "jkgStyle is missing");
  // The batch holds one document, so 1 is the first index outside it.
  EXPECT_FALSE(run(authored(), "民法", "vertical", std::nullopt, {1}));
  Config foreign = authored();
  foreign.jtt_cd = "99";  // names no jurisdiction
  // With a law code the paragraph classifier is created first; without one the code goes straight
  // to the citation parser. The two calls take both routes with an unknown jurisdiction.
  EXPECT_FALSE(run(foreign, "第一条　民法", "vertical", "H417002000364"));
  EXPECT_FALSE(run(foreign, "民法", "vertical", std::nullopt));
}

// Two line breaks hold no non-empty line, so the document ends at 0 and gets no positions, yet its
// index still produces one entry in the result.
TEST(Driver, EmptyTextGivesOneEmptyDocument) {
  auto r = run(authored(), "\n\n", "vertical", std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].empty());
}

// An absent code and an empty one must behave alike: both skip the classifier, so the key stays
// blank.
TEST(Driver, StructureKeysOnlyWithAnOwnLawCode) {
  for (const std::optional<std::string>& code :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto r = run(authored(), "第一条　この法律は、民法の特例を定める。", "vertical", code);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(std::get<TextParagraph>((*r)[0][0]).poskey, "");
  }
  auto keyed =
      run(authored(), "第一条　この法律は、民法の特例を定める。", "vertical", "H417002000364");
  ASSERT_TRUE(keyed) << keyed.error().message();
  EXPECT_NE(std::get<TextParagraph>((*keyed)[0][0]).poskey, "");
}

// A nine-paragraph statute through the whole driver against its recorded result
// (testdata/kirto/golden_parse.json; TAVU_UPDATE_GOLDEN=1 rewrites it).
TEST(Driver, GoldenStatute) {
  const std::string request = read_text(testdata("golden_request.txt"));
  auto r = run(authored(), request, "vertical", "H417002000364");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  Json got = Json::array();
  for (const auto& p : (*r)[0]) got.push_back(to_json(p));
  const std::string path = testdata("golden_parse.json");
  // Rewriting happens before the comparison, which then reads the new file back and passes. In
  // that mode only the assertions further down can still catch a wrong result.
  if (std::getenv("TAVU_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got.dump(1) << "\n";
  }
  EXPECT_EQ(got, Json::parse(read_text(path)));

  // What the recording must show, read from the links themselves.
  std::vector<std::string> codes;
  // Codes and types are gathered over all paragraphs, so the checks below ask that a value occurs
  // somewhere, not where.
  std::vector<std::string> types;
  for (const auto& p : got) {
    for (const auto& l : p.at("Text").at("link_info_list")) {
      types.push_back(l.at("link_type"));
      if (!l.at("error_info").is_null()) codes.push_back(l.at("error_info").at("error_cd"));
    }
  }
  for (const char* code : {"9210", "9213", "9500", "9505"}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
  EXPECT_NE(std::find(types.begin(), types.end(), "HouNmRyaku"), types.end());
  // A lone 「 does not hide the citation after it.
  const auto& after_quote = got[6].at("Text").at("link_info_list");
  // Stops the test here, since the next line reads the first element.
  ASSERT_FALSE(after_quote.empty());
  EXPECT_EQ(after_quote[0].at("hou_name"), "民法");
  // The last paragraph stands in the supplementary provisions.
  EXPECT_EQ(
      tamsu::BexoPosKey::from_str(got[8].at("Text").at("poskey").get<std::string>()).part_kind,
      "s");
}

}  // namespace
}  // namespace kirto_multi
