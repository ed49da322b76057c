// One token of a line as a tokenizer returns it. Tokens share their surface and feature texts
// through four-byte handles, so copying one copies two reference counts and two numbers; a
// line's tokens are 16 bytes each. Immutable once built.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tokenizer {

// The values that handles name, by a 32-bit number: a handle is then four bytes where a pointer
// takes eight, and a token's two handles and two numbers fit in 16 bytes. Numbers of dropped
// values are used again; the table's blocks of slots (16 Ki slots each) stay for the process.
// Adding and removing take one of a few locks; looking a number up takes none.
class HandleTable {
 public:
  static constexpr uint32_t kNone = 0;
  // A number for `node`, until `remove`.
  static uint32_t add(void* node);
  static void remove(uint32_t id);
  static void* at(uint32_t id) {
    return chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & kChunkMask];
  }

 private:
  static constexpr uint32_t kChunkBits = 14;
  static constexpr uint32_t kChunkMask = (uint32_t{1} << kChunkBits) - 1;
  static constexpr size_t kChunks = size_t{1} << (32 - kChunkBits);
  static void*& slot(uint32_t id);
  static std::atomic<void**> chunks_[kChunks];
};

// No mark: a handle whose value carries nothing beside its count.
struct NoMark {};

// A reference-counted handle to an immutable value, one 32-bit number wide: the count lives
// beside the value, and so does a mark of type `Mark` that its maker may set. Copies may be
// made and dropped on any thread.
template <class T, class Mark = NoMark>
class Shared {
 public:
  Shared() noexcept = default;
  template <class... A>
  static Shared make(A&&... args) {
    return make_marked(Mark{}, std::forward<A>(args)...);
  }
  template <class... A>
  static Shared make_marked(Mark mark, A&&... args) {
    auto* node = new Node{{1}, mark, T(std::forward<A>(args)...)};
    try {
      return Shared(HandleTable::add(node));
    } catch (...) {
      delete node;
      throw;
    }
  }

  Shared(const Shared& other) noexcept : id_(other.id_) {
    if (id_ != HandleTable::kNone) node()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& other) noexcept : id_(std::exchange(other.id_, HandleTable::kNone)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(id_, other.id_);
    return *this;
  }
  ~Shared() { drop(1); }

  const T& operator*() const { return node()->value; }
  const T* operator->() const { return &node()->value; }
  const T* get() const { return id_ != HandleTable::kNone ? &node()->value : nullptr; }
  explicit operator bool() const { return id_ != HandleTable::kNone; }
  // The mark it was made with; the default one for none.
  Mark mark() const { return id_ != HandleTable::kNone ? node()->mark : Mark{}; }
  // The value's number, which no other live value has; HandleTable::kNone for none.
  uint32_t id() const { return id_; }
  size_t use_count() const {
    return id_ != HandleTable::kNone ? node()->refs.load(std::memory_order_relaxed) : 0;
  }
  // References taken ahead, for a holder that hands out many copies: `reserve(n)` adds n to the
  // count in one step, each `claim()` makes a handle that owns one of them without touching the
  // count, and `release(n)` gives back n that were never claimed. The holder keeps the tally.
  void reserve(size_t n) const { node()->refs.fetch_add(n, std::memory_order_relaxed); }
  Shared claim() const { return Shared(id_); }
  void release(size_t n) const { drop(n); }
  // The same value, not an equal one.
  friend bool operator==(const Shared& a, const Shared& b) { return a.id_ == b.id_; }

 private:
  struct Node {
    std::atomic<size_t> refs;
    [[no_unique_address]] Mark mark;
    T value;
  };
  explicit Shared(uint32_t id) : id_(id) {}
  Node* node() const { return static_cast<Node*>(HandleTable::at(id_)); }
  void drop(size_t n) const {
    if (id_ == HandleTable::kNone || n == 0) return;
    Node* p = node();
    if (p->refs.fetch_sub(n, std::memory_order_acq_rel) == n) {
      HandleTable::remove(id_);
      delete p;
    }
  }
  uint32_t id_ = HandleTable::kNone;
};

using Text = Shared<std::string>;

// A token's feature texts, read by position. A list whose entries are all "*" but at most one
// keeps that one alone, as a shared text: the English tokenizer makes such a list for each
// distinct word, and its lemma is most often the word's surface text itself.
class FeatureValues {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    Iterator(const FeatureValues* list, size_t i) : list_(list), i_(i) {}
    const std::string& operator*() const { return (*list_)[i_]; }
    const std::string* operator->() const { return &(*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) { return Iterator(list_, i_++); }
    Iterator operator+(size_t n) const { return Iterator(list_, i_ + n); }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const FeatureValues* list_;
    size_t i_;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;
  using value_type = std::string;

  FeatureValues() noexcept : every_(nullptr) {}
  explicit FeatureValues(std::vector<std::string> entries);
  FeatureValues(size_t count, std::string_view value)
      : FeatureValues(std::vector<std::string>(count, std::string(value))) {}
  // `count` entries, all "*" but entry `slot`, which is `value`'s text (none: "*" too).
  FeatureValues(size_t count, size_t slot, Text value);
  FeatureValues(const FeatureValues& other);
  FeatureValues(FeatureValues&& other) noexcept;
  FeatureValues& operator=(FeatureValues other) noexcept;
  ~FeatureValues();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string& operator[](size_t i) const {
    if (slot_ == kEvery) return every_[i];
    return i == slot_ ? *one_ : star();
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }
  operator std::vector<std::string>() const { return {begin(), end()}; }
  // The heap its entries take; a text it shares with other handles is theirs to count.
  size_t heap_bytes() const;
  friend bool operator==(const FeatureValues& a, const FeatureValues& b);
  friend bool operator==(const FeatureValues& a, const std::vector<std::string>& b);

 private:
  static constexpr uint32_t kEvery = UINT32_MAX;  // `every_` holds every entry
  static const std::string& star();
  union {
    std::string* every_;  // slot_ == kEvery: size_ entries (none: null)
    Text one_;            // otherwise the entry at slot_, when slot_ < size_
  };
  uint32_t size_ = 0;
  uint32_t slot_ = kEvery;
};

// A feature list is marked with the raw id of the dictionary entry it belongs to: the word id in
// the low 31 bits, the top bit set for an entry of the unknown-word rules. A list made without a
// mark has word id 0 and no flag.
using FeatureList = Shared<FeatureValues, uint32_t>;

// Position 0 to 8 of a feature list in IPADIC order, or 9 for the surface; none for any other
// name. Names compare byte for byte ("pos", "品詞0", "lemma", "表層形", …).
std::optional<size_t> feature_index(std::string_view name);

inline constexpr size_t kSurfaceFeature = 9;

// The longest line a tokenizer takes: offsets inside a line are 32-bit.
inline constexpr size_t kMaxLineBytes = std::numeric_limits<uint32_t>::max();

// A token's position in its line is its place in the line's token list. Its place in characters
// is not kept: a long line of one-character tokens would pay four bytes a token for what only a
// finding reads; zarvi_lint_core::LineChars counts it from the line's text.
struct Token {
  Text surface;
  // Nine entries from the Japanese tokenizer; the English tokenizer fills its own.
  FeatureList features;
  uint32_t byte_start = 0;  // byte range in the line's UTF-8 text, end exclusive
  uint32_t byte_end = 0;

  std::string_view surface_text() const { return surface ? std::string_view(*surface) : ""; }
  // The dictionary's word id, and whether the analyser's unknown-word rules made the token: those
  // of its feature list's mark.
  uint32_t word_id() const { return features.mark() & 0x7FFFFFFFu; }
  bool unknown() const { return (features.mark() & 0x80000000u) != 0; }
  // The feature named `name`: the surface for position 9, else that entry of `features` when
  // the list is long enough; none otherwise.
  std::optional<std::string_view> feature(std::string_view name) const;
};

// Whether `byte` is the start or the end of one of `tokens`, which are in text order.
bool is_token_boundary(std::span<const Token> tokens, size_t byte);

}  // namespace tokenizer
