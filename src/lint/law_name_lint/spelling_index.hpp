// A symmetric-delete spelling index: finds the dictionary words within a small
// Damerau-Levenshtein distance (adjacent transpositions count 1, the optimal-string-alignment
// form) of a query. Every word is stored with the deletions of its first `prefix_length`
// characters, so a lookup generates the deletions of the query's prefix instead of every edit.
// Immutable after building; lookups may run on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"

namespace law_name_lint {

struct SpellingIndexParams {
  size_t max_distance = 3;
  size_t prefix_length = 7;
  uint64_t count_threshold = 1;
};

struct Suggestion {
  std::string term;
  size_t distance = 0;
  uint64_t count = 0;
};

class SpellingIndex {
 public:
  // Fails when the prefix is no longer than the distance (deletions would cover whole keys).
  static base::expected<SpellingIndex, std::string> create(SpellingIndexParams params);

  // Adds a word with its count; a word added again adds to its count. Words whose count stays
  // below the threshold are not found.
  void add(std::string_view term, uint64_t count);

  // Every word within `max_distance` (capped by the index's own) whose distance is the smallest
  // found, in no particular order; empty when none is that close.
  std::vector<Suggestion> closest(std::string_view query, size_t max_distance) const;

  size_t size() const { return terms_.size(); }

 private:
  explicit SpellingIndex(SpellingIndexParams params) : params_(params) {}

  struct Term {
    std::u32string chars;
    std::string text;
    uint64_t count;
  };
  SpellingIndexParams params_;
  std::vector<Term> terms_;
  std::unordered_map<std::string, uint32_t> term_ids_;
  // Deletion of a prefix -> ids of the terms whose prefix yields it.
  std::unordered_map<std::u32string, std::vector<uint32_t>> deletes_;
};

// Optimal-string-alignment distance, or `limit + 1` once it is known to exceed `limit`.
size_t edit_distance(std::u32string_view a, std::u32string_view b, size_t limit);

}  // namespace law_name_lint
