// Lattice construction and best-path search over a Dictionary. A Lattice holds the buffers of
// one caller and is used by one thread at a time; any number of them may read one Dictionary.
#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

// An array whose appends are one store in the common case; it keeps its storage from one
// analysis to the next.
template <class T>
class Arena {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  // Keeps the first n items (n <= size()).
  void truncate(size_t n) { size_ = n; }
  // Gives the storage back once it holds more than `items`.
  void release_above(size_t items) {
    if (items_.size() > items) std::vector<T>().swap(items_), size_ = 0;
  }
  void release() { release_above(0); }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  void push(const T& v) {
    if (size_ == items_.size()) grow();
    items_[size_++] = v;
  }

 private:
  void grow() { items_.resize(items_.empty() ? 1024 : items_.size() * 2); }
  std::vector<T> items_;
  size_t size_ = 0;
};

// A token of the best path; its feature text is Dictionary::feature_of(id).
struct TokenRecord {
  uint32_t start = 0;  // inputs are below 4 GiB
  uint32_t end = 0;
  uint32_t id = 0;   // lexicon entry, or unknown entry with kUnknownBit
  int64_t cost = 0;  // best path cost up to and including this token
};

// An optional cap on grouped unknown words: runs longer than max_len + 1 characters are not
// offered as one word. Every loader leaves it off.
struct GroupLimit {
  uint64_t max_len = 0;
  bool on = false;
};

// How much of a long input's lattice the full analysis holds at once. A line of at most
// `flat_bytes` starts on the flat road: a node list head per input byte and every node kept, the
// fewest steps per node; with the defaults it holds at most about 2 MB of nodes (32 bytes each) and
// 256 KB of heads. Once it holds `flat_nodes` nodes, or from its start when it is longer, it goes
// on along the compacting road: node lists of ends up to `ring_bytes` ahead of the current position
// live in a ring, farther ones in a map, of the nodes ending at one place with one right id only
// the one a following word would take is kept, and once `compact_nodes` nodes are held, the part of
// the best path that every live node's path shares is moved into the token list and the nodes no
// live path reaches are dropped. Neither road nor the switch changes the result, only the memory: a
// compacting lattice holds the nodes of the stretch its paths have not yet agreed on, not of the
// whole input. Text whose paths do not agree for `hold_nodes` nodes (one kana repeated, where the
// paths to odd and even ends differ back to the start; a run of hiragana that a grouped unknown
// word spans to its end) is cut: the best path to the nearest end then held is settled and the
// analysis goes on from its last node alone.
struct Window {
  uint32_t ring_bytes = 1u << 12;  // a power of two
  size_t compact_nodes = size_t{1} << 16;
  size_t hold_nodes = size_t{1} << 17;
  uint64_t flat_bytes = uint64_t{1} << 16;
  size_t flat_nodes = size_t{1} << 16;
};

class Lattice {
 public:
  Lattice(const Dictionary& dict, GroupLimit limit, Window window = {})
      : dict_(dict), limit_(limit), window_(window) {}
  const Dictionary& dictionary() const { return dict_; }

  // Full analysis: on success `tokens()` holds the best path in text order. On failure the
  // token list is empty. Costs are 64-bit sums, so long inputs cannot wrap.
  Result<void> analyse(std::string_view text);
  // The same, handing the best path over as it is settled: `each` is called with the next
  // tokens in `tokens()` (at least kBatchTokens of them, fewer at the end), which are dropped
  // when it returns, so a long input's tokens are not all held here at once. The token list is
  // empty afterwards. On failure, tokens already handed over are not taken back.
  Result<void> analyse(std::string_view text, const std::function<void()>& each);
  static constexpr size_t kBatchTokens = 4096;
  const std::vector<TokenRecord>& tokens() const { return tokens_; }

  // The number of tokens on a best path, over the pruned candidate lists.
  Result<uint64_t> count(std::string_view text);

  // Clears the result without touching capacity (an input refused before analysis keeps it).
  void clear_result() { tokens_.clear(); }
  // Clears the result and gives back the storage of the tokens and of the lattice.
  void release();

 private:
  struct Node {
    int64_t cost;
    uint32_t id;
    uint32_t start;
    uint32_t end;
    uint32_t prev;
    uint32_t next;
    uint16_t right_id;
  };
  struct CountNode {
    int64_t cost;
    uint32_t count;
    uint32_t next;
    uint16_t right_id;
  };
  struct Pred {
    int64_t cost;
    // (cost - pred_floor_ + 2^31) << 32 | tie, where the tie is the index (count) or its
    // complement (full analysis), so that the least key plus the connection cost in the high
    // half picks the predecessor the search picks; valid when pred_keys_ is set.
    uint64_t key;
    uint32_t index;
    uint16_t right_id;
  };
  // The best predecessor for one left id at the current position, valid while `stamp` is it.
  struct Best {
    int64_t cost;
    uint32_t index;
    uint32_t stamp;
  };

  // The count, and the full analysis on the flat or on the compacting road (see Window).
  enum class Road { kCount, kFlat, kRing };
  // Reads the text from `from` on, with the lattice of the text before it in place; returns where
  // it stopped: the text's end, or on the flat road the position where it reached its bound.
  template <Road kRoad>
  Result<uint64_t> build(std::string_view text, uint64_t from);
  // Gathers the nodes ending at the current position into preds_, one per right id: the
  // cheapest, the newest of equal ones for the full analysis and the oldest for the count, which
  // is what the search over all of them would pick for any following word.
  template <bool kFull>
  void gather_preds(uint32_t head);
  // The best predecessor for the matrix row at `row`, over the keys or by comparing.
  template <bool kFull>
  Best best_by_key(const LeArray<int16_t>& costs, size_t row) const;
  template <bool kFull>
  Best best_by_search(const LeArray<int16_t>& costs, size_t row) const;
  // Adds a node for a candidate spanning [s, e) linked to its best predecessor; false (and
  // too_large_ set) when the node array is full.
  template <Road kRoad>
  bool add(uint32_t id, int32_t word_cost, uint16_t left_id, uint16_t right_id, uint32_t s,
           uint32_t e);
  // The lexicon words starting at `z`; `ahead` is the next character, as the last call left it.
  struct Ahead;
  template <Road kRoad>
  void lookup_lexicon(std::string_view text, uint32_t z, Ahead& ahead);
  template <Road kRoad>
  void add_trie_node(uint32_t node, uint32_t s, uint32_t e);
  const std::vector<uint32_t>& categories_of(uint32_t cp) const;
  // The head of the node list of the nodes ending at `e`, which is at or after the current
  // position: in the ring, or in the map of far ends.
  uint32_t& end_head(uint32_t e);
  // Takes the list of the current position `z` out of the map of far ends, if it is there, and
  // returns its head; far ends before `z` (inside a character) are dropped.
  uint32_t take_head(uint32_t z);
  // Empties the ring's slots of the ends before `z`.
  void clear_ring_to(uint32_t z);
  // Moves the node lists of the ends from `z` on out of the flat road's heads into the ring and
  // the map, for the compacting road to go on from `z`.
  void to_ring(uint32_t z);
  // The compaction described at Window, before the current position is read, and the cut.
  void compact();
  void cut();
  // Appends the tokens of the best path from the root to node `last`, which are settled.
  void settle(uint32_t last);
  // Hands the settled tokens to the caller's `each`, if any, once there are enough of them.
  void hand_over(size_t at_least);

  const Dictionary& dict_;
  GroupLimit limit_;
  Window window_;
  Arena<Node> nodes_;
  std::vector<uint32_t> end_ring_;          // window_.ring_bytes heads, by end modulo its size
  std::map<uint32_t, uint32_t> far_heads_;  // end -> head, for ends a ring's length ahead or more
  uint32_t far_first_ = kNone;              // the least key of far_heads_
  const uint8_t* text_ = nullptr;           // of the full analysis under way
  uint64_t text_size_ = 0;
  uint32_t position_ = 0;                // the position being read
  uint32_t ring_cleared_ = 0;            // the ring's slots before it are empty
  size_t compact_at_ = 0;                // the node count of the next compaction
  std::vector<uint32_t> kept_, walked_;  // compaction's scratch
  Arena<CountNode> count_nodes_;
  // By end: the head of the node list of the nodes ending there, for the count and the flat road.
  std::vector<uint32_t> heads_;
  // The nodes ending at the current position, at most one per right id.
  std::vector<Pred> preds_;
  uint32_t pred_count_ = 0;
  int64_t pred_floor_ = 0;           // the cost the keys are relative to
  bool pred_keys_ = false;           // the costs in preds_ lie close enough together for the keys
  std::vector<uint32_t> pred_slot_;  // by right id: its entry in preds_ plus stamp_ << 16
  std::vector<Best> best_;           // by left id
  uint32_t stamp_ = 0;  // one per position of any analysis, so neither table needs clearing
  std::vector<TokenRecord> tokens_;
  const std::function<void()>* each_ = nullptr;  // of the analysis under way
  uint64_t added_count_ = 0;                     // candidates added so far, merged ones included
  bool too_large_ = false;
};

}  // namespace analyser
