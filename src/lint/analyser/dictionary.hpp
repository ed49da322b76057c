// The analyser's in-memory dictionary: lexicon, unknown-word definitions, character categories,
// connection matrix and the search structures derived from them. Built once by a producer (the
// raw-dictionary compiler or the binary decoder), read-only afterwards and safe to share between
// threads.
//
// Glossary. The dictionary side and the analyser side of this code grew up with different names
// for the same things; the names here are the analyser's, the others are listed for readers of
// the file format:
//   ConnectionMatrix::right_count  = left_size  (row length: how many right ids a word can have)
//   ConnectionMatrix::left_count   = right_size (rows: how many left ids a word can have)
//   SurfaceTrie::candidates        = word records      SurfaceTrie::pruned = cost records
//   pair_table = two_byte_table    triple_table = three_byte_table    root_children = root_table
//   first_byte_buckets = first_byte_index    char_definition = char_table
//   entry_refs = feature_refs      entry_text = string_base           unknown_text = unknown_pool
//   dictionary_drop_text = dictionary_strip  read_file_alloc = read_whole_file
// Ownership flags of the format's description are implicit here: a table is owned exactly when
// its storage vector is non-empty; otherwise it views bytes the caller keeps alive.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace analyser {

static_assert(std::endian::native == std::endian::little, "the file format is read in place");

// Error names of the analyser; `error_name` gives the text that messages carry.
enum class Error : uint16_t {
  InvalidDictionary = 1,
  InvalidCharacter = 2,
  Overflow = 3,
  StreamTooLong = 4,
  NoPath = 5,
  OutOfMemory = 6,
  InputTooLarge = 7,
  FileNotFound = 8,
  AccessDenied = 9,
  IsDir = 10,
  NotDir = 11,
  NameTooLong = 12,
  Unexpected = 13,
};
const char* error_name(Error e);

template <class T>
using Result = base::expected<T, Error>;

inline constexpr uint32_t kNone = 0xFFFFFFFF;
inline constexpr uint32_t kUnknownBit = 0x80000000;
// Lexicons below this size are searched through first-byte buckets instead of the trie tables.
inline constexpr size_t kBucketLimit = 33;
// The double array pays off only for large tries.
inline constexpr size_t kDoubleArrayMinNodes = 65536;
// The compiler orders the context ids by likelihood for matrices of at least this many cells.
inline constexpr size_t kRenumberMinCells = 131072;

// A little-endian array that lives either in its own storage or inside borrowed file bytes,
// where its values may stand at any offset.
template <class T>
class LeArray {
 public:
  LeArray() = default;
  explicit LeArray(std::vector<T> owned) : owned_(std::move(owned)) {
    data_ = reinterpret_cast<const unsigned char*>(owned_.data());
    size_ = owned_.size();
  }
  static LeArray borrow(const unsigned char* data, size_t size) {
    LeArray a;
    a.data_ = data;
    a.size_ = size;
    return a;
  }
  LeArray(LeArray&& o) noexcept { *this = std::move(o); }
  LeArray& operator=(LeArray&& o) noexcept {
    const bool owned = !o.owned_.empty();
    owned_ = std::move(o.owned_);
    data_ = owned ? reinterpret_cast<const unsigned char*>(owned_.data()) : o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
    return *this;
  }
  LeArray(const LeArray&) = delete;
  LeArray& operator=(const LeArray&) = delete;

  T operator[](size_t i) const {
    T v;
    std::memcpy(&v, data_ + i * sizeof(T), sizeof(T));
    return v;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool owned() const { return !owned_.empty(); }
  const unsigned char* bytes() const { return data_; }

 private:
  std::vector<T> owned_;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

struct LexiconEntry {
  std::string_view surface;
  std::string_view feature;
  int32_t cost = 0;
  uint16_t left_id = 0;
  uint16_t right_id = 0;
};

struct UnknownEntry {
  uint32_t category = 0;
  std::string_view feature;
  int32_t cost = 0;
  uint16_t left_id = 0;
  uint16_t right_id = 0;
};

struct CharCategory {
  std::string name;
  uint64_t length = 0;
  bool invoke = false;
  bool group = false;
};

struct CharRange {
  uint32_t first = 0;
  uint32_t end = 0;                  // exclusive
  std::vector<uint32_t> categories;  // never empty; the first is the primary category
};

struct CharDefinition {
  std::vector<CharCategory> categories;
  std::vector<CharRange> ranges;
  std::vector<uint8_t> invoke_table;         // 65,536 entries
  std::vector<uint32_t> range_table;         // 65,536 entries, kNone where no range covers
  std::vector<uint32_t> default_categories;  // {0}
  bool any_invoke = false;
};

struct ConnectionMatrix {
  uint64_t left_count = 0;   // rows: left-context ids
  uint64_t right_count = 0;  // row length: right-context ids
  LeArray<int16_t> costs;    // costs[l * right_count + r]

  int16_t cost(uint16_t right_id_of_prev, uint16_t left_id) const {
    return costs[size_t{left_id} * right_count + right_id_of_prev];
  }
};

struct Candidate {
  uint32_t entry = 0;
  int32_t cost = 0;
  uint16_t left_id = 0;
  uint16_t right_id = 0;
};

struct PrunedCandidate {
  int32_t cost = 0;
  uint16_t left_id = 0;
  uint16_t right_id = 0;
};

// 120 bits, least significant first: edge_start 24, edge_count 16, candidate_start 24,
// candidate_count 16, pruned_start 24, pruned_count 16.
class TrieNode {
 public:
  static constexpr uint32_t kMaxStart = 0xFFFFFF;
  static constexpr uint32_t kMaxCount = 0xFFFF;
  TrieNode() = default;
  TrieNode(uint32_t edge_start, uint32_t edge_count, uint32_t candidate_start,
           uint32_t candidate_count, uint32_t pruned_start, uint32_t pruned_count)
      : lo_(uint64_t{edge_start} | uint64_t{edge_count} << 24 | uint64_t{candidate_start} << 40),
        hi_(uint64_t{candidate_count} | uint64_t{pruned_start} << 16 |
            uint64_t{pruned_count} << 40) {}
  uint32_t edge_start() const { return lo_ & 0xFFFFFF; }
  uint32_t edge_count() const { return (lo_ >> 24) & 0xFFFF; }
  uint32_t candidate_start() const { return (lo_ >> 40) & 0xFFFFFF; }
  uint32_t candidate_count() const { return hi_ & 0xFFFF; }
  uint32_t pruned_start() const { return (hi_ >> 16) & 0xFFFFFF; }
  uint32_t pruned_count() const { return (hi_ >> 40) & 0xFFFF; }

 private:
  uint64_t lo_ = 0;
  uint64_t hi_ = 0;
};

// Packed as in the file: the label byte, then the child node number.
struct TrieEdge {
  uint8_t byte = 0;
  uint8_t child_bytes[4] = {};
  uint32_t child() const {
    uint32_t c;
    std::memcpy(&c, child_bytes, 4);
    return c;
  }
  static TrieEdge make(uint8_t byte, uint32_t child) {
    TrieEdge e;
    e.byte = byte;
    std::memcpy(e.child_bytes, &child, 4);
    return e;
  }
};
static_assert(sizeof(TrieEdge) == 5);

struct SurfaceTrie {
  std::vector<TrieNode> nodes;  // node 0 is the root
  std::vector<TrieEdge> edges;
  std::vector<Candidate> candidates;
  std::vector<PrunedCandidate> pruned;
};

struct UnknownIndex {
  std::vector<std::vector<Candidate>> all;
  std::vector<std::vector<Candidate>> pruned;
  std::vector<Candidate> first;
};

struct DoubleArray {
  LeArray<uint32_t> base;
  LeArray<uint32_t> check;
  LeArray<uint32_t> next;
};

// The trie as the lattice walks it, derived from SurfaceTrie and the double array: one record
// per node, in node order (a word's new nodes are numbered one after the other, so a chain of
// single edges lies in a few cache lines), and each record holds its word candidates and its
// edges, so that a step reads one record. Record
// offsets (in words) stand for nodes everywhere, the entry tables included.
//   head: candidate count (bits 0-15), edge count (16-24), kWalkDoubleArray, kWalkPruned
//   base of the node in `slots`            when kWalkDoubleArray
//   pruned start, pruned count             when kWalkPruned
//   candidates, 3 words each: entry, cost, left id | right id << 16
//   edges, 2 words each: byte, child       unless kWalkDoubleArray
// A slot holds its parent's offset in the low half and its child's in the high half.
inline constexpr uint32_t kWalkDoubleArray = 1u << 25;
inline constexpr uint32_t kWalkPruned = 1u << 26;

struct WalkTrie {
  std::vector<uint32_t> words;
  std::vector<uint64_t> slots;
  std::vector<uint32_t> root_children;  // 256 offsets, kNone where the root has no edge
  std::vector<uint32_t> pair_table;     // the tables of the same names, as offsets
  std::vector<uint32_t> code_point_table;
  std::vector<uint32_t> triple_table;
  // Two characters in one step: from the record of a first character (found through
  // code_point_table) over a second one of two or three bytes. Each first character has its own
  // table of second characters here, so the entries of one first character lie together: an
  // entry holds the second character plus one in its low half (0 when free) and the record
  // after it in its high half. The word just before a first character's record says where its
  // table is (start << 5 | log2 of its size), or kPairsBytewise when its second characters are
  // left to the byte walk (a record inside a second character holds candidates, or a pair is
  // reached twice), or kNoPairs. Empty without a code point table, or with a triple table.
  std::vector<uint64_t> second_chars;
  static constexpr uint32_t kPairsBytewise = kNone;
  static constexpr uint32_t kNoPairs = kNone - 1;

  uint32_t pairs_of(uint32_t first_rec) const { return words[first_rec - 1]; }
  // The record after the second character, or kNone when no word goes on with it; `pairs` is
  // pairs_of() of the first character, neither kPairsBytewise nor kNoPairs.
  uint32_t second_char(uint32_t pairs, uint32_t second) const {
    const uint32_t bits = pairs & 31;
    const uint64_t* table = second_chars.data() + (pairs >> 5);
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = ((second * 0x9E3779B1u) >> (32 - bits)) & mask;; i = (i + 1) & mask) {
      const uint64_t e = table[i];
      if (static_cast<uint32_t>(e) == second + 1) return static_cast<uint32_t>(e >> 32);
      if (e == 0) return kNone;
    }
  }
  bool second_char_bytewise_for(uint32_t first) const {
    return pairs_of(code_point_table[first]) == kPairsBytewise;
  }

  // The record reached from `rec` over `byte`, or kNone.
  uint32_t child(uint32_t rec, uint8_t byte) const {
    const uint32_t* w = words.data() + rec;
    const uint32_t head = w[0];
    const uint32_t edges = (head >> 16) & 0x1FF;
    if (head & kWalkDoubleArray) {
      const uint64_t k = w[1];
      if (k == 0) return kNone;
      const uint64_t slot = k + byte;
      if (slot >= slots.size()) return kNone;
      const uint64_t s = slots[slot];
      return static_cast<uint32_t>(s) == rec ? static_cast<uint32_t>(s >> 32) : kNone;
    }
    const uint32_t* e = w + 1 + (head & kWalkPruned ? 2 : 0) + 3 * (head & 0xFFFF);
    if (edges <= 2) {
      if (edges >= 1 && e[0] == byte) return e[1];
      if (edges == 2 && e[2] == byte) return e[3];
      return kNone;
    }
    uint32_t lo = 0, hi = edges;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (e[2 * mid] < byte) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < edges && e[2 * lo] == byte ? e[2 * lo + 1] : kNone;
  }
  // The record's candidates (3 words each) and their count.
  [[gnu::always_inline]] const uint32_t* candidates(uint32_t rec, uint32_t& count) const {
    const uint32_t* w = words.data() + rec;
    count = w[0] & 0xFFFF;
    return w + 1 + (w[0] & kWalkDoubleArray ? 1 : 0) + (w[0] & kWalkPruned ? 2 : 0);
  }
  // The record's pruned candidates: start and count in SurfaceTrie::pruned.
  uint32_t pruned(uint32_t rec, uint32_t& count) const {
    const uint32_t* w = words.data() + rec;
    if (!(w[0] & kWalkPruned)) {
      count = 0;
      return 0;
    }
    const uint32_t* p = w + 1 + (w[0] & kWalkDoubleArray ? 1 : 0);
    count = p[1];
    return p[0];
  }
};

struct EntryRef {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct Dictionary {
  // Plain lexicon (compiled dictionaries, small or old-format files); empty in compact form.
  std::vector<LexiconEntry> entries;
  // Compact lexicon of large new-format files: feature text by entry number, in `entry_text`.
  std::vector<EntryRef> entry_refs;
  std::string_view entry_text;
  std::vector<UnknownEntry> unknown_entries;
  UnknownIndex unknown_index;
  CharDefinition char_definition;
  ConnectionMatrix matrix;
  SurfaceTrie trie;
  std::vector<std::vector<uint32_t>> first_byte_buckets;  // 256 lists
  std::vector<uint32_t> root_children;                    // 256 values
  LeArray<uint32_t> pair_table;
  LeArray<uint32_t> code_point_table;
  LeArray<uint32_t> triple_table;
  DoubleArray double_array;
  // What the lattice walks; built from the trie, the double array and the tables above.
  WalkTrie walk;
  // Texts the dictionary owns; the views above point into it or into borrowed bytes. A vector,
  // not a string, so that moving the dictionary never moves the bytes.
  std::vector<char> text_pool;
  // Set by dictionary_drop_text: only the count-only analysis may run.
  bool text_dropped = false;

  size_t entry_count() const { return entry_refs.empty() ? entries.size() : entry_refs.size(); }
  std::string_view entry_feature(uint32_t id) const {
    if (!entry_refs.empty()) {
      const EntryRef r = entry_refs[id];
      return entry_text.substr(r.offset, r.length);
    }
    return entries[id].feature;
  }
  // The feature text of a lexicon entry, or of an unknown entry with kUnknownBit.
  std::string_view feature_of(uint32_t id) const {
    return id & kUnknownBit ? unknown_entries[id & ~kUnknownBit].feature : entry_feature(id);
  }
};

// Builds `walk` from the trie, the double array and the entry tables (all validated).
Result<void> build_walk(Dictionary& dict);

// Frees what `walk` replaces for analysis (trie nodes, edges and candidates, the double array and
// the owned entry tables); the dictionary can then only be analysed, not written.
void release_walked_trie(Dictionary& dict);

// Derives invoke_table, range_table, default_categories and any_invoke from the categories and
// ranges.
void derive_char_tables(CharDefinition& def);

// Checks what the lattice relies on without bounds checks: a non-empty matrix, ids inside it,
// categories inside the category list, at least one unknown entry.
Result<void> validate_model(const Dictionary& dict);

// Reads a whole file; StreamTooLong at 0x10000000 bytes or more.
Result<std::string> read_file_alloc(const std::string& path);

}  // namespace analyser
