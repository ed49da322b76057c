// Builders of the search structures of a Dictionary. Deterministic: the same input gives the same
// structures record for record, which the binary file relies on.
#pragma once

#include <array>
#include <span>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

// The byte trie over all surfaces, with per-node candidates and their dominance-pruned costs.
// InvalidDictionary when a packed start or count would not fit.
Result<SurfaceTrie> build_surface_trie(std::span<const LexiconEntry> entries,
                                       const ConnectionMatrix& matrix);

// Per category: all unknown candidates, the pruned subset and the first one.
Result<UnknownIndex> build_unknown_index(size_t category_count,
                                         std::span<const UnknownEntry> entries,
                                         const ConnectionMatrix& matrix);

// Entry numbers by the first byte of their surface (small lexicons only).
std::vector<std::vector<uint32_t>> build_first_byte_buckets(std::span<const LexiconEntry> entries);

std::vector<uint32_t> build_root_children(const SurfaceTrie& trie);
std::vector<uint32_t> build_pair_table(const SurfaceTrie& trie);
std::vector<uint32_t> build_code_point_table(const SurfaceTrie& trie);
// Empty unless the trie has at least kDoubleArrayMinNodes nodes.
DoubleArray build_double_array(const SurfaceTrie& trie);

// Fills every search structure of `dict` from its entries, unknown entries and matrix, choosing
// buckets or tables by the lexicon size.
Result<void> build_search_structures(Dictionary& dict);

}  // namespace analyser
