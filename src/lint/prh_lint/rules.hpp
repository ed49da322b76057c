// The proofreading rules file: a JSON object whose `rules` list holds prh-style rules. Reading
// is strict (a repeated key, a byte-order mark or trailing text fails) and total over bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace prh_lint {

struct ProofreadItemOptions {
  bool word_boundary = false;
};

struct ProofreadItem {
  std::string expected;
  std::optional<std::string> pattern;
  std::vector<std::string> patterns;
  std::optional<std::string> regexp_must_empty;
  ProofreadItemOptions options;
  std::optional<std::string> message;
};

struct ProofreadRules {
  std::vector<ProofreadItem> rules;
};

// Reads the records from the file's text; the error says what was wrong and where.
base::expected<ProofreadRules, std::string> read_proofread_rules(std::string_view text);

// Reads the regular file at `path` (used as given): "Failed to read file: " and the cause when it
// cannot be read or is not UTF-8, "Failed to parse rules from " and the path when it is not a
// JSON rules file, followed by what is read and the JSON fault.
base::expected<ProofreadRules, std::string> load_proofread_rules(const std::string& path);

}  // namespace prh_lint
