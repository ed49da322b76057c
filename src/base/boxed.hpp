// An optional value kept on the heap: a record of which very many are held, and which only now
// and then carries a large member, pays a pointer for it instead of the member's whole size.
// Copies are deep and comparison is by value, as with std::optional; the value is held as an
// engaged std::optional, which the functions that take one read without a copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace base {

template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
  Boxed(T value)            // NOLINT(google-explicit-constructor): as std::optional
      : p_(std::make_unique<std::optional<T>>(std::move(value))) {}
  Boxed(const std::optional<T>& value)  // NOLINT(google-explicit-constructor)
      : p_(value ? std::make_unique<std::optional<T>>(value) : nullptr) {}
  Boxed(std::optional<T>&& value)  // NOLINT(google-explicit-constructor)
      : p_(value ? std::make_unique<std::optional<T>>(std::move(value)) : nullptr) {}
  Boxed(const Boxed& other)
      : p_(other.p_ ? std::make_unique<std::optional<T>>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<std::optional<T>>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    p_ = std::make_unique<std::optional<T>>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return **p_; }
  const T& operator*() const { return **p_; }
  T* operator->() { return &**p_; }
  const T* operator->() const { return &**p_; }
  void reset() { p_.reset(); }
  // The value as a std::optional, for the functions that take one.
  const std::optional<T>& optional() const {
    static const std::optional<T> none;
    return p_ ? *p_ : none;
  }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.p_ && b.p_ ? **a.p_ == **b.p_ : a.p_ == b.p_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.p_; }

 private:
  std::unique_ptr<std::optional<T>> p_;  // engaged when there is one
};

// A vector kept on the heap, for a member that most of very many records leave empty: an empty
// one is a null pointer. Copies are deep and comparison is by value, as with std::vector.
template <class T>
class BoxedVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  BoxedVector() = default;
  BoxedVector(std::vector<T> items)  // NOLINT(google-explicit-constructor): as std::vector
      : p_(items.empty() ? nullptr : std::make_unique<std::vector<T>>(std::move(items))) {}
  BoxedVector(const BoxedVector& other)
      : p_(other.p_ ? std::make_unique<std::vector<T>>(*other.p_) : nullptr) {}
  BoxedVector(BoxedVector&&) noexcept = default;
  BoxedVector& operator=(const BoxedVector& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<std::vector<T>>(*other.p_) : nullptr;
    return *this;
  }
  BoxedVector& operator=(BoxedVector&&) noexcept = default;

  bool empty() const { return !p_ || p_->empty(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  T* begin() { return p_ ? p_->data() : nullptr; }
  T* end() { return p_ ? p_->data() + p_->size() : nullptr; }
  const T* begin() const { return p_ ? p_->data() : nullptr; }
  const T* end() const { return p_ ? p_->data() + p_->size() : nullptr; }
  T& operator[](size_t i) { return (*p_)[i]; }
  const T& operator[](size_t i) const { return (*p_)[i]; }
  T& back() { return p_->back(); }
  const T& back() const { return p_->back(); }
  void push_back(T item) {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    p_->push_back(std::move(item));
  }
  void clear() { p_.reset(); }

  friend bool operator==(const BoxedVector& a, const BoxedVector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::unique_ptr<std::vector<T>> p_;  // none or not empty
};

}  // namespace base
