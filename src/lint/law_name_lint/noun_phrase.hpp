// Cuts, from one line of Japanese tokens, the ranges of tokens that may spell a law title: each
// token ending in a title ending (法, 令, 規則, 法律 ...) starts a scan towards the start of the
// line over the IPADIC parts of speech of the words before it; ranges that only article numbers
// separate are then joined.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.hpp"
#include "lint/tokenizer/token.hpp"

namespace law_name_lint {

// The view of one token the scan reads; a feature that is "*" or missing reads as empty.
struct PhraseWord {
  std::string_view surface;
  std::string_view pos;
  std::string_view pos1;
  std::string_view pos2;
  size_t char_pos = 0;
  size_t char_len = 0;
};

// The words of a line of tokens; they view the tokens' texts.
std::vector<PhraseWord> phrase_words(const std::vector<tokenizer::Token>& tokens);

// Endings in UTF-8: one-character and two-character ones.
struct TitleEndings {
  std::set<std::string, std::less<>> one_char;
  std::set<std::string, std::less<>> two_char;
};

// The last `n` characters of `s` (all of it when shorter).
std::string_view last_chars(std::string_view s, size_t n);

// A range of word positions, first inclusive, last exclusive.
using PhraseRange = std::pair<size_t, size_t>;

bool ends_with_title_ending(std::string_view surface, const TitleEndings& endings);

// The ranges in the order they are emitted; empty ranges may be among them.
std::vector<PhraseRange> extract_noun_phrases(const std::vector<PhraseWord>& words,
                                              const TitleEndings& endings,
                                              const base::Regex& middle_pattern);

}  // namespace law_name_lint
