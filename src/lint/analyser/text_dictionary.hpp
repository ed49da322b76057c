// The single-file text dictionary: "entry" lines (surface, ids, cost, feature fields, tab
// separated) and a "matrix" line followed by its row lines, with a fixed minimal character
// model (one "DEFAULT" category, one unknown-word entry).
#pragma once

#include <string>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

Result<Dictionary> load_text_dictionary(const std::string& path);

}  // namespace analyser
