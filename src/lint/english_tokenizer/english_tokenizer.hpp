// The English implementation of the lint framework's Tokenizer: a line becomes its words and
// punctuation marks (white space between them makes no token), each with eight feature slots;
// slot 6 can hold the singular form of the lower-cased word and slot 0 a part-of-speech tag.
// Immutable after construction and safe to share; the singular forms of recent words come from
// one process-wide cache.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "lint/english_tokenizer/perceptron.hpp"
#include "lint/tokenizer/tokenizer.hpp"

namespace english_tokenizer {

class EnglishTokenizer : public tokenizer::Tokenizer {
 public:
  // With `pos_tagging` the shipped tagger is loaded; it is shipped valid, and a tagger that
  // cannot load is left out (logged) rather than failing construction.
  EnglishTokenizer(bool pos_tagging, bool lemmatize);

  std::string_view type_name() const override { return "english_tokenizer::EnglishTokenizer"; }
  tokenizer::TokenizeResult tokenize(std::string_view text) override;

 private:
  // The surface of a word met again shares the text it got before: a table of recent surfaces
  // by the hash of their content.
  const tokenizer::Text& surface_of(std::string_view piece);

  std::optional<PerceptronTagger> tagger_;
  std::array<tokenizer::Text, 1024> recent_surfaces_;
  bool pos_tagging_;
  bool lemmatize_;
};

// The lower-cased text (full Unicode mapping; ASCII takes a fast path with the same result).
std::string to_lower(std::string_view text);

}  // namespace english_tokenizer
