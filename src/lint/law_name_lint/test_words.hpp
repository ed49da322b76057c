// Japanese test lines as IPADIC gives them: one token a line, the surface, a tab, then the nine
// comma-separated features.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "lint/law_name_lint/noun_phrase.hpp"

namespace law_name_lint::testing {

struct IpadicToken {
  std::string surface;
  std::vector<std::string> features;
};

inline std::vector<IpadicToken> parse_ipadic(const std::string& text) {
  std::vector<IpadicToken> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    // Lines without a tab, such as the EOS mark that ends a sentence, hold no token.
    if (tab == std::string::npos) continue;
    IpadicToken t{line.substr(0, tab), {}};
    std::istringstream fields(line.substr(tab + 1));
    // An empty field between commas is kept, so later features hold their positions.
    for (std::string f; std::getline(fields, f, ',');) t.features.push_back(f);
    out.push_back(std::move(t));
  }
  return out;
}

inline std::vector<PhraseWord> phrase_words(const std::vector<IpadicToken>& tokens) {
  std::vector<PhraseWord> words;
  size_t char_pos = 0;
  for (const auto& t : tokens) {
    // A feature that is absent and one given as "*" both come out as an empty view; other views
    // point into the token's own strings.
    auto slot = [&](size_t i) -> std::string_view {
      return i < t.features.size() && t.features[i] != "*" ? std::string_view(t.features[i])
                                                           : std::string_view();
    };
    // Positions count code points, not bytes: 特許 followed by 法 gives position 0 with length 2,
    // then position 2 with length 1.
    const size_t len = base::utf::count_code_points(t.surface);
    words.push_back({t.surface, slot(0), slot(1), slot(2), char_pos, len});
    char_pos += len;
  }
  return words;
}

}  // namespace law_name_lint::testing
