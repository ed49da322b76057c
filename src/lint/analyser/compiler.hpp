// The raw-dictionary compiler: MeCab-format source texts (lexicon rows, connection matrix,
// character definition, unknown-word definitions) to a Dictionary with all search structures.
#pragma once

#include <string>
#include <string_view>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

// The texts may be freed once it returns: it copies what it keeps.
Result<Dictionary> compile_raw_dictionary(std::string_view lexicon, std::string_view matrix,
                                          std::string_view char_def, std::string_view unk_def);

// Reads the four files whole, in this order, then compiles them.
Result<Dictionary> load_raw_dictionary(const std::string& lexicon_path,
                                       const std::string& matrix_path,
                                       const std::string& char_def_path,
                                       const std::string& unk_def_path);

}  // namespace analyser
