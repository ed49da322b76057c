/*
 * Checks the compiled patterns against a JSON fixture that holds a corpus, and for each pattern
 * its text, group names and expected spans. The test walks the pattern table, resolves the
 * fixture's groups to numbers, runs find_all on each corpus text and compares whole rows of
 * offsets.
 */
#include "legal/numbering_matcher/en/regex.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace numbering_matcher::en::regex {
namespace {

// The keys must equal the names used in the fixture, so a new pattern needs an entry in both.
// Storing addresses is sound because the accessors return function-local statics.
const std::map<std::string, const Pattern*>& all_patterns() {
  static const std::map<std::string, const Pattern*> patterns = {
      {"EN_HEADING", &EN_HEADING()},
      {"EN_LIST_NUMBER", &EN_LIST_NUMBER()},
      {"EN_LETTER_LABEL", &EN_LETTER_LABEL()},
      {"EN_KIND_NUMBER", &EN_KIND_NUMBER()},
      {"EN_KIND_ROMAN", &EN_KIND_ROMAN()},
      {"EN_MORE_NUMBERS", &EN_MORE_NUMBERS()},
      {"EN_MORE_ROMANS", &EN_MORE_ROMANS()},
      {"EN_CLAUSE_OF_SECTION", &EN_CLAUSE_OF_SECTION()},
      {"EN_EXHIBIT", &EN_EXHIBIT()},
      {"EN_SECTION_SIGN", &EN_SECTION_SIGN()},
      {"EN_THIS", &EN_THIS()},
      {"EN_PRECEDING", &EN_PRECEDING()},
      {"EN_FOLLOWING", &EN_FOLLOWING()},
      {"EN_THE_SAME", &EN_THE_SAME()},
      {"ATTACHMENT_TAIL", &ATTACHMENT_TAIL()},
      {"ATTACHMENT_OF", &ATTACHMENT_OF()},
      {"OF_THE_LAW", &OF_THE_LAW()},
      {"OF_THE_ACRONYM", &OF_THE_ACRONYM()},
      {"SELF_REFERENCE", &SELF_REFERENCE()},
      {"OF_THE_AGREEMENT", &OF_THE_AGREEMENT()},
      {"OF_THE_DOCUMENT", &OF_THE_DOCUMENT()},
  };
  return patterns;
}

// The spans Python's re finds over a corpus (testdata/make_pattern_spans.py writes them): the
// pattern texts must be the same, and PCRE2 must find the same matches and groups.
TEST(EnRegexTest, SpansAgreeWithPythonRe) {
  std::ifstream in(EN_PATTERN_SPANS);
  ASSERT_TRUE(in) << EN_PATTERN_SPANS;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto fixture = nlohmann::json::parse(buffer.str());
  const auto& corpus = fixture.at("corpus");
  // Together with the lookup by name below, which throws for an absent key, equal sizes prove that
  // both sides hold the same set of names.
  ASSERT_EQ(fixture.at("patterns").size(), all_patterns().size());
  for (const auto& [name, pattern] : all_patterns()) {
    SCOPED_TRACE(name);
    const auto& expected = fixture.at("patterns").at(name);
    EXPECT_EQ(pattern->re.pattern(), expected.at("text").get<std::string>());
    std::vector<int> groups;
    for (const auto& g : expected.at("groups")) {
      groups.push_back(pattern->re.group_index(g.get<std::string>()));
      // Group 0 is the whole match and a missing name gives a negative index, so a named group
      // must be above 0. This is an assertion because the numbers are later cast to size_t.
      ASSERT_GT(groups.back(), 0) << g;
    }
    for (size_t i = 0; i < corpus.size(); ++i) {
      const std::string text = corpus[i].get<std::string>();
      // A corpus text without an entry under "matches" leaves this empty, so an unexpected hit
      // fails too.
      std::vector<std::vector<long>> want;
      if (const auto it = expected.at("matches").find(std::to_string(i));
          it != expected.at("matches").end()) {
        want = it->get<std::vector<std::vector<long>>>();
      }
      std::vector<std::vector<long>> got;
      for (const base::RegexMatch& m : pattern->re.find_all(text)) {
        // A row is the match's start and end, then a pair for each group in fixture order, with
        // -1, -1 for an unset one. For EN_KIND_NUMBER on "Section 3(a)" with kind, num, sub1 and
        // sub2 it is 0, 12, 0, 7, 8, 9, 9, 12, -1, -1.
        std::vector<long> row{static_cast<long>(m.begin()), static_cast<long>(m.end())};
        for (const int g : groups) {
          const auto [s, e] = m.span(static_cast<size_t>(g));
          const bool set = m.has_group(static_cast<size_t>(g));
          row.push_back(set ? static_cast<long>(s) : -1);
          row.push_back(set ? static_cast<long>(e) : -1);
        }
        got.push_back(std::move(row));
      }
      EXPECT_EQ(got, want) << text;
    }
  }
}

}  // namespace
}  // namespace numbering_matcher::en::regex
