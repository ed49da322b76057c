#include "toolkit/sdk/ask_prompts.hpp"

#include <fmt/format.h>

namespace toolkit::sdk {

std::string source_context(const std::vector<store_core::ScoredChunk>& hits) {
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("<source id={}>{}</source>", i + 1, hits[i].chunk.text);
  }
  return out;
}

std::string user_prompt(std::string_view question,
                        const std::vector<store_core::ScoredChunk>& hits) {
  return fmt::format("質問: {}\n\n参考:\n{}", question, source_context(hits));
}

}  // namespace toolkit::sdk
