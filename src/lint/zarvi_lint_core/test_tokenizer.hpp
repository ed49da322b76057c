// Test-only tokenizer: one token per space-separated word, feature list {"word", <word>};
// a line containing "FAIL" fails. Counts its tokenize calls in a shared counter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lint/tokenizer/tokenizer.hpp"

namespace zarvi_lint_core::testing {

// type_ is only a view, so the characters behind a given type must outlive the tokenizer, as a
// literal's do. A given counter must not be null, since tokenize increments through it.
class WordTokenizer : public tokenizer::Tokenizer {
 public:
  explicit WordTokenizer(std::string_view type = "test::WordTokenizer",
                         std::shared_ptr<int> calls = std::make_shared<int>(0))
      : type_(type), calls_(std::move(calls)) {}

  std::string_view type_name() const override { return type_; }

  tokenizer::TokenizeResult tokenize(std::string_view text) override {
    // Counted before the FAIL check, so a failed call counts too.
    ++*calls_;
    if (text.find("FAIL") != std::string_view::npos) {
      return base::unexpected(tokenizer::TokenizerError::tokenize("cannot tokenize"));
    }
    tokenizer::Tokens tokens;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      // For the last word find gives npos, which std::min turns into the end of the text: "ab c"
      // gives the byte ranges [0, 2) and [3, 4).
      const size_t end = std::min(text.find(' ', i), text.size());
      tokenizer::Token t;
      t.surface = tokenizer::Text::make(text.substr(i, end - i));
      t.features = tokenizer::FeatureList::make(std::vector<std::string>{"word", *t.surface});
      t.byte_start = i;
      t.byte_end = end;
      tokens.push_back(std::move(t));
      i = end;
    }
    return tokens;
  }

  // A copy of this pointer keeps the count readable after the tokenizer is gone.
  const std::shared_ptr<int>& calls() const { return calls_; }

 private:
  std::string_view type_;
  std::shared_ptr<int> calls_;
};

}  // namespace zarvi_lint_core::testing
