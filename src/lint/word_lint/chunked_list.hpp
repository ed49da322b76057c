// A list that only grows, held in chunks that double up to a bound: appending never moves what
// is held, so a long list takes its own size and one chunk of slack, without the copies and freed
// buffers of a growing vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace word_lint {

template <class T>
class ChunkedList {
 public:
  static constexpr size_t kFirstChunk = 4;
  static constexpr size_t kMaxChunk = size_t{1} << 14;

  void push_back(const T& value) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      std::vector<T>& next = chunks_.emplace_back();
      next.reserve(chunks_.size() == 1
                       ? kFirstChunk
                       : std::min(kMaxChunk, chunks_[chunks_.size() - 2].size() * 2));
    }
    chunks_.back().push_back(value);
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Gives the memory back as well.
  void clear() {
    std::vector<std::vector<T>>().swap(chunks_);
    size_ = 0;
  }
  // Calls f on each value in the order appended.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& chunk : chunks_) {
      for (const T& value : chunk) f(value);
    }
  }

 private:
  std::vector<std::vector<T>> chunks_;
  size_t size_ = 0;
};

}  // namespace word_lint
