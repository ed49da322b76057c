// Widens a question into several search queries. Implementations are shared read-only; any
// number of rewrites may run at once. The question and the cancellation flag are borrowed until
// the returned awaitable completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/llm.hpp"

namespace toolkit::core {

struct RewrittenQuery {
  std::string question;               // as passed in, not trimmed
  std::vector<std::string> variants;  // at most the number asked for; may repeat
};

class QueryRewriter {
 public:
  virtual ~QueryRewriter() = default;
  // `cancel`, when set, stops the generation behind the rewrite.
  virtual boost::asio::awaitable<base::expected<RewrittenQuery, Error>> rewrite(
      const std::string& question, size_t max_variants,
      const base::CancelFlag& cancel = base::kNoCancel) const = 0;
};

}  // namespace toolkit::core
