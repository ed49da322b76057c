// A value that the start-up sets and any thread reads, as a copy taken under a mutex.
#pragma once

#include <mutex>
#include <utility>

namespace base {

template <class T>
class SharedValue {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace base
