/*
 * Gives out the 32-bit numbers behind shared handles, stores feature lists in one of two forms,
 * and answers lookups by feature name and byte position. A handle's maker puts its heap node into
 * the table with `add`, readers reach the node without a lock, and the last drop calls `remove`
 * before deleting it. A feature list's `slot_` tells which union member is alive, so constructors,
 * moves and the destructor must keep the two in step.
 */
#include "lint/tokenizer/token.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace tokenizer {

static_assert(sizeof(Token) == 16, "a line's tokens are 16 bytes each");
static_assert(sizeof(FeatureValues) == 16,
              "a feature list is a pointer or a text, and two numbers");

namespace {

// The table's writer side, in shards that threads take in turn, so that threads which make and
// drop values at once seldom wait for one another. Shard s hands out the numbers s * 2^29 + 1
// on, in order, so that the slots a thread uses lie together. A free slot holds the number of
// the next free one of its shard, so the free lists need no storage of their own. Trivially
// destructible: handles held by static objects may outlive every other static.
constexpr uint32_t kShardBits = 3, kShards = uint32_t{1} << kShardBits;
constexpr uint32_t kShardNumbers = uint32_t{1} << (32 - kShardBits);

struct Shard {
  std::mutex mutex;
  uint32_t free_head = HandleTable::kNone;
  uint32_t made = 0;  // numbers handed out for the first time
};
Shard shards[kShards];
std::atomic<uint32_t> next_shard{0};

Shard& shard_of(uint32_t id) { return shards[id / kShardNumbers]; }

// A thread keeps its shard for life; the ninth thread gets 8 % 8 = 0 and shares with the first.
// Removal goes by the number instead, so a thread may free into another's shard.
uint32_t this_threads_shard() {
  thread_local const uint32_t shard = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

// Number 5 is stored as 11, and shifting right gives 5 back. The low bit is set, which an aligned
// node pointer never has.
void* free_mark(uint32_t next) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(next) << 1) | 1);
}
uint32_t next_of(void* slot) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot) >> 1);
}

}  // namespace

std::atomic<void**> HandleTable::chunks_[HandleTable::kChunks];

// Relaxed is enough because callers hold the shard's mutex, and a chunk of 2^14 numbers lies
// wholly within one shard's 2^29.
void*& HandleTable::slot(uint32_t id) {
  return chunks_[id >> kChunkBits].load(std::memory_order_relaxed)[id & kChunkMask];
}

uint32_t HandleTable::add(void* node) {
  const uint32_t s = this_threads_shard();
  Shard& shard = shards[s];
  std::lock_guard lock(shard.mutex);
  uint32_t id = shard.free_head;
  if (id != kNone) {
    void*& free = slot(id);
    // The next free number must be read before `node` overwrites it in the same slot.
    shard.free_head = next_of(free);
    free = node;
    return id;
  }
  if (shard.made == kShardNumbers - 1) throw std::bad_alloc();  // the shard's numbers used up
  // Counting from 1 keeps shard 0 from giving out kNone. Shard 1 begins at 536870913, and the
  // limit above stops a shard before its numbers run into the next one's.
  id = s * kShardNumbers + ++shard.made;
  std::atomic<void**>& chunk = chunks_[id >> kChunkBits];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    // Pairs with the acquire load in `at`, which reads the chunk pointer without the mutex.
    chunk.store(new void*[size_t{1} << kChunkBits], std::memory_order_release);
  }
  slot(id) = node;
  return id;
}

void HandleTable::remove(uint32_t id) {
  Shard& shard = shard_of(id);
  std::lock_guard lock(shard.mutex);
  slot(id) = free_mark(shard.free_head);
  shard.free_head = id;
}

FeatureValues::FeatureValues(std::vector<std::string> entries)
    : every_(nullptr), size_(static_cast<uint32_t>(entries.size())) {
  size_t others = 0, slot = 0;
  // Stops at the second entry that is not "*", since that already decides for the full array.
  // {"*", "*", "party", "*"} ends with one such entry and `slot` 2.
  for (size_t i = 0; i < entries.size() && others < 2; ++i) {
    if (entries[i] != "*") {
      ++others;
      slot = i;
    }
  }
  if (others >= 2) {
    every_ = new std::string[entries.size()];
    std::move(entries.begin(), entries.end(), every_);
    return;
  }
  if (others == 1) {
    new (&one_) Text(Text::make(std::move(entries[slot])));
    slot_ = static_cast<uint32_t>(slot);
  } else {
    new (&one_) Text();
    // One past the last index, so `operator[]` never matches it and never dereferences the empty
    // handle.
    slot_ = size_;
  }
}

// `one_` is initialised before `slot_`, which therefore tests `one_` and not the moved-from
// `value`. With count 2 and slot 5, `slot_` becomes 2 and both entries read "*".
FeatureValues::FeatureValues(size_t count, size_t slot, Text value)
    : one_(std::move(value)),
      size_(static_cast<uint32_t>(count)),
      slot_(static_cast<uint32_t>(one_ ? std::min(slot, count) : count)) {}

FeatureValues::FeatureValues(const FeatureValues& other)
    : every_(nullptr), size_(other.size_), slot_(other.slot_) {
  if (slot_ != kEvery) {
    new (&one_) Text(other.one_);
  } else if (other.every_ != nullptr) {
    // Held until every entry is copied: a throw on the way frees it.
    std::unique_ptr<std::string[]> copy(new std::string[size_]);
    std::copy(other.every_, other.every_ + size_, copy.get());
    every_ = copy.release();
  }
}

FeatureValues::FeatureValues(FeatureValues&& other) noexcept
    : every_(nullptr), size_(other.size_), slot_(other.slot_) {
  if (slot_ != kEvery) {
    new (&one_) Text(std::move(other.one_));
    // Leaves the source an empty list that can still be destroyed or assigned to.
    other.size_ = other.slot_ = 0;
  } else {
    every_ = std::exchange(other.every_, nullptr);
    other.size_ = 0;
  }
}

// The argument is already a separate list, so a copy that throws leaves this one untouched and
// self-assignment works. Destroying and rebuilding lets the live union member change.
FeatureValues& FeatureValues::operator=(FeatureValues other) noexcept {
  this->~FeatureValues();
  new (this) FeatureValues(std::move(other));
  return *this;
}

FeatureValues::~FeatureValues() {
  if (slot_ == kEvery) {
    delete[] every_;
  } else {
    one_.~Text();
  }
}

// Never freed, so references to it stay valid even while static objects are destroyed.
const std::string& FeatureValues::star() {
  static const std::string* const kStar = new std::string("*");
  return *kStar;
}

// An estimate: strings with capacity up to 15 count as stored inline. With 8-byte size_t and
// 32-byte strings, an array of three short entries gives 8 + 96 = 104.
size_t FeatureValues::heap_bytes() const {
  auto long_text = [](const std::string& e) { return e.capacity() > 15 ? e.capacity() + 1 : 0; };
  if (slot_ == kEvery) {
    size_t bytes = every_ != nullptr ? sizeof(size_t) + size_ * sizeof(std::string) : 0;
    for (uint32_t i = 0; i < size_; ++i) bytes += long_text(every_[i]);
    return bytes;
  }
  // A text that other handles share (a token's surface) is theirs to count.
  if (!one_ || one_.use_count() > 1) return 0;
  return sizeof(std::atomic<size_t>) + sizeof(std::string) + long_text(*one_);
}

// Compares entries as read, so the storage form does not matter; sizes go first because std::equal
// is given no end for `b`.
bool operator==(const FeatureValues& a, const FeatureValues& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const FeatureValues& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::optional<size_t> feature_index(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, size_t>, 22> kNames = {{
      {"pos", 0},      {"pos0", 0},   {"品詞", 0},    {"品詞0", 0},  {"pos1", 1},     {"品詞1", 1},
      {"pos2", 2},     {"品詞2", 2},  {"pos3", 3},    {"品詞3", 3},  {"inf_type", 4}, {"活用型", 4},
      {"inf_form", 5}, {"活用形", 5}, {"lemma", 6},   {"原形", 6},   {"kana", 7},     {"読み", 7},
      {"pron", 8},     {"発音", 8},   {"surface", 9}, {"表層形", 9},
  }};
  for (const auto& [n, i] : kNames) {
    if (n == name) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> Token::feature(std::string_view name) const {
  const auto i = feature_index(name);
  if (!i) return std::nullopt;
  // Answered before `features` is looked at, so a token without a list still gives its surface.
  if (*i == kSurfaceFeature) return surface_text();
  if (!features || *i >= features->size()) return std::nullopt;
  return std::string_view((*features)[*i]);
}

// Both searches need starts and ends in ascending order. For tokens 0-3 and 4-6, byte 3 is found
// only as an end, byte 4 as a start, and byte 5 as neither.
bool is_token_boundary(std::span<const Token> tokens, size_t byte) {
  const auto at_start = std::lower_bound(tokens.begin(), tokens.end(), byte,
                                         [](const Token& t, size_t b) { return t.byte_start < b; });
  if (at_start != tokens.end() && at_start->byte_start == byte) return true;
  const auto at_end = std::lower_bound(tokens.begin(), tokens.end(), byte,
                                       [](const Token& t, size_t b) { return t.byte_end < b; });
  return at_end != tokens.end() && at_end->byte_end == byte;
}

}  // namespace tokenizer
