// The averaged-perceptron part-of-speech tagger: a linear model over context features of each
// word, with a dictionary of words whose tag is fixed. Immutable after loading; any number of
// threads may tag at once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"

namespace english_tokenizer {

struct TaggedWord {
  std::string tag;
  std::string word;
  double confidence = 1.0;
};

class PerceptronTagger {
 public:
  // `weights_json`: feature -> {tag: weight}; `classes`: the tags, one a line (CRLF allowed);
  // `tagdict_json`: word -> tag. The error names the data set that could not be read.
  static base::expected<PerceptronTagger, std::string> load(std::string_view weights_json,
                                                            std::string_view classes,
                                                            std::string_view tagdict_json);
  // The tagger over the data sets shipped inside the program.
  static base::expected<PerceptronTagger, std::string> load_shipped();

  std::vector<TaggedWord> tag(const std::vector<std::string_view>& words) const;

  const std::vector<std::string>& classes() const { return classes_; }

 private:
  PerceptronTagger() = default;
  std::vector<std::string> classes_;
  std::unordered_map<std::string, std::vector<float>> weights_;
  std::unordered_map<std::string, std::string> tagdict_;
};

// The context entry of a word: "!HYPHEN", "!YEAR", "!DIGITS" or the word itself.
std::string normalize_word(std::string_view word);

}  // namespace english_tokenizer
