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

// The cache file under <local app data>/Tavu/dict-cache. It is used only when its size and the
// XXH3 digest of all its bytes match the digest file written beside it ("<name>.xxh3");
// otherwise both are written again, each through a temporary file that then takes its place.
// Temporary files of the folder left by a writer that died are removed first.
base::expected<std::filesystem::path, std::string> materialize_dictionary_cache();

}  // namespace mecab_tokenizer
