/*
 * One reader-writer lock guards the model handle together with its replacement counter, and a
 * generation runs on its own copy of that handle.
 */
#include "apps/notebook/llm_swap.hpp"

#include <mutex>

namespace notebook {

namespace core = toolkit::core;

SwappableLlm::SwappableLlm(std::shared_ptr<core::Llm> model) {
  // Construction without a model leaves the epoch at 0; a model given here counts as the first set
  // and makes it 1.
  if (model) set(std::move(model));
}

void SwappableLlm::set(std::shared_ptr<core::Llm> model) {
  std::unique_lock lock(mutex_);
  current_ = std::move(model);
  ++epoch_;
}

bool SwappableLlm::is_set() const {
  std::shared_lock lock(mutex_);
  return current_ != nullptr;
}

uint64_t SwappableLlm::model_epoch() const {
  std::shared_lock lock(mutex_);
  return epoch_;
}

boost::asio::awaitable<base::expected<void, core::Error>> SwappableLlm::generate(
    core::GenerateRequest&& request, core::TokenCallback&& on_token) {
  core::GenerateRequest req = std::move(request);
  core::TokenCallback callback = std::move(on_token);
  std::shared_ptr<core::Llm> model;
  {
    std::shared_lock lock(mutex_);
    // This copy keeps the model alive across the co_await below, after the lock is released.
    model = current_;
  }
  if (!model) {
    co_return base::unexpected(
        core::Error::llm("ローカル LLM が未設定です (モデルを選択してください)"));
  }
  co_return co_await model->generate(std::move(req), std::move(callback));
}

}  // namespace notebook
