// The query texts a search runs with: the question first, then the rewriter's distinct
// non-empty rewrites. Pure.
#pragma once

#include <string>
#include <vector>

#include "toolkit/core/query_rewriter.hpp"

namespace toolkit::rag {

// Element 0 is `question` unchanged; every rewrite is trimmed of white space and kept when it is
// not empty and differs byte for byte from every entry before it.
std::vector<std::string> build_query_variants(const core::RewrittenQuery& rewritten);

}  // namespace toolkit::rag
