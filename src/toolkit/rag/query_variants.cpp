/*
 * Builds the list by comparing each trimmed rewrite with the entries already kept.
 */
#include "toolkit/rag/query_variants.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace toolkit::rag {

std::vector<std::string> build_query_variants(const core::RewrittenQuery& rewritten) {
  std::vector<std::string> out;
  out.reserve(rewritten.variants.size() + 1);
  out.push_back(rewritten.question);
  for (const std::string& v : rewritten.variants) {
    const std::string_view t = base::unicode::trim_white_space(v);
    // The question is compared untrimmed, so " 契約 " does not keep its rewrite 契約 out.
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.emplace_back(t);
  }
  return out;
}

}  // namespace toolkit::rag
