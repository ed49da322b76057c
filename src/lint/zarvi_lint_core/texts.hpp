// The texts of a check, as a list of strings or packed into one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvi_lint_core {

// Texts held in one buffer, cut at their ends: very many short texts cost their bytes and four
// bytes each, instead of a string each beside the heap of the longer ones.
class PackedTexts {
 public:
  // Whether these texts fit one buffer cut at 32-bit offsets.
  static bool fits(std::span<const std::string> texts) {
    size_t bytes = 0;
    for (const std::string& text : texts) {
      bytes += text.size();
      if (bytes > kMostBytes) return false;
    }
    return true;
  }
  // Packs the texts (which must fit) and lets the strings go.
  explicit PackedTexts(std::vector<std::string>&& texts) {
    size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    bytes_.reserve(bytes);
    ends_.reserve(texts.size());
    for (std::string& text : texts) {
      bytes_.append(text);
      ends_.push_back(static_cast<uint32_t>(bytes_.size()));
      std::string().swap(text);
    }
    std::vector<std::string>().swap(texts);
  }

  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  static constexpr size_t kMostBytes = std::numeric_limits<uint32_t>::max();
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

// A borrowed list of the texts of a check, one block each: strings, or packed texts, which the
// blocks of a parse may then point into (holding them) instead of copying their lines.
class Texts {
 public:
  Texts(std::span<const std::string> strings) : strings_(strings) {}     // NOLINT: a view of them
  Texts(const std::vector<std::string>& strings) : strings_(strings) {}  // NOLINT: a view of them
  explicit Texts(std::shared_ptr<const PackedTexts> packed) : packed_(std::move(packed)) {}

  size_t size() const { return packed_ ? packed_->size() : strings_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view operator[](size_t i) const {
    return packed_ ? (*packed_)[i] : std::string_view(strings_[i]);
  }
  // Calls f(text) on each text in order, choosing the kind of list once.
  template <class F>
  void each(F&& f) const {
    if (packed_) {
      for (size_t i = 0; i < packed_->size(); ++i) f((*packed_)[i]);
    } else {
      for (const std::string& text : strings_) f(std::string_view(text));
    }
  }
  // Null for strings.
  const std::shared_ptr<const PackedTexts>& packed() const { return packed_; }

 private:
  std::span<const std::string> strings_;
  std::shared_ptr<const PackedTexts> packed_;
};

}  // namespace zarvi_lint_core
