// Text measures of the retrieval scoring: the Jaccard similarity of character-pair sets, and the
// query terms that coverage and title tests look for. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::rag {

// The distinct pairs of consecutive characters of a text once its white space is removed, each
// pair packed as (first << 32 | second), in ascending order. No case folding.
using Bigrams = std::vector<uint64_t>;
Bigrams char_bigrams(std::string_view text);

// The char_bigrams of a list of texts, index-aligned with it, in one array: set i is
// pairs_[ends_[i - 1], ends_[i]). A long list (one item of every chunk) holds about two pairs an
// item, which a vector each would spend more on its header and heap block than on the pairs.
class BigramSets {
 public:
  void reserve(size_t sets, size_t pairs = 0) {
    ends_.reserve(sets);
    pairs_.reserve(pairs);
  }
  // Appends the set of `text`, made in place at the end of the array.
  void add(std::string_view text);
  // Appends a set given whole (distinct, ascending), held by another object.
  void add(std::span<const uint64_t> pairs);
  // Gives back the slack that growing the array left.
  void shrink_to_fit() { pairs_.shrink_to_fit(); }

  size_t size() const { return ends_.size(); }
  size_t pair_count() const { return pairs_.size(); }
  std::span<const uint64_t> operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {pairs_.data() + begin, ends_[i] - begin};
  }

 private:
  void end_set();

  std::vector<uint64_t> pairs_;
  std::vector<uint32_t> ends_;
};

// |A ∩ B| / |A ∪ B| of the two pair sets; 0 when either is empty.
float bigram_jaccard(std::span<const uint64_t> a, std::span<const uint64_t> b);
float bigram_jaccard(std::string_view a, std::string_view b);

// The greatest bigram_jaccard of `text` and an item's text; 0 for no items.
float max_caption_similarity(std::string_view text,
                             const std::vector<store_core::CaptionItem>& items);

// False for white space, ? ？ 、 。 and the particles が で と に の は へ や を.
bool is_content_char(char32_t c);

// The lower-cased ASCII words of two or more characters and the pairs of neighbouring Japanese
// content characters, sorted by UTF-8 code units, without duplicates.
std::vector<std::string> query_terms(std::string_view text);

}  // namespace toolkit::rag
