// The variant caption filter: rewritten query variants that share too few character pairs with
// every caption of the corpus are dropped, so that a paraphrase drifting away from the
// documents' own words pulls in nothing unrelated. Pure.
#pragma once

#include <string>
#include <vector>

#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

struct FilterCount {
  size_t kept = 0;
  size_t before = 0;
};

// Keeps entry 0 and copies of it, and every entry whose best bigram_jaccard against a caption is
// at least `threshold`, in order.
FilterCount filter_variants_by_captions(std::vector<std::string>& variants,
                                        const ItemList& captions, float threshold);

}  // namespace toolkit::sdk
