// Cuts, from one line of Japanese tokens, the ranges of tokens that may spell a law title: each
// token ending in a title ending (法, 令, 規則, 法律 ...) starts a scan towards the start of the
// line over the IPADIC parts of speech of the words before it; ranges that only article numbers
// separate are then joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.hpp"
#include "lint/tokenizer/token.hpp"

namespace law_name_lint {

// The view of one token the scan reads; a feature that is "*" or missing reads as empty.
struct PhraseWord {
  const tokenizer::Token* token = nullptr;

  std::string_view surface() const { return token->surface_text(); }
  // The token's bytes in its line, end exclusive.
  size_t byte_start() const { return token->byte_start; }
  size_t byte_end() const { return token->byte_end; }
  std::string_view pos() const { return feature(0); }
  std::string_view pos1() const { return feature(1); }
  std::string_view pos2() const { return feature(2); }
  // Feature `i` of the token; empty for "*" and for one it lacks.
  std::string_view feature(size_t i) const {
    const auto& f = token->features;
    if (!f || i >= f->size() || (*f)[i] == "*") return {};
    return (*f)[i];
  }
};

// The words of a line of tokens, read in place: a view of the tokens, which must outlive it.
class PhraseWords {
 public:
  explicit PhraseWords(std::span<const tokenizer::Token> tokens) : tokens_(tokens) {}
  size_t size() const { return tokens_.size(); }
  PhraseWord operator[](size_t i) const { return {&tokens_[i]}; }

 private:
  std::span<const tokenizer::Token> tokens_;
};

inline PhraseWords phrase_words(std::span<const tokenizer::Token> tokens) {
  return PhraseWords(tokens);
}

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

// The title ending that `surface` would end with if its last character, a same-sound slip for
// the last character of an ending (方 for 法, 側 for 則, 率 for 律), were the right one; empty
// when the surface ends with a title ending already or with no such slip. `before` is the
// surface of the word before it (empty at the start of a line).
std::string slip_corrected_ending(std::string_view before, std::string_view surface,
                                  const TitleEndings& endings);

// One range for each word whose surface ends with such a slip, in line order, each the phrase
// the scan collects before that word; they are not joined.
std::vector<PhraseRange> slip_phrases(const PhraseWords& words, const TitleEndings& endings);

// The ranges in the order they are emitted; empty ranges may be among them.
std::vector<PhraseRange> extract_noun_phrases(const PhraseWords& words, const TitleEndings& endings,
                                              const base::Regex& middle_pattern);

}  // namespace law_name_lint
