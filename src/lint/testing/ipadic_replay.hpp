// Japanese tokens as IPADIC gives them, written in the test one token a line (the
// surface, a tab, then the nine comma-separated features), and a tokenizer that replays them.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lint/tokenizer/tokenizer.hpp"

namespace lint_testing {

// The tokens of the line made by joining the listed surfaces, with their positions.
inline tokenizer::Tokens ipadic_tokens(std::string_view listing) {
  tokenizer::Tokens out;
  size_t bytes = 0;
  std::istringstream lines{std::string(listing)};
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    tokenizer::Token t;
    t.surface = tokenizer::Text::make(line.substr(0, tab));
    std::vector<std::string> features;
    std::istringstream fields(line.substr(tab + 1));
    for (std::string f; std::getline(fields, f, ',');) features.push_back(f);
    t.features = tokenizer::FeatureList::make(std::move(features));
    t.byte_start = bytes;
    bytes += t.surface->size();
    t.byte_end = bytes;
    out.push_back(std::move(t));
  }
  return out;
}

inline std::string joined_surfaces(std::span<const tokenizer::Token> tokens) {
  std::string text;
  for (const auto& t : tokens) text += t.surface_text();
  return text;
}

// Answers each line with the tokens recorded for its text; an unknown line fails.
class ReplayTokenizer : public tokenizer::Tokenizer {
 public:
  // Records a listing under the text its surfaces spell; returns that text.
  std::string add(std::string_view listing) {
    tokenizer::Tokens tokens = ipadic_tokens(listing);
    std::string text = joined_surfaces(tokens);
    (*lines_)[text] = std::move(tokens);
    return text;
  }
  std::string_view type_name() const override { return "lint_testing::ReplayTokenizer"; }
  tokenizer::TokenizeResult tokenize(std::string_view text) override {
    auto it = lines_->find(std::string(text));
    if (it == lines_->end()) {
      return base::unexpected(tokenizer::TokenizerError::tokenize("no tokens recorded"));
    }
    return it->second;
  }

 private:
  std::shared_ptr<std::map<std::string, tokenizer::Tokens>> lines_ =
      std::make_shared<std::map<std::string, tokenizer::Tokens>>();
};

}  // namespace lint_testing
