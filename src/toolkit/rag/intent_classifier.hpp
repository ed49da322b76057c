// The intent classifier over the local generator: text rules first, then a short request to the
// model with a fixed prompt asking for three labelled lines. Results are remembered per question
// in a first-in first-out memo of 256 entries, whose lock is never held while the model runs.
// The memo holds the answers of one model: once the generator answers with another (its
// model_epoch grew), the memo starts again empty and a late answer of the old model is dropped.
// Thread-safe; a failed or cancelled generation gives Lookup and is not remembered.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Both with the generator's epoch read before the classification began.
  std::optional<core::QueryIntent> recall(const std::string& question, uint64_t epoch);
  void remember(const std::string& question, const core::QueryIntent& intent, uint64_t epoch);
  // Whether the memo may serve `epoch`, emptied first when that model is newer than the one it
  // holds answers of; false for an older one. With the memo's lock held.
  bool follow(uint64_t epoch);
  boost::asio::awaitable<std::optional<std::string>> ask_model(const std::string& question,
                                                               const base::CancelFlag& cancel);

  std::shared_ptr<core::Llm> llm_;
  std::mutex memo_mutex_;
  uint64_t memo_epoch_ = 0;             // the model whose answers the memo holds
  std::deque<std::string> memo_order_;  // oldest first
  std::unordered_map<std::string, core::QueryIntent> memo_;
};

}  // namespace toolkit::rag
