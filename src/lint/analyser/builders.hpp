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

// Renumbers the context ids, each side by itself, so that the ids of likely words come first:
// the matrix cells read most then lie in few cache lines. A word's weight is taken from its
// surface alone, as its length in characters to the power -10: the shorter a surface, the more
// places it is a candidate at, so the ids of one-character words come first, then those of
// two-character words, and so on. Entries, unknown entries and the matrix change together, so
// every cost between two words stays what it was; the search structures must be built afterwards.
void renumber_connection_ids(Dictionary& dict);

// Fills every search structure of `dict` from its entries, unknown entries and matrix, choosing
// buckets or tables by the lexicon size.
Result<void> build_search_structures(Dictionary& dict);

}  // namespace analyser
