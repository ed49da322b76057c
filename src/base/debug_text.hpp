// Texts in their debug form, as failure messages show them: in double quotation marks, with
// `"` and `\` escaped, \n \r \t \0 written so, other control characters as \u{hex}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Besides control characters, kUnprintable escapes what Unicode does not print (general
// categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020), and kUnprintableAndMarks also
// the combining marks (Mn, Mc, Me). The text must be UTF-8 for those modes.
enum class DebugEscapes { kControl, kUnprintable, kUnprintableAndMarks };
std::string debug_quoted(std::string_view s, DebugEscapes escapes = DebugEscapes::kControl);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);

}  // namespace base
