// The binary dictionary file ("SVTDIC02", and the older "SVTDIC01" that has no index section):
// a 32-byte header, then lexicon, unknown words, categories, ranges, matrix and index, all
// little-endian, unpadded and unaligned.
#pragma once

#include <string>
#include <string_view>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

inline constexpr std::string_view kMagicV2 = "SVTDIC02";
inline constexpr std::string_view kMagicV1 = "SVTDIC01";
inline constexpr size_t kHeaderSize = 32;

// The whole file image of `dict` in the current version. OutOfMemory is the only failure.
Result<std::string> encode_binary_dictionary(const Dictionary& dict);

// Decodes a file image. With `copy` false the result keeps views into `data` (lexicon and
// unknown features, matrix, the six tables), which must then outlive it. Every offset, count,
// id and table value the analyser relies on is checked: a damaged image is refused with
// InvalidDictionary, never read out of bounds. With `analysis_only` the trie is read straight
// into the walked form and the structures it replaces are not kept (the result analyses but
// cannot be written back).
Result<Dictionary> decode_binary_dictionary(std::string_view data, bool copy,
                                            bool analysis_only = false);

}  // namespace analyser
