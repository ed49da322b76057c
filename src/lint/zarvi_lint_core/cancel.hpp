// The caller's cancellation source of a check.
#pragma once

#include <atomic>
#include <memory>

namespace zarvi_lint_core {

// Answers whether the caller wants the check to stop; read once per block and per line, and
// inside a long line by the tokenizer and the lints that loop over it.
class CancelToken {
 public:
  // A token that never cancels.
  CancelToken() = default;
  explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  bool is_cancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }
  // The flag itself, for engines below the framework; null for a token that never cancels.
  const std::atomic<bool>* flag() const { return flag_.get(); }

 private:
  std::shared_ptr<const std::atomic<bool>> flag_;
};

}  // namespace zarvi_lint_core
