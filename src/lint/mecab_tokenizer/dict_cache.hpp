// The dictionary the program carries (zstd-compressed) and its per-user cache file, which every
// start maps instead of decompressing again. Safe to call from several processes at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace mecab_tokenizer {

// The compressed dictionary linked into the program.
std::string_view embedded_dictionary();

// "ipadic-" + the 16 hex digits of SipHash-1-3 (zero key) over the embedded bytes + ".dic".
std::string dictionary_cache_file_name();

// The cache file under <local app data>/Tavu/dict-cache, written first when it is missing or does
// not look like the embedded dictionary (wrong size or start), through a temporary file that
// then takes its place.
base::expected<std::filesystem::path, std::string> materialize_dictionary_cache();

}  // namespace mecab_tokenizer
