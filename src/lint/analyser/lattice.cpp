#include "lint/analyser/lattice.hpp"

#include <algorithm>
#include <array>

namespace analyser {
namespace {

inline uint32_t utf8_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

[[gnu::always_inline]] inline uint32_t decode(const uint8_t* p, uint32_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
      return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
      return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

inline bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The offset of a predecessor key's high half: costs within 2^30 of the first, plus a
// connection cost, stay inside it.
constexpr int64_t kKeyBias = int64_t{1} << 31;

// A well-formed character of two or three bytes at `at`: its code point and length.
inline bool well_formed_char(const uint8_t* b, uint64_t n, uint64_t at, uint32_t& cp,
                             uint32_t& len) {
  if (at >= n) return false;
  const uint8_t lead = b[at];
  if (lead < 0xC2 || lead > 0xEF) return false;
  len = lead <= 0xDF ? 2 : 3;
  if (at + len > n || !continuation(b[at + 1]) || (len == 3 && !continuation(b[at + 2])) ||
      (lead == 0xED && b[at + 1] >= 0xA0) || (lead == 0xE0 && b[at + 1] < 0xA0)) {
    return false;
  }
  cp = decode(b + at, len);
  return true;
}

bool share_category(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (uint32_t x : a) {
    for (uint32_t y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

}  // namespace

// The character after the one being read, when it is a well-formed one of three bytes (most of
// Japanese text): its code point and trie node, found while the current position is read. Its
// trie record is read when the walk gets there, most often from far out of the cache; asking for
// it early hides that wait, and the one decoding serves both the words that run into it and the
// lookup at its position. Positions only grow within one build, so an `at` left from an earlier
// character lies behind the current one and is never taken for it.
struct Lattice::Ahead {
  uint64_t at = ~uint64_t{0};
  uint32_t cp = 0;
  uint32_t node = kNone;

  [[gnu::always_inline]] void read(const WalkTrie& w, const uint8_t* b, uint64_t n, uint64_t a) {
    uint32_t c, len;
    if (!well_formed_char(b, n, a, c, len) || len != 3 || c >= w.code_point_table.size()) return;
    at = a;
    cp = c;
    node = w.code_point_table[c];
    if (node != kNone) __builtin_prefetch(w.words.data() + node - 1);
  }
};

const std::vector<uint32_t>& Lattice::categories_of(uint32_t cp) const {
  const CharDefinition& def = dict_.char_definition;
  if (cp <= 0xFFFF) {
    const uint32_t r = def.range_table[cp];
    return r == kNone ? def.default_categories : def.ranges[r].categories;
  }
  for (size_t i = def.ranges.size(); i-- > 0;) {
    if (def.ranges[i].first <= cp && cp < def.ranges[i].end) return def.ranges[i].categories;
  }
  return def.default_categories;
}

// Of equal totals the full analysis keeps the newest node, the count the oldest. The keys make
// that choice a minimum without branches, which would be mispredicted about every other time.
template <bool kFull>
[[gnu::always_inline]] inline Lattice::Best Lattice::best_by_key(const LeArray<int16_t>& costs,
                                                                 size_t row) const {
  uint64_t least = ~uint64_t{0};
  for (const Pred* p = preds_.data(); p != preds_.data() + pred_count_; ++p) {
    const uint64_t key = p->key + (static_cast<uint64_t>(int64_t{costs[row + p->right_id]}) << 32);
    least = key < least ? key : least;
  }
  const uint32_t tie = static_cast<uint32_t>(least);
  return {static_cast<int64_t>(least >> 32) - kKeyBias + pred_floor_, kFull ? ~tie : tie, stamp_};
}

template <bool kFull>
Lattice::Best Lattice::best_by_search(const LeArray<int16_t>& costs, size_t row) const {
  const Pred* best = preds_.data();
  int64_t best_cost = best->cost + costs[row + best->right_id];
  for (const Pred* p = best + 1; p != preds_.data() + pred_count_; ++p) {
    const int64_t total = p->cost + costs[row + p->right_id];
    if (total < best_cost ||
        (total == best_cost && (kFull ? p->index > best->index : p->index < best->index))) {
      best = p;
      best_cost = total;
    }
  }
  return {best_cost, best->index, stamp_};
}

template <Lattice::Road kRoad>
[[gnu::always_inline]] inline bool Lattice::add(uint32_t id, int32_t word_cost, uint16_t left_id,
                                                uint16_t right_id, uint32_t s, uint32_t e) {
  constexpr bool kFull = kRoad != Road::kCount;
  ++added_count_;
  Best& b = best_[left_id];
  if (b.stamp != stamp_) {
    const ConnectionMatrix& m = dict_.matrix;
    const size_t row = size_t{left_id} * m.right_count;
    b = pred_keys_ ? best_by_key<kFull>(m.costs, row) : best_by_search<kFull>(m.costs, row);
  }
  const int64_t best_total = b.cost + word_cost;
  if constexpr (kFull) {
    if (nodes_.size() >= kNone) {
      too_large_ = true;
      return false;
    }
    uint32_t* head = &heads_[e];
    if constexpr (kRoad == Road::kRing) {
      // Of the nodes ending at `e` with one right id only the one the search would pick for any
      // following word is kept: the cheapest, the newest of equal ones. (A list the flat road
      // made may hold more of one right id; the newest is the one met first, and the older
      // ones, when they stay, are no cheaper than what the search picks.)
      head = &end_head(e);
      for (uint32_t* link = head; *link != kNone; link = &nodes_[*link].next) {
        const Node& other = nodes_[*link];
        if (other.right_id != right_id) continue;
        if (best_total > other.cost) return true;
        *link = other.next;
        break;
      }
    }
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push({best_total, id, s, e, b.index, *head, right_id});
    *head = index;
  } else {
    (void)id;
    const uint32_t count = count_nodes_[b.index].count + 1;
    for (uint32_t i = heads_[e]; i != kNone; i = count_nodes_[i].next) {
      CountNode& c = count_nodes_[i];
      if (c.right_id != right_id) continue;
      if (best_total <= c.cost) c.cost = best_total, c.count = count;
      return true;
    }
    if (count_nodes_.size() >= kNone) {
      too_large_ = true;
      return false;
    }
    const uint32_t index = static_cast<uint32_t>(count_nodes_.size());
    count_nodes_.push({best_total, count, heads_[e], right_id});
    heads_[e] = index;
  }
  return true;
}

template <Lattice::Road kRoad>
[[gnu::always_inline]] inline void Lattice::add_trie_node(uint32_t node, uint32_t s, uint32_t e) {
  uint32_t count;
  if constexpr (kRoad != Road::kCount) {
    const uint32_t* c = dict_.walk.candidates(node, count);
    for (uint32_t i = 0; i < count; ++i, c += 3) {
      add<kRoad>(c[0], static_cast<int32_t>(c[1]), static_cast<uint16_t>(c[2]),
                 static_cast<uint16_t>(c[2] >> 16), s, e);
    }
  } else {
    const PrunedCandidate* c = dict_.trie.pruned.data() + dict_.walk.pruned(node, count);
    for (uint32_t i = 0; i < count; ++i) {
      add<kRoad>(0, c[i].cost, c[i].left_id, c[i].right_id, s, e);
    }
  }
}

template <Lattice::Road kRoad>
void Lattice::lookup_lexicon(std::string_view text, uint32_t z, Ahead& ahead) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data());
  const uint64_t n = text.size();
  const Dictionary& d = dict_;
  const WalkTrie& w = d.walk;
  if (w.pair_table.empty()) {
    for (uint32_t id : d.first_byte_buckets[b[z]]) {
      const LexiconEntry& en = d.entries[id];
      if (en.surface.size() <= n - z && text.compare(z, en.surface.size(), en.surface) == 0) {
        add<kRoad>(id, en.cost, en.left_id, en.right_id, z,
                   z + static_cast<uint32_t>(en.surface.size()));
      }
    }
    return;
  }
  uint32_t t = w.root_children[b[z]];
  if (t == kNone) return;
  uint64_t p = z + 1;
  bool found_character = false;
  if (!w.code_point_table.empty()) {
    // Well-formed only; a character read ahead is one of three bytes.
    uint32_t first = 0, len = 3;
    if (ahead.at == z || well_formed_char(b, n, z, first, len)) {
      const uint32_t node = ahead.at == z ? ahead.node : w.code_point_table[first];
      ahead.read(w, b, n, z + len);
      if (node != kNone) {
        if constexpr (kRoad != Road::kCount) add_trie_node<kRoad>(t, z, z + 1);
        t = node;
        p = z + len;
        add_trie_node<kRoad>(t, z, static_cast<uint32_t>(p));
        found_character = true;
        uint32_t second, len2;
        const uint32_t pairs = w.second_chars.empty() ? WalkTrie::kPairsBytewise : w.pairs_of(t);
        if (ahead.at == p) {
          second = ahead.cp;
          len2 = 3;
        }
        if (pairs != WalkTrie::kPairsBytewise &&
            (ahead.at == p || well_formed_char(b, n, p, second, len2))) {
          t = pairs == WalkTrie::kNoPairs ? kNone : w.second_char(pairs, second);
          if (t == kNone) return;
          p += len2;
          add_trie_node<kRoad>(t, z, static_cast<uint32_t>(p));
        }
      }
    }
  }
  if (!found_character) {
    add_trie_node<kRoad>(t, z, z + 1);
    if (p < n) {
      t = w.pair_table[b[z] * 256u + b[z + 1]];
      if (t == kNone) return;
      p = z + 2;
      add_trie_node<kRoad>(t, z, static_cast<uint32_t>(p));
    }
  }
  if (!w.triple_table.empty() && p == z + 2 && p < n) {
    t = w.triple_table[b[z] * 65536u + b[z + 1] * 256u + b[z + 2]];
    if (t == kNone) return;
    p = z + 3;
    add_trie_node<kRoad>(t, z, static_cast<uint32_t>(p));
  }
  while (p < n) {
    t = w.child(t, b[p]);
    if (t == kNone) return;
    ++p;
    add_trie_node<kRoad>(t, z, static_cast<uint32_t>(p));
  }
}

template <bool kFull>
void Lattice::gather_preds(uint32_t head) {
  pred_count_ = 0;
  // Stamps wrap after 65,536 positions: the slots are cleared then.
  if (++stamp_ == 0x10000) {
    stamp_ = 1;
    std::fill(pred_slot_.begin(), pred_slot_.end(), 0);
    for (Best& b : best_) b.stamp = 0;
  }
  const uint32_t tag = stamp_ << 16;
  for (uint32_t i = head; i != kNone;) {
    int64_t cost;
    uint16_t right_id;
    uint32_t next;
    if constexpr (kFull) {
      cost = nodes_[i].cost, right_id = nodes_[i].right_id, next = nodes_[i].next;
    } else {
      cost = count_nodes_[i].cost, right_id = count_nodes_[i].right_id, next = count_nodes_[i].next;
    }
    uint32_t& slot = pred_slot_[right_id];
    if ((slot & 0xFFFF0000u) != tag) {
      slot = tag | pred_count_;
      preds_[pred_count_++] = {cost, 0, i, right_id};
    } else if (Pred& p = preds_[slot & 0xFFFFu]; kFull ? cost < p.cost : cost <= p.cost) {
      p.cost = cost;
      p.index = i;
    }
    i = next;
  }
  // Keys are taken relative to the first cost, once the cheapest of each right id is known; they
  // serve while every cost lies within 2^30 of it.
  const int64_t floor = preds_[0].cost;
  pred_floor_ = floor;
  bool near = true;
  for (Pred* p = preds_.data(); p != preds_.data() + pred_count_; ++p) {
    p->key =
        static_cast<uint64_t>(p->cost - floor + kKeyBias) << 32 | (kFull ? ~p->index : p->index);
    near &= static_cast<uint64_t>(p->cost - floor + kKeyBias / 2) < kKeyBias;
  }
  pred_keys_ = near;
}

uint32_t& Lattice::end_head(uint32_t e) {
  if (e >= far_first_) {
    if (auto it = far_heads_.find(e); it != far_heads_.end()) return it->second;
  }
  if (e - position_ < window_.ring_bytes) return end_ring_[e & (window_.ring_bytes - 1)];
  auto [it, added] = far_heads_.try_emplace(e, kNone);
  far_first_ = std::min(far_first_, e);
  return it->second;
}

void Lattice::clear_ring_to(uint32_t z) {
  const uint32_t mask = window_.ring_bytes - 1;
  if (z - ring_cleared_ >= window_.ring_bytes) {
    std::fill(end_ring_.begin(), end_ring_.end(), kNone);
  } else {
    for (uint32_t p = ring_cleared_; p != z; ++p) end_ring_[p & mask] = kNone;
  }
  ring_cleared_ = z;
  while (far_first_ < z) {
    far_heads_.erase(far_heads_.begin());
    far_first_ = far_heads_.empty() ? kNone : far_heads_.begin()->first;
  }
}

uint32_t Lattice::take_head(uint32_t z) {
  position_ = z;
  clear_ring_to(z);
  if (far_first_ == z) {
    const uint32_t head = far_heads_.begin()->second;
    far_heads_.erase(far_heads_.begin());
    far_first_ = far_heads_.empty() ? kNone : far_heads_.begin()->first;
    return head;
  }
  uint32_t& slot = end_ring_[z & (window_.ring_bytes - 1)];
  const uint32_t head = slot;
  slot = kNone;
  ring_cleared_ = z + 1;
  return head;
}

void Lattice::compact() {
  clear_ring_to(position_);
  // The live nodes, those ending at the current position or after it: every later node's path
  // runs through one of them.
  kept_.clear();
  for (uint32_t head : end_ring_) {
    for (uint32_t i = head; i != kNone; i = nodes_[i].next) kept_.push_back(i);
  }
  for (const auto& [end, head] : far_heads_) {
    for (uint32_t i = head; i != kNone; i = nodes_[i].next) kept_.push_back(i);
  }
  // Their paths walked back, newest node first, until one node is left: the last node they
  // share. A node's predecessor is older than it, so the walk meets each node once.
  std::vector<uint32_t>& heap = kept_;
  std::make_heap(heap.begin(), heap.end());
  walked_.clear();
  uint32_t shared = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const uint32_t top = heap.back();
    heap.pop_back();
    while (!heap.empty() && heap.front() == top) {
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
    if (heap.empty()) {
      shared = top;
      break;
    }
    walked_.push_back(top);
    heap.push_back(nodes_[top].prev);
    std::push_heap(heap.begin(), heap.end());
  }
  if (walked_.size() > window_.hold_nodes) {
    cut();
    return;
  }
  // The path from the root to the shared node is settled: its tokens join the list.
  settle(shared);
  hand_over(kBatchTokens);
  // The shared node becomes the root (index 0) and the walked nodes follow it in their order,
  // so that the newer of two nodes keeps the greater index.
  walked_.push_back(shared);
  std::reverse(walked_.begin(), walked_.end());
  auto renumber = [this](uint32_t i) {
    if (i == kNone) return kNone;
    return static_cast<uint32_t>(std::lower_bound(walked_.begin(), walked_.end(), i) -
                                 walked_.begin());
  };
  for (size_t j = 0; j < walked_.size(); ++j) {
    Node node = nodes_[walked_[j]];
    node.prev = j == 0 ? kNone : renumber(node.prev);
    // Only a live node's list link is read again; it leads to live nodes only.
    node.next = node.end >= position_ ? renumber(node.next) : kNone;
    nodes_[j] = node;
  }
  nodes_.truncate(walked_.size());
  for (uint32_t& head : end_ring_) head = renumber(head);
  for (auto& [end, head] : far_heads_) head = renumber(head);
  compact_at_ = nodes_.size() + window_.compact_nodes;
}

void Lattice::settle(uint32_t last) {
  // Counted first, so that the tokens go straight to their places, in text order.
  size_t at = tokens_.size();
  for (uint32_t i = last; i != 0; i = nodes_[i].prev) ++at;
  if (at > tokens_.capacity()) {
    // The capacity appending one at a time would reach, so that a long input holds no more.
    size_t capacity = std::max<size_t>(tokens_.capacity(), 1);
    while (capacity < at) capacity *= 2;
    tokens_.reserve(capacity);
  }
  tokens_.resize(at);
  for (uint32_t i = last; i != 0; i = nodes_[i].prev) {
    const Node& node = nodes_[i];
    tokens_[--at] = {node.start, node.end, node.id, node.cost};
  }
}

void Lattice::hand_over(size_t at_least) {
  if (each_ == nullptr || tokens_.empty() || tokens_.size() < at_least) return;
  (*each_)();
  tokens_.clear();
}

void Lattice::cut() {
  // The nodes of the nearest end that has any, the cheapest of them (the newest of equal ones).
  // Ends inside a character are never read: the walk steps from character to character.
  uint32_t head = kNone;
  for (uint64_t at = position_;
       at - position_ < window_.ring_bytes && at <= text_size_ && head == kNone;
       at += at < text_size_ ? utf8_len(text_[at]) : 1) {
    head = end_ring_[at & (window_.ring_bytes - 1)];
  }
  if (head == kNone) head = far_heads_.begin()->second;
  uint32_t best = head;
  for (uint32_t i = head; i != kNone; i = nodes_[i].next) {
    if (nodes_[i].cost < nodes_[best].cost) best = i;
  }
  settle(best);
  hand_over(kBatchTokens);
  // The analysis goes on from that node alone.
  Node root = nodes_[best];
  root.prev = root.next = kNone;
  nodes_.clear();
  nodes_.push(root);
  std::fill(end_ring_.begin(), end_ring_.end(), kNone);
  far_heads_.clear();
  far_first_ = kNone;
  end_head(root.end) = 0;
  compact_at_ = window_.compact_nodes;
}

void Lattice::to_ring(uint32_t z) {
  end_ring_.assign(window_.ring_bytes, kNone);
  far_heads_.clear();
  far_first_ = kNone;
  position_ = ring_cleared_ = z;
  for (uint64_t e = z; e < heads_.size(); ++e) {
    if (heads_[e] != kNone) end_head(static_cast<uint32_t>(e)) = heads_[e];
  }
  // The lattice is compacted before the next position is read.
  compact_at_ = 0;
}

template <Lattice::Road kRoad>
Result<uint64_t> Lattice::build(std::string_view text, uint64_t from) {
  constexpr bool kFull = kRoad != Road::kCount;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(text.data());
  const uint64_t n = text.size();
  const Dictionary& d = dict_;
  const CharDefinition& def = d.char_definition;
  too_large_ = false;
  if (pred_slot_.empty()) {
    preds_.resize(d.matrix.right_count);
    pred_slot_.assign(d.matrix.right_count, 0);
    best_.assign(d.matrix.left_count, {0, 0, 0});
  }

  // The unknown-word run found at one position serves every later position inside it whose
  // character has the same category list, so long runs cost linear time. One run is kept per
  // list (by its categories: ranges of their own may hold equal lists): a run of characters of
  // two lists (kanji numerals and 〇) would otherwise be scanned again from each position where
  // the list changes.
  struct RunMemo {
    const std::vector<uint32_t>* list = nullptr;
    uint64_t end = 0, end_index = 0;
  };
  std::array<RunMemo, 8> memos{};
  size_t next_memo = 0;
  Ahead ahead;
  uint64_t char_index = 0;
  for (uint64_t z = from; z < n; z += utf8_len(b[z]), ++char_index) {
    uint32_t head;
    if constexpr (kRoad == Road::kRing) {
      position_ = static_cast<uint32_t>(z);
      if (nodes_.size() >= compact_at_) compact();
      head = take_head(static_cast<uint32_t>(z));
    } else {
      if (kRoad == Road::kFlat && nodes_.size() >= window_.flat_nodes) return z;
      head = heads_[z];
    }
    if (head == kNone) continue;
    gather_preds<kFull>(head);
    const uint32_t zz = static_cast<uint32_t>(z);
    const uint64_t before = added_count_;
    lookup_lexicon<kRoad>(text, zz, ahead);
    const bool lexicon_added = added_count_ != before;
    if (too_large_) return base::unexpected(Error::InputTooLarge);
    if (lexicon_added && !def.any_invoke) continue;

    const uint32_t len = utf8_len(b[z]);
    if (z + len > n) return base::unexpected(Error::InvalidDictionary);
    const uint32_t cp = decode(b + z, len);
    const std::vector<uint32_t>& list = categories_of(cp);
    const uint32_t c = list[0];
    const CharCategory& cat = def.categories[c];
    if (lexicon_added && !(cp <= 0xFFFF ? def.invoke_table[cp] != 0 : cat.invoke)) continue;

    uint64_t run_end, run_chars;
    // A list is in one memo at most. Memos fill in order, so the first empty one ends the search;
    // the same list is most often the same range's, so its address is looked for before its
    // categories are compared.
    RunMemo* memo = nullptr;
    for (RunMemo& m : memos) {
      if (m.list == &list || m.list == nullptr) {
        memo = m.list != nullptr ? &m : nullptr;
        break;
      }
    }
    if (memo == nullptr) {
      for (RunMemo& m : memos) {
        if (m.list == nullptr) break;
        if (*m.list == list) {
          memo = &m;
          break;
        }
      }
    }
    if (memo != nullptr && z < memo->end) {
      run_end = memo->end;
      run_chars = memo->end_index - char_index;
    } else {
      uint64_t q = z + len;
      run_chars = 1;
      while (q < n) {
        const uint32_t l2 = utf8_len(b[q]);
        if (q + l2 > n || !share_category(list, categories_of(decode(b + q, l2)))) break;
        q += l2;
        ++run_chars;
      }
      run_end = q;
      if (memo == nullptr) {
        memo = &memos[next_memo];
        next_memo = (next_memo + 1) % memos.size();
      }
      *memo = {&list, q, char_index + run_chars};
    }
    const uint64_t run_words = (cat.group || cat.length > 0) ? run_chars : 0;
    const bool group = cat.group && (!limit_.on || run_chars - 1 <= limit_.max_len);
    const uint64_t kmax = std::min<uint64_t>(cat.length, run_words);
    bool unknown_added = false;
    const auto& unknown = kFull ? d.unknown_index.all[c] : d.unknown_index.pruned[c];
    for (const Candidate& u : unknown) {
      const uint32_t id = u.entry | kUnknownBit;
      if (group) {
        add<kRoad>(id, u.cost, u.left_id, u.right_id, zz, static_cast<uint32_t>(run_end));
        unknown_added = true;
      }
      uint64_t pos = z;
      for (uint64_t k = 1; k <= kmax; ++k) {
        pos += utf8_len(b[pos]);
        if (k == run_words && group) continue;
        add<kRoad>(id, u.cost, u.left_id, u.right_id, zz, static_cast<uint32_t>(pos));
        unknown_added = true;
      }
    }
    if (!lexicon_added && !unknown_added) {
      const Candidate& u = d.unknown_index.first[c];
      add<kRoad>(u.entry | kUnknownBit, u.cost, u.left_id, u.right_id, zz,
                 static_cast<uint32_t>(z + len));
    }
    if (too_large_) return base::unexpected(Error::InputTooLarge);
  }
  return n;
}

Result<void> Lattice::analyse(std::string_view text, const std::function<void()>& each) {
  each_ = &each;
  struct Done {
    const std::function<void()>*& each;
    ~Done() { each = nullptr; }
  } done{each_};
  return analyse(text);
}

Result<void> Lattice::analyse(std::string_view text) {
  tokens_.clear();
  if (text.empty()) return {};
  const uint64_t n = text.size();
  if (n >= (uint64_t{1} << 32)) return base::unexpected(Error::InputTooLarge);
  try {
    text_ = reinterpret_cast<const uint8_t*>(text.data());
    text_size_ = n;
    nodes_.clear();
    nodes_.push({0, kNone, 0, 0, kNone, kNone, 0});
    const bool flat = n <= window_.flat_bytes;
    heads_.assign(flat ? n + 1 : 1, kNone);
    heads_[0] = 0;
    Result<uint64_t> at = flat ? build<Road::kFlat>(text, 0) : uint64_t{0};
    const bool ring = !at || *at < n;
    if (at && ring) {
      to_ring(static_cast<uint32_t>(*at));
      at = build<Road::kRing>(text, *at);
    }
    if (!at) {
      tokens_.clear();
      return base::unexpected(at.error());
    }
    uint32_t best = kNone;
    for (uint32_t i = ring ? take_head(static_cast<uint32_t>(n)) : heads_[n]; i != kNone;
         i = nodes_[i].next) {
      if (best == kNone || nodes_[i].cost < nodes_[best].cost) best = i;
    }
    if (best == kNone) {
      tokens_.clear();
      return base::unexpected(Error::NoPath);
    }
    settle(best);
    hand_over(1);
  } catch (const std::bad_alloc&) {
    tokens_.clear();
    return base::unexpected(Error::OutOfMemory);
  }
  // A long input's node storage goes with it.
  nodes_.release_above(4 * window_.compact_nodes);
  return {};
}

void Lattice::release() {
  std::vector<TokenRecord>().swap(tokens_);
  nodes_.release();
  std::vector<uint32_t>().swap(heads_);
  count_nodes_.release();
  std::vector<uint32_t>().swap(kept_);
  std::vector<uint32_t>().swap(walked_);
}

Result<uint64_t> Lattice::count(std::string_view text) {
  if (text.empty()) return uint64_t{0};
  if (text.size() >= (uint64_t{1} << 32)) return base::unexpected(Error::InputTooLarge);
  try {
    heads_.assign(text.size() + 1, kNone);
    count_nodes_.clear();
    count_nodes_.push({0, 0, kNone, 0});
    heads_[0] = 0;
    if (auto r = build<Road::kCount>(text, 0); !r) return base::unexpected(r.error());
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  }
  uint32_t best = kNone;
  for (uint32_t i = heads_[text.size()]; i != kNone; i = count_nodes_[i].next) {
    if (best == kNone || count_nodes_[i].cost < count_nodes_[best].cost) best = i;
  }
  return best == kNone ? uint64_t{0} : uint64_t{count_nodes_[best].count};
}

}  // namespace analyser
