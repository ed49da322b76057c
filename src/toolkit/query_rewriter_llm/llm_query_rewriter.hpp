// The query rewriter over the local text generator: a fixed Japanese instruction asks for a
// numbered list of paraphrases, and the list items of the answer become the variants. It never
// fails: a failed generation gives the question with no variants. Immutable; shared by all calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/core/llm.hpp"
#include "toolkit/core/query_rewriter.hpp"

namespace toolkit::query_rewriter_llm {

struct Prompts {
  std::string system;
  std::string user;
};

// The system and user texts of one rewrite; `captions` adds the heading block and its rule.
Prompts build_prompts(std::string_view question, size_t max_variants,
                      const std::vector<std::string>& captions);

// The list items of an answer, one per line, in order; other lines are skipped.
std::vector<std::string> parse_rewrites(std::string_view answer);

class LlmQueryRewriter final : public core::QueryRewriter {
 public:
  explicit LlmQueryRewriter(std::shared_ptr<core::Llm> llm, std::vector<std::string> captions = {},
                            float temperature = 0.7f, uint32_t max_tokens = 256)
      : llm_(std::move(llm)),
        captions_(std::move(captions)),
        temperature_(temperature),
        max_tokens_(max_tokens) {}

  boost::asio::awaitable<base::expected<core::RewrittenQuery, core::Error>> rewrite(
      const std::string& question, size_t max_variants,
      const base::CancelFlag& cancel = base::kNoCancel) const override;

 private:
  std::shared_ptr<core::Llm> llm_;
  std::vector<std::string> captions_;
  float temperature_;
  uint32_t max_tokens_;
};

}  // namespace toolkit::query_rewriter_llm
