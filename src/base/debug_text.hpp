// Texts in their debug form, as failure messages show them: in double quotation marks, with
// `"` and `\` escaped, \n \r \t \0 written so, other control characters as \u{hex}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string debug_quoted(std::string_view s);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);

}  // namespace base
