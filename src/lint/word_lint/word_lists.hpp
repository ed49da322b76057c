// Readers of the word lists shipped with the word lints (JSON, read with the record readers).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_reader.hpp"

namespace word_lint {

// A JSON array of strings.
base::expected<std::vector<std::string>, base::json::Error> read_string_list(std::string_view text);
// A JSON object of string arrays; the entries of every group, in order, group names dropped.
base::expected<std::vector<std::string>, base::json::Error> read_grouped_strings(
    std::string_view text);

struct WordGroup {
  std::string key;
  std::vector<std::string> words;
};
// A JSON array of groups, each {"key": …, "words": [...]} (other members ignored) or the
// two-element array [key, words].
base::expected<std::vector<WordGroup>, base::json::Error> read_word_groups(std::string_view text);

}  // namespace word_lint
