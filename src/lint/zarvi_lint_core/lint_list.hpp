// A list of findings kept small, for a lint that may report hundreds of thousands of them on one
// text: each distinct text (name, message, word) is kept once, and a finding is packed into a few
// bytes (its kind and word ids, its start against the previous finding's and its length, each as
// a variable-length number), in pieces of fixed size, so that the list never copies them as it
// grows. Findings read back as views into the list (valid while it is unchanged) or as Lint values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lint/zarvi_lint_core/lint.hpp"

namespace zarvi_lint_core {

class LintList {
 public:
  struct View {
    std::string_view name;
    std::string_view message;
    std::string_view word;
    Span span;
    Level level = Level::Warning;

    Lint lint() const {
      return {std::string(name), std::string(message), std::string(word), span, level};
    }
    operator Lint() const { return lint(); }  // NOLINT: reads as the Lint it stands for
    bool operator==(const View&) const = default;
  };

 private:
  // A finding as read back: its kind and word ids and its span within its block.
  struct Item {
    uint32_t kind = 0;
    uint32_t word = 0;
    uint64_t start = 0;
    uint64_t end = 0;
  };
  // Where a packed finding starts, and the start of the finding before it.
  struct Place {
    uint32_t piece = 0;
    uint32_t offset = 0;
    uint64_t start = 0;
  };

 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using reference = View;
    struct Arrow {
      View view;
      const View* operator->() const { return &view; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Iterator(const LintList* list, size_t index);
    View operator*() const { return list_->view(item_, run_); }
    Arrow operator->() const { return {**this}; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class LintList;
    const LintList* list_ = nullptr;
    size_t index_ = 0;
    size_t run_ = 0;  // the run of index_
    Item item_;       // the finding at index_, read
    Place next_;      // where the finding after it is packed
  };

  using value_type = View;
  using const_iterator = Iterator;

  LintList() = default;
  LintList(const LintList&) = default;
  LintList& operator=(const LintList&) = default;
  // A list moved from is left empty, so that it can be added to again.
  LintList(LintList&& other) noexcept { swap(other); }
  LintList& operator=(LintList&& other) noexcept {
    LintList taken;
    taken.swap(other);
    swap(taken);
    return *this;
  }
  void swap(LintList& other) noexcept;
  explicit LintList(const std::vector<Lint>& lints);

  void push_back(const Lint& lint) {
    add(lint.name, lint.message, lint.word, lint.span, lint.level);
  }
  void add(std::string_view name, std::string_view message, std::string_view word, Span span,
           Level level);
  // Every finding of `other` after these, in the block `block` and moved by `char_offset`
  // characters when rebased, as they are otherwise.
  void append(const LintList& other);
  void append_rebased(const LintList& other, size_t block, size_t char_offset);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  View operator[](size_t i) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }
  std::vector<Lint> to_vector() const;

  // The heap the list holds.
  size_t heap_bytes() const;

  // Finding by finding.
  bool operator==(const LintList& other) const;

 private:
  struct Kind {
    uint32_t name;
    uint32_t message;
    Level level;
    bool operator==(const Kind&) const = default;
  };
  // The findings from `first` on are in `block`, up to the next run's first.
  struct Run {
    size_t first;
    size_t block;
  };
  static constexpr size_t kPieceBytes = 16384;
  static constexpr size_t kMarkEvery = 64;  // findings
  static constexpr size_t kTextPiece = 65536;
  static constexpr size_t kTextChunk = 4096;

  // An open-addressed table of ids, at most three quarters full, whose keys the owner hashes and
  // compares.
  struct IdTable {
    std::vector<uint32_t> slots;  // id + 1, 0 for free
    size_t count = 0;
  };

  uint32_t intern(std::string_view text);
  uint32_t add_text(std::string_view text);
  uint32_t kind_of(const Kind& kind);
  void push(uint32_t kind, uint32_t word, const Span& span);
  // Reads the finding packed at `at` into `item` and moves `at` past it.
  void read(Place& at, Item& item) const;
  void append_from(const LintList& other, bool rebase, size_t block, size_t char_offset);
  std::string_view text(uint32_t id) const;
  View view(const Item& item, size_t run) const;
  size_t run_of(size_t i) const;

  // The distinct texts, each after its length as a variable-length number, in pieces of up to
  // kTextPiece bytes; a text of more than a quarter of that has a piece of its own.
  std::vector<std::vector<char>> text_pieces_;
  size_t text_piece_ = SIZE_MAX;  // the piece that short texts are added to, if any
  // Where each text is, by id in chunks of kTextChunk: its piece << 32 | its offset in the piece.
  std::vector<std::vector<uint64_t>> text_at_;
  uint32_t text_count_ = 0;
  IdTable texts_;
  std::vector<Kind> kinds_;
  IdTable kind_table_;
  // The packed findings, no finding split between two pieces; every piece but the last holds up to
  // kPieceBytes.
  std::vector<std::vector<uint8_t>> pieces_;
  std::vector<Place> marks_;  // of findings kMarkEvery, 2 × kMarkEvery, ...
  std::vector<Run> runs_;
  uint64_t last_start_ = 0;
  size_t size_ = 0;
};

}  // namespace zarvi_lint_core
