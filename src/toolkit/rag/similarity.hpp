// Text measures of the retrieval scoring: the Jaccard similarity of character-pair sets, and the
// query terms that coverage and title tests look for. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::rag {

// The distinct pairs of consecutive characters of a text once its white space is removed, each
// pair packed as (first << 32 | second), in ascending order. No case folding.
using Bigrams = std::vector<uint64_t>;
Bigrams char_bigrams(std::string_view text);

// |A ∩ B| / |A ∪ B| of the two pair sets; 0 when either is empty.
float bigram_jaccard(const Bigrams& a, const Bigrams& b);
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
