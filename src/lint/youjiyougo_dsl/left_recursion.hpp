// Finds the patterns of an arena that can reach themselves again at the same token position
// before any token is consumed: matching such a pattern would recurse without end. Iterative,
// so the depth of the pattern graph does not matter.
#pragma once

#include <unordered_set>

#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo_dsl {

// The pattern objects that lie on such a cycle.
std::unordered_set<const youjiyougo_parser::Parser*> left_recursive_patterns(
    const youjiyougo_parser::Arena& arena);

}  // namespace youjiyougo_dsl
