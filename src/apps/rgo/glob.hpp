// The glob dialect of the file search: case-insensitive, `*` and `**` cross path separators,
// `?` one character, `[...]` classes (`[!...]` or `[^...]` negated), `{a,b}` alternatives,
// backslash an ordinary character. A tested path has its backslashes read as slashes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace rgo {

struct GlobError {
  std::string pattern;
  std::string message;
};

class GlobSet {
 public:
  // The first pattern that does not compile is the error.
  static base::expected<GlobSet, GlobError> build(const std::vector<std::string>& patterns);
  // True when some pattern matches the whole path.
  bool matches(std::string_view path) const;
  bool empty() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The regular expression (RE2 syntax) of one pattern, or an error text.
base::expected<std::string, std::string> glob_to_regex(std::string_view pattern);

}  // namespace rgo
