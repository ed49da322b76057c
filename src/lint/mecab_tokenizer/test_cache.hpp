// The shipped dictionary for tests: materialised once into a cache folder that every test
// process of the run shares.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "lint/mecab_tokenizer/dict_cache.hpp"

namespace mecab_tokenizer::testing {

inline std::filesystem::path shipped_dictionary() {
  static const std::filesystem::path path = [] {
    const auto root = std::filesystem::temp_directory_path() / "tavu_mecab_tokenizer_test";
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    auto p = materialize_dictionary_cache();
    if (!p) throw std::runtime_error(p.error());
    return *p;
  }();
  return path;
}

// A file of the tree's testdata/analyser.
inline std::string analyser_testdata(const std::string& name) {
  const char* root = std::getenv("TAVU_TESTDATA");
  return std::string(root ? root : "testdata") + "/analyser/" + name;
}

}  // namespace mecab_tokenizer::testing
