// An immutable value shared by the copies of a record: very many records that carry the same
// value, changed now and then, pay a pointer for it instead of the member's whole size. One
// made without a value reads as T{}; comparison is by value.
#pragma once

#include <memory>
#include <utility>

namespace base {

template <class T>
class Shared {
 public:
  using value_type = T;

  Shared() = default;
  Shared(T value)  // NOLINT(google-explicit-constructor): as the value it holds
      : p_(std::make_shared<const T>(std::move(value))) {}

  const T& get() const { return p_ ? *p_ : fallback(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  friend bool operator==(const Shared& a, const Shared& b) {
    return a.p_ == b.p_ || a.get() == b.get();
  }

 private:
  static const T& fallback() {
    static const T value{};
    return value;
  }

  std::shared_ptr<const T> p_;  // none for T{}
};

}  // namespace base
