// What a lint found in each block of its last check, for the lints that take blocks whole: a
// block of the next check that is the same block (the block cache hands out one handle per
// text) reuses its result instead of being scanned again. The memo holds weak handles to the
// blocks it keys by: a block lives only as long as the block cache, a store's last parse or a
// check keeps it, while its handle's control block stays, so a block's identity is never reused
// for another text while its result is kept. A block that is gone (evicted and left by the last
// parse, or too large for the cache) is scanned again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lint/zarvi_lint_core/document.hpp"
#include "lint/zarvi_lint_core/hooks.hpp"

namespace zarvi_lint_core {

// Empties a list of a check's blocks for the next check, giving back the room of more than
// kMostKeptTexts of them.
template <class T>
void empty_list(std::vector<T>& list) {
  if (list.capacity() > kMostKeptTexts) {
    std::vector<T>().swap(list);
  } else {
    list.clear();
  }
}

// Makes `walked`, a lint's list of the blocks of the check under way, the list of the last check
// and empties it for the next. The list of a check of more than kMostKeptTexts blocks is not
// kept: the memo does not keep their results either.
template <class T>
void keep_walked(std::vector<T>& walked, std::vector<T>& last) {
  if (walked.size() > kMostKeptTexts) {
    std::vector<T>().swap(last);
  } else {
    last.swap(walked);
  }
  empty_list(walked);
}

// The blocks of a check of very many texts that hold something for a lint, one bit each: the lint
// adds up their counts as it walks and keeps no record of them, then scans those that hold a
// reported word again for their places, in block order, from the check's blocks.
class HeldBlocks {
 public:
  // The block the walk is at.
  void mark(const LintContext& ctx) {
    const size_t word = ctx.block_index / 64;
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, (ctx.block_count + 63) / 64));
    bits_[word] |= uint64_t{1} << (ctx.block_index % 64);
  }
  bool empty() const { return bits_.empty(); }
  void clear() { std::vector<uint64_t>().swap(bits_); }
  // Calls on_record(record) for each of `records`, a lint's list of the blocks of the check with
  // their indexes (and their results' `entries` and `sites`), that is `wanted`, and
  // on_held(index) for each marked block, all in block order; stops at the first failure.
  template <class Record, class Wanted, class OnRecord, class OnHeld>
  HookResult in_block_order(const std::vector<Record>& records, Wanted&& wanted,
                            OnRecord&& on_record, OnHeld&& on_held) const {
    // The results of the records ahead are fetched while this one's are read: each block's lie
    // apart from the others'.
    constexpr size_t kAhead = 8;
    size_t k = 0;
    const auto record_before = [&](size_t index) {
      for (; k < records.size() && records[k].index < index; ++k) {
        if (k + kAhead < records.size() && wanted(records[k + kAhead])) {
          __builtin_prefetch(records[k + kAhead].entries);
          __builtin_prefetch(records[k + kAhead].sites);
        }
        if (wanted(records[k])) on_record(records[k]);
      }
    };
    for (size_t word = 0; word < bits_.size(); ++word) {
      for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
        const size_t index = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        record_before(index);
        if (auto r = on_held(index); !r) return r;
      }
    }
    record_before(SIZE_MAX);
    return {};
  }

 private:
  std::vector<uint64_t> bits_;
};

// The results of blocks met a little before in the check under way, by block: the copies of a
// text in a check of very many texts share one block, and so one result. The check holds its
// blocks, so a block's address is not reused while the table lives; `clear` it with the check.
template <class Result>
class RecentResults {
 public:
  using ResultRef = std::shared_ptr<const Result>;

  const ResultRef* find(const Block* block) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slot_of(block)];
    return slot.block == block ? &slot.result : nullptr;
  }
  void put(const Block* block, ResultRef result) {
    if (slots_.empty()) slots_.resize(kSlots);
    slots_[slot_of(block)] = {block, std::move(result)};
  }
  void clear() { std::vector<Slot>().swap(slots_); }

 private:
  static constexpr size_t kSlots = 256;
  struct Slot {
    const Block* block = nullptr;
    ResultRef result;
  };
  static size_t slot_of(const Block* block) {
    return (reinterpret_cast<uintptr_t>(block) >> 4) % kSlots;
  }
  std::vector<Slot> slots_;
};

template <class Result>
class BlockMemo {
 public:
  using ResultRef = std::shared_ptr<const Result>;

  // A new check: what the last one found stays findable until `finish`.
  void start() {
    // A check that ended before `finish` took entries over: the last check's are no longer all
    // here.
    if (!current_.empty()) whole_ = false;
    current_.clear();
    cursor_ = 0;
    passing_ = 0;
  }

  // Whether the last check's entries are all still here or handed over to the check under way.
  bool whole() const { return whole_; }

  // Calls f(result) for each result of the last check that the check under way did not take
  // over: the blocks it no longer has.
  template <class F>
  void for_each_left(F&& f) const {
    for (const Entry& e : last_) {
      if (e.result) f(*e.result);
    }
  }

  // The result kept for `block` by the last check, else null. The blocks of a check are asked
  // for in order; a block is looked for near the place where the last check had the one after
  // the previous hit, which finds every block of an edit that replaced, added or removed texts
  // without a table of all blocks. A block moved far away is scanned again.
  const Result* find(const BlockRef& block) {
    hit_ = kNone;
    for (size_t i = cursor_; i < last_.size() && i < cursor_ + kWindow; ++i) {
      if (same(last_[i].block, block)) {
        cursor_ = i + 1;
        hit_ = i;
        return last_[i].result.get();
      }
    }
    return nullptr;
  }

  // Where the last check had the result that `find` has just found, in its block order: a lint
  // that keeps its own records of the last check in that order reads them there, without
  // reaching into the result.
  size_t found_at() const { return hit_; }

  // Records for the check under way, in block order, the result that `find` has just found.
  void keep_found() { current_.push_back(std::move(last_[hit_])); }

  // Records the result of `block` for the check under way, in block order. The result of a
  // block that the block cache does not keep goes at `finish`: no later check meets that block.
  void keep(const BlockRef& block, ResultRef result) {
    const bool lasting = block_cache_keeps(*block);
    if (!lasting) ++passing_;
    current_.push_back({block, std::move(result), lasting});
  }

  // The result recorded for the i-th block of the check under way.
  ResultRef& kept(size_t i) { return current_[i].result; }

  // The check under way becomes the last check. Without the results it dropped, the last
  // check's entries are no longer whole.
  void finish() {
    last_.swap(current_);
    empty_list(current_);
    cursor_ = 0;
    whole_ = true;
    // A check of more than kMostKeptTexts blocks, or of blocks that no later check meets, leaves
    // no entry at all.
    if (last_.size() > kMostKeptTexts || (passing_ > 0 && passing_ == last_.size())) {
      passing_ = 0;
      whole_ = false;
      std::vector<Entry>().swap(last_);
      return;
    }
    if (passing_ == 0) return;
    passing_ = 0;
    for (Entry& e : last_) {
      if (e.lasting) continue;
      e.block.reset();
      e.result.reset();
      whole_ = false;
    }
  }

  void clear() {
    last_.clear();
    current_.clear();
    cursor_ = 0;
    passing_ = 0;
    whole_ = true;
  }

 private:
  static constexpr size_t kWindow = 8;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Entry {
    std::weak_ptr<const Block> block;
    ResultRef result;
    bool lasting = true;  // the block cache keeps the block
  };
  static bool same(const std::weak_ptr<const Block>& a, const BlockRef& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }
  std::vector<Entry> last_;
  std::vector<Entry> current_;
  size_t cursor_ = 0;
  size_t passing_ = 0;  // entries of the check under way whose block the cache does not keep
  size_t hit_ = kNone;
  bool whole_ = true;
};

}  // namespace zarvi_lint_core
