/*
 * Turns a request into the prompt of one model family, as a list of segments marked as turn markup
 * or caller text. format_chat trims the system text, lets the family's function write the turns in
 * order into a Builder, then takes the segments and adds the family's stop strings. Both formats
 * end with an opened model turn, which the generated answer continues.
 */
#include "toolkit/llm_llamacpp/chat_format.hpp"

#include <string_view>

#include "base/unicode.hpp"

namespace toolkit::llm_llamacpp {
namespace {

class Builder {
 public:
  void markup(std::string_view s) { add(s, true); }
  void content(std::string_view s) { add(s, false); }
  std::vector<PromptSegment> take() { return std::move(segments_); }

 private:
  void add(std::string_view s, bool markup) {
    if (s.empty()) return;
    // Neighbours of the same kind are joined, so a segment boundary is always a change between
    // markup and plain text. Empty text is skipped above, so the markers around an empty message
    // merge into one segment.
    if (!segments_.empty() && segments_.back().markup == markup) {
      segments_.back().text += s;
    } else {
      segments_.push_back({std::string(s), markup});
    }
  }
  std::vector<PromptSegment> segments_;
};

void format_qwen(const core::GenerateRequest& request, std::string_view system, Builder& out) {
  if (!system.empty()) {
    out.markup("<|im_start|>system\n");
    out.content(system);
    out.markup("<|im_end|>\n");
  }
  for (const auto& message : request.history) {
    out.markup(message.role == core::ChatRole::User ? "<|im_start|>user\n"
                                                    : "<|im_start|>assistant\n");
    out.content(message.content);
    out.markup("<|im_end|>\n");
  }
  out.markup("<|im_start|>user\n");
  out.content(request.prompt);
  out.markup("<|im_end|>\n<|im_start|>assistant\n");
}

// Gemma has no system role: the system text heads the first user turn.
void format_gemma(const core::GenerateRequest& request, std::string_view system, Builder& out) {
  // Stays true through assistant turns: if the history holds no user message, the system text
  // moves on to the final prompt.
  bool first_user = true;
  // Leaves the turn open; the caller writes the end marker.
  auto user_turn = [&](std::string_view content) {
    out.markup("<start_of_turn>user\n");
    if (first_user && !system.empty()) {
      out.content(system);
      out.content("\n\n");
    }
    out.content(content);
    first_user = false;
  };
  for (const auto& message : request.history) {
    if (message.role == core::ChatRole::User) {
      user_turn(message.content);
    } else {
      out.markup("<start_of_turn>model\n");
      out.content(message.content);
    }
    out.markup("<end_of_turn>\n");
  }
  user_turn(request.prompt);
  out.markup("<end_of_turn>\n<start_of_turn>model\n");
}

}  // namespace

std::string ChatPrompt::text() const {
  std::string out;
  for (const auto& segment : segments) out += segment.text;
  return out;
}

ChatPrompt format_chat(ChatFamily family, const core::GenerateRequest& request) {
  // A view into the request, which outlives its use here. Blank text becomes empty and then adds
  // no system part at all.
  std::string_view system = base::unicode::trim_white_space(request.system);
  Builder builder;
  ChatPrompt prompt;
  if (family == ChatFamily::Qwen) {
    format_qwen(request, system, builder);
    prompt.stops = {"<|im_end|>", "<|endoftext|>"};
  } else {
    format_gemma(request, system, builder);
    prompt.stops = {"<end_of_turn>", "<start_of_turn>"};
  }
  prompt.segments = builder.take();
  return prompt;
}

}  // namespace toolkit::llm_llamacpp
