// The law-title spelling check of one line: candidate phrases (noun_phrase.hpp) are looked up in
// a symmetric-delete index over a corpus of law titles, and a phrase that is close to a title
// without being it is proposed that title. Immutable after construction; shareable by threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/expected.hpp"
#include "base/regex.hpp"
#include "lint/law_name_lint/noun_phrase.hpp"
#include "lint/law_name_lint/spelling_index.hpp"

namespace law_name_lint {

// One probable misspelling; positions are bytes of the line, end exclusive.
struct TitleFinding {
  std::string original;
  std::string suggestion;
  size_t start = 0;
  size_t end = 0;
};

class TitleChecker {
 public:
  // The checker over the titles shipped inside the program.
  static base::expected<TitleChecker, std::string> create();
  // `corpus_zstd`: one zstd frame of UTF-8 titles separated by line feeds.
  static base::expected<TitleChecker, std::string> create(std::string_view corpus_zstd);

  // Findings in descending order of their start.
  std::vector<TitleFinding> check_line(const PhraseWords& words) const;

  size_t title_count() const { return index_.size(); }

 private:
  TitleChecker(SpellingIndex index, base::Regex middle)
      : index_(std::move(index)), middle_(std::move(middle)) {}
  SpellingIndex index_;
  base::Regex middle_;
  TitleEndings endings_;
  std::unordered_set<std::string> excluded_;
  // Characters past which a phrase is neither excluded nor within reach of a title; as no word
  // is empty, a phrase of more words is too.
  size_t longest_ = 0;
};

}  // namespace law_name_lint
