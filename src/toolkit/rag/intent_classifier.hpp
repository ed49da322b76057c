// The intent classifier over the local generator: text rules first, then a short request to the
// model with a fixed prompt asking for three labelled lines. Results are remembered per question
// in a first-in first-out memo of 256 entries, whose lock is never held while the model runs.
// Thread-safe; a failed or cancelled generation gives Lookup and is not remembered.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/core/intent_classifier.hpp"
#include "toolkit/core/llm.hpp"

namespace toolkit::rag {

// Small talk for a blank or short question without kanji or digits, Lookup for 第N条 or
// "Article N"; nothing when the model has to decide.
std::optional<core::QueryIntent> classify_by_rules(std::string_view question);
// The model's INTENT, TOPIC and SOURCES lines; Lookup when no usable intent is there.
core::QueryIntent parse_intent_answer(std::string_view answer);
// A TOPIC or SOURCES value without surrounding white space and quote marks; absent when empty or
// one of na, n/a, all, none, なし.
std::optional<std::string> normalize_intent_field(std::string_view value);

class LlmIntentClassifier final : public core::IntentClassifier {
 public:
  static constexpr size_t kMemoCapacity = 256;

  explicit LlmIntentClassifier(std::shared_ptr<core::Llm> llm) : llm_(std::move(llm)) {}

  // Never fails.
  boost::asio::awaitable<base::expected<core::QueryIntent, core::Error>> classify(
      const std::string& question, const base::CancelFlag& cancel = base::kNoCancel) override;

 private:
  std::optional<core::QueryIntent> recall(const std::string& question) const;
  void remember(const std::string& question, const core::QueryIntent& intent);
  boost::asio::awaitable<std::optional<std::string>> ask_model(const std::string& question,
                                                               const base::CancelFlag& cancel);

  std::shared_ptr<core::Llm> llm_;
  mutable std::mutex memo_mutex_;
  std::deque<std::string> memo_order_;  // oldest first
  std::unordered_map<std::string, core::QueryIntent> memo_;
};

}  // namespace toolkit::rag
