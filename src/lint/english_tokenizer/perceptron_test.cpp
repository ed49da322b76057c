#include "lint/english_tokenizer/perceptron.hpp"

#include <gtest/gtest.h>

namespace english_tokenizer {
namespace {

const char* const kClasses = "NN\r\nVB\r\nNNP\r\nDT";

PerceptronTagger fixture(const char* weights, const char* tags = R"({"Nasdaq": "NNP"})") {
  auto t = PerceptronTagger::load(weights, kClasses, tags);
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

std::vector<std::string> tags_of(const PerceptronTagger& t, std::vector<std::string_view> words) {
  std::vector<std::string> out;
  for (const auto& w : t.tag(words)) {
    out.push_back(w.tag);
    EXPECT_EQ(w.confidence, 1.0);
  }
  return out;
}

TEST(Normalize, ContextEntries) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"1999", "!YEAR"},
                                                                  {"+123", "!YEAR"},
                                                                  {"19999", "!DIGITS"},
                                                                  {"199", "!DIGITS"},
                                                                  {"a7", "!DIGITS"},
                                                                  {"x1y", "!DIGITS"},
                                                                  {"7", "7"},
                                                                  {"7a", "7a"},
                                                                  {"well-known", "well-known"},
                                                                  {"rock'-'roll", "!HYPHEN"},
                                                                  {"-'-'", "-'-'"},
                                                                  {"Hello", "Hello"}};
  for (const auto& [word, entry] : cases) EXPECT_EQ(normalize_word(word), entry) << word;
}

TEST(Perceptron, DictionaryWordsSkipScoringAndFeedTheNextWord) {
  // "i-1 tag NNP" pulls the next word to VB, so the dictionary's tag must have become prev.
  const auto t =
      fixture(R"({"bias": {"NN": 1}, "i-1 tag NNP": {"VB": 5}, "i word Nasdaq": {"DT": 9}})");
  EXPECT_EQ(tags_of(t, {"Nasdaq", "rose"}), (std::vector<std::string>{"NNP", "VB"}));
  EXPECT_EQ(tags_of(t, {"nasdaq"}), (std::vector<std::string>{"NN"}));
  EXPECT_TRUE(t.tag({}).empty());
}

TEST(Perceptron, FeatureKeysAndTies) {
  // "at" is shorter than four bytes, so its suffix key ends with the space; its second letter t.
  const auto t = fixture(R"({"i suffix ": {"VB": 2}, "i pref1 t": {"NNP": 3},
                            "i+1 word !YEAR": {"DT": 9}, "i-1 suffix ose": {"NN": 20}})");
  EXPECT_EQ(tags_of(t, {"at"}), (std::vector<std::string>{"NNP"}));
  // The next word's context entry is normalised; a four-byte word has a real suffix key.
  EXPECT_EQ(tags_of(t, {"in", "1999"}), (std::vector<std::string>{"DT", "DT"}));
  // The previous word's suffix (rose: "ose") outweighs the word's own empty suffix.
  EXPECT_EQ(tags_of(t, {"rose", "xx"}), (std::vector<std::string>{"DT", "NN"}));
  // All scores equal: the last class wins.
  EXPECT_EQ(tags_of(fixture("{}"), {"word"}), (std::vector<std::string>{"DT"}));
  // Tags the class list lacks are ignored.
  EXPECT_EQ(tags_of(fixture(R"({"bias": {"XYZ": 5, "NN": 1}})"), {"w"}),
            (std::vector<std::string>{"NN"}));
}

TEST(Perceptron, DamagedDataNamesTheDataSet) {
  auto bad_weights = PerceptronTagger::load("[1]", kClasses, "{}");
  ASSERT_FALSE(bad_weights);
  EXPECT_EQ(bad_weights.error().rfind("weights.json", 0), 0u);
  auto bad_tags = PerceptronTagger::load("{}", kClasses, R"({"a": 1})");
  ASSERT_FALSE(bad_tags);
  EXPECT_EQ(bad_tags.error().rfind("tags.json", 0), 0u);
  EXPECT_FALSE(PerceptronTagger::load(R"({"bias": {"NN": "x"}})", kClasses, "{}"));
}

TEST(Perceptron, ShippedModelLoads) {
  auto t = PerceptronTagger::load_shipped();
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->classes().size(), 45u);
  EXPECT_EQ(t->classes().front(), "EX");
  EXPECT_EQ(t->classes().back(), "DT");
}

}  // namespace
}  // namespace english_tokenizer
