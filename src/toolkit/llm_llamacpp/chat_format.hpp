// The chat markup of the two model families. The prompt is kept as segments: the turn markers,
// which the tokenizer turns into the model's special tokens, and the caller's texts, which are
// tokenized as plain text so that a marker written inside a document or a question stays text.
#pragma once

#include <string>
#include <vector>

#include "toolkit/core/llm.hpp"
#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {

struct PromptSegment {
  std::string text;
  bool markup = false;  // true: turn markup, parsed for special tokens
  friend bool operator==(const PromptSegment&, const PromptSegment&) = default;
};

struct ChatPrompt {
  std::vector<PromptSegment> segments;
  std::vector<std::string> stops;
  // The segments joined: the prompt as the model sees it.
  std::string text() const;
};

ChatPrompt format_chat(ChatFamily family, const core::GenerateRequest& request);

}  // namespace toolkit::llm_llamacpp
