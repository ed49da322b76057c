// The cancellation flag that work polls and its caller, or a client that left, sets.
#pragma once

#include <atomic>
#include <memory>

namespace base {

// Copies share one flag. A default-made flag is none at all: it never reads as cancelled, and
// cancel() on it does nothing. Polling is one load for the flag and one for each parent, cheap
// enough for an inner loop.
class CancelFlag {
 public:
  CancelFlag() = default;
  // A flag of its own, cleared or already set.
  static CancelFlag make(bool set = false) {
    CancelFlag flag;
    flag.state_ = std::make_shared<std::atomic<bool>>(set);
    return flag;
  }

  // A flag of its own that also reads as cancelled once `parent` or any of its ancestors is;
  // cancelling it leaves them alone.
  static CancelFlag child_of(const CancelFlag& parent) {
    CancelFlag flag = make();
    if (parent) flag.parent_ = std::make_shared<const CancelFlag>(parent);
    return flag;
  }

  // Sets the flag for every copy; it stays set.
  void cancel() const {
    if (state_) state_->store(true, std::memory_order_release);
  }
  bool cancelled() const {
    return (state_ && state_->load(std::memory_order_acquire)) || (parent_ && parent_->cancelled());
  }

  // Whether this is a flag that can be set (not a default-made one).
  explicit operator bool() const { return state_ != nullptr; }
  // Whether both are copies of one flag.
  bool operator==(const CancelFlag& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
  std::shared_ptr<const CancelFlag> parent_;
};

// The flag that never cancels, for a default argument: a coroutine keeps its reference parameters,
// so a default-made temporary would be gone before the frame reads it.
inline const CancelFlag kNoCancel;

}  // namespace base
