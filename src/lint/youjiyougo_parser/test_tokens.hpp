// Hand-made tokens for the engine's and the linter's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "lint/tokenizer/token.hpp"

namespace youjiyougo_parser::testing {

// A token with nine features: `pos` split at commas into the leading ones, '*' for the rest, and
// the surface as base form, reading and pronunciation.
inline tokenizer::Token token(const std::string& surface, const std::string& pos = "名詞") {
  std::vector<std::string> features;
  size_t from = 0;
  while (from <= pos.size() && features.size() < 6) {
    size_t comma = pos.find(',', from);
    if (comma == std::string::npos) comma = pos.size();
    features.push_back(pos.substr(from, comma - from));
    from = comma + 1;
  }
  while (features.size() < 6) features.push_back("*");
  features.insert(features.end(), {surface, surface, surface});
  tokenizer::Token t;
  t.surface = tokenizer::Text::make(surface);
  t.features = tokenizer::FeatureList::make(std::move(features));
  return t;
}

// Tokens laid end to end as one line: byte offsets follow the surfaces.
inline std::vector<tokenizer::Token> line(std::vector<tokenizer::Token> tokens) {
  size_t bytes = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    tokens[i].byte_start = bytes;
    bytes += tokens[i].surface->size();
    tokens[i].byte_end = bytes;
  }
  return tokens;
}

inline std::vector<tokenizer::Token> surfaces(const std::vector<std::string>& words) {
  std::vector<tokenizer::Token> tokens;
  for (const auto& w : words) tokens.push_back(token(w));
  return line(std::move(tokens));
}

}  // namespace youjiyougo_parser::testing
