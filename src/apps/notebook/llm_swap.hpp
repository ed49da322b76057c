// The model slot through which every notebook generation runs: it holds the selected model or
// nothing, and a replacement takes effect from the next generation on while running ones finish
// on the model they started with. Thread-safe; the lock covers only the handle, never a
// generation.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "toolkit/core/llm.hpp"

namespace notebook {

class SwappableLlm final : public toolkit::core::Llm {
 public:
  explicit SwappableLlm(std::shared_ptr<toolkit::core::Llm> model = nullptr);

  // Installs `model` over the previous one, which is released here unless a generation holds it.
  void set(std::shared_ptr<toolkit::core::Llm> model);
  bool is_set() const;
  // Grows with every set: a generation that starts after a set answers with a later epoch.
  uint64_t model_epoch() const override;

  // Forwards to the model held when the call starts; an empty slot fails at once with the llm
  // error "ローカル LLM が未設定です (モデルを選択してください)".
  boost::asio::awaitable<base::expected<void, toolkit::core::Error>> generate(
      toolkit::core::GenerateRequest&& request, toolkit::core::TokenCallback&& on_token) override;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<toolkit::core::Llm> current_;
  uint64_t epoch_ = 0;
};

}  // namespace notebook
