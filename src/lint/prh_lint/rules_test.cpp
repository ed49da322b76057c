/*
 * Exercises the rules reader at both entry points: parsing from text in memory, and loading from
 * files written to a temporary directory. The text tests pin which shapes are accepted, which
 * defaults apply and which inputs are refused; the file test pins the exact error wording,
 * including the path and the position of the fault.
 */
#include "lint/prh_lint/rules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace prh_lint {
namespace {

// Covers object and array forms side by side. The unknown root member repeats its key x, which
// must not count as a duplicate because skipped values are not checked for that.
TEST(ReadRules, MembersAndDefaults) {
  auto rules = read_proofread_rules(R"({"rules": [
    {},
    {"expected": "Cookie", "pattern": "/cookie/", "patterns": ["a", "b"],
     "regexpMustEmpty": "$1", "options": {"wordBoundary": true}, "message": "m", "other": [1]},
    {"prh": "from prh", "pattern": null},
    ["exp", "pat"],
    [],
    {"options": [false]}
  ], "unknown": {"x": 1, "x": 2}})");
  // The assertions stop the test here, since the lines below index into the list.
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->rules.size(), 6u);
  const auto& empty = rules->rules[0];
  EXPECT_EQ(empty.expected, "");
  EXPECT_FALSE(empty.pattern);
  EXPECT_TRUE(empty.patterns.empty());
  EXPECT_FALSE(empty.regexp_must_empty);
  EXPECT_FALSE(empty.options.word_boundary);
  EXPECT_FALSE(empty.message);
  const auto& full = rules->rules[1];
  EXPECT_EQ(full.expected, "Cookie");
  EXPECT_EQ(full.pattern, "/cookie/");
  EXPECT_EQ(full.patterns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full.regexp_must_empty, "$1");
  EXPECT_TRUE(full.options.word_boundary);
  EXPECT_EQ(full.message, "m");
  // The prh key fills message, and an explicit null pattern reads the same as an absent one.
  EXPECT_EQ(rules->rules[2].message, "from prh");
  EXPECT_FALSE(rules->rules[2].pattern);
  EXPECT_EQ(rules->rules[3].expected, "exp");
  EXPECT_EQ(rules->rules[3].pattern, "pat");
  EXPECT_FALSE(rules->rules[5].options.word_boundary);

  auto array_root = read_proofread_rules(R"([[{"expected": "x"}]])");
  ASSERT_TRUE(array_root) << array_root.error();
  EXPECT_EQ(array_root->rules.at(0).expected, "x");
  // White space and a newline after the root value are not trailing text.
  EXPECT_TRUE(read_proofread_rules(R"({"rules": []}  )"
                                   "\n"));
}

// Each entry breaks one rule: null is refused for options, patterns and expected, though pattern
// accepts it; message and prh together count as a repeated field; and the long array has seven
// elements where six are allowed.
TEST(ReadRules, RefusesWhatIsNotARulesFile) {
  const char* const bad[] = {
      "",
      "\xEF\xBB\xBF{\"rules\": []}",
      R"({"rules": []} x)",
      R"({})",
      R"({"rules": [], "rules": []})",
      R"({"rules": [{"message": "a", "prh": "b"}]})",
      R"({"rules": [{"expected": "a", "expected": "b"}]})",
      R"({"rules": [{"options": {}}]})",
      R"({"rules": [{"options": null}]})",
      R"({"rules": [{"patterns": null}]})",
      R"({"rules": [{"expected": null}]})",
      R"({"rules": [{"expected": 1}]})",
      R"({"rules": [["e", "p", [], null, {"wordBoundary": true}, "m", "extra"]]})",
      R"({"rules": ["rule"]})",
      R"({"rules": [/* comment */]})",
      R"([])",
      R"("rules")",
  };
  for (const char* text : bad) EXPECT_FALSE(read_proofread_rules(text)) << text;
}

// The brackets balance, so the text is refused for its depth alone. They sit under an unknown key,
// which makes skipping the value the step under test.
TEST(ReadRules, DeepNestingIsRefusedWithoutRecursion) {
  const std::string deep =
      R"({"rules": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(read_proofread_rules(deep));
}

TEST(LoadRules, ReadsAFileAndNamesThePathOnFailure) {
  const auto dir = std::filesystem::temp_directory_path() / "prh_rules_test";
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, std::string_view text) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. Binary mode writes the bytes as given, with no newline translation.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const auto good = write("good.json", R"({"rules": [{"expected": "Cookie"}]})");
  auto rules = load_proofread_rules(good);
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->rules.size(), 1u);

  // The key rule is skipped as unknown, so the missing field shows only at the closing brace, the
  // twelfth character.
  const auto broken = write("broken.json", R"({"rule": []})");
  const std::string json_only =
      R"( (the rule file must be JSON, {"rules":[...]}; YAML is not read): )";
  EXPECT_EQ(load_proofread_rules(broken).error(), "Failed to parse rules from " + broken +
                                                      json_only +
                                                      "missing field `rules` at line 1 column 12");
  // The usual prh file is YAML: the message says that only JSON is read, and where it failed.
  const auto yaml = write("prh.yml", "version: 1\nrules:\n  - expected: Cookie\n");
  EXPECT_EQ(load_proofread_rules(yaml).error(),
            "Failed to parse rules from " + yaml + json_only + "expected value at line 1 column 1");

  // The byte E9 followed by a quote is not valid UTF-8. The error has the read prefix and no path.
  const auto latin1 = write("latin1.json", "{\"rules\": [{\"expected\": \"caf\xE9\"}]}");
  EXPECT_EQ(load_proofread_rules(latin1).error(),
            "Failed to read file: stream did not contain valid UTF-8");

  // A missing file and a directory both fail in reading. Only the start of the message is
  // compared, as the cause that follows may differ by system.
  for (const auto& path : {(dir / "missing.json").string(), dir.string()}) {
    auto missing = load_proofread_rules(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to read file: ", 0), 0u) << missing.error();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace prh_lint
