/*
 * Scores each variant by its best character-pair overlap with a caption and erases in place those
 * below the threshold, returning the sizes before and after.
 */
#include "toolkit/sdk/caption_filter.hpp"

#include <algorithm>

namespace toolkit::sdk {

FilterCount filter_variants_by_captions(std::vector<std::string>& variants,
                                        const ItemList& captions, float threshold) {
  FilterCount count{0, variants.size()};
  if (variants.empty()) return count;
  const std::string first = variants.front();
  auto similarity = [&](const std::string& text) {
    const rag::Bigrams pairs = rag::char_bigrams(text);
    float best = 0;
    // Without captions the score stays 0, so a positive threshold leaves just the first entry and
    // its copies.
    for (size_t i = 0; i < captions.bigrams.size(); ++i) {
      best = std::max(best, rag::bigram_jaccard(pairs, captions.bigrams[i]));
    }
    return best;
  };
  std::erase_if(variants,
                [&](const std::string& v) { return !(v == first || similarity(v) >= threshold); });
  count.kept = variants.size();
  return count;
}

}  // namespace toolkit::sdk
