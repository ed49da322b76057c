// The rule-language parser: rule text to a list of items. A broken item becomes an error item
// and the parse goes on after it, so one parse reports every broken item. Names are resolved
// later, by the compiler. Independent parses may run on different threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "lint/youjiyougo_dsl/syntax.hpp"

namespace youjiyougo_dsl {

// The items of `text` in source order; never fails.
std::vector<RuleItem> parse_str(std::string_view text);

// Reads the file (UTF-8, at most kMaxRuleFileBytes) and parses it as parse_str does.
inline constexpr size_t kMaxRuleFileBytes = size_t{64} << 20;
base::expected<std::vector<RuleItem>, DslError> parse_file(const std::filesystem::path& path);

// The text of a rule file of at most `limit` bytes; an Io error when it cannot be read, is larger
// or is not UTF-8.
base::expected<std::string, DslError> read_rule_text(const std::filesystem::path& path,
                                                     size_t limit);

}  // namespace youjiyougo_dsl
