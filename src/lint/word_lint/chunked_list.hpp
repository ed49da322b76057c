// A list that only grows, held in chunks that double up to a bound: appending never moves what
// is held, so a long list takes its own size and one chunk of slack, without the copies and freed
// buffers of a growing vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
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

// Runs of values that stay where they are put until `clear`, each in one piece: many short runs
// share chunks of a fixed size, a long run takes one of its own.
template <class T>
class RunStore {
 public:
  static constexpr size_t kChunk = size_t{1} << 14;

  // Where the copy of `run` lies; null for an empty run.
  const T* append(std::span<const T> run) {
    if (run.empty()) return nullptr;
    if (run.size() > kChunk / 4) {
      own_.push_back(std::make_unique<T[]>(run.size()));
      std::copy(run.begin(), run.end(), own_.back().get());
      return own_.back().get();
    }
    if (chunks_.empty() || used_ + run.size() > kChunk) {
      chunks_.push_back(std::make_unique<T[]>(kChunk));
      used_ = 0;
    }
    T* at = chunks_.back().get() + used_;
    std::copy(run.begin(), run.end(), at);
    used_ += run.size();
    return at;
  }
  // Gives the memory back as well.
  void clear() {
    std::vector<std::unique_ptr<T[]>>().swap(chunks_);
    std::vector<std::unique_ptr<T[]>>().swap(own_);
    used_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::vector<std::unique_ptr<T[]>> own_;
  size_t used_ = 0;
};

}  // namespace word_lint
