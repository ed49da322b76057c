/*
 * Decodes a binary dictionary by walking one block of bytes from front to back: header, entries,
 * unknown entries, character definition, matrix and, in the newer format, the stored index. Texts
 * and large tables start as views into that block, and are copied at the end only if the caller
 * asks. Counts are compared with the bytes left before memory is reserved for them, and ids and
 * links are validated before the builders follow them. The older format stores no index, so its
 * search structures are built from the entries.
 */
#include <new>
#include <optional>
#include <stdexcept>

#include "lint/analyser/binary_format.hpp"
#include "lint/analyser/builders.hpp"
#include "lint/analyser/walk.hpp"

namespace analyser {
namespace {

// One error value for every malformed input; it converts to whatever Result the function returns.
const auto kBad = base::unexpected(Error::InvalidDictionary);

// A cursor over the input. get and take do not check bounds, so has or fits must succeed first;
// that keeps pos_ at or below the size, and the subtractions in both cannot wrap. fits divides
// instead of multiplying, so a huge count cannot overflow.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool has(uint64_t n) const { return d_.size() - pos_ >= n; }
  // True when `count` records of at least `size` bytes each can still follow.
  bool fits(uint64_t count, uint64_t size) const { return count <= (d_.size() - pos_) / size; }
  // Copied byte by byte because texts of any length precede the fields, which may therefore lie at
  // any alignment.
  template <class T>
  T get() {
    T v;
    std::memcpy(&v, d_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  // The view points into the input and is valid only as long as that is.
  std::string_view take(size_t n) {
    std::string_view s = d_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  const unsigned char* here() const {
    return reinterpret_cast<const unsigned char*>(d_.data()) + pos_;
  }
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == d_.size(); }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// An empty vector may have a null data pointer, which memcpy must not receive.
template <class T>
LeArray<T> copy_of(const LeArray<T>& a) {
  std::vector<T> v(a.size());
  if (!v.empty()) std::memcpy(v.data(), a.bytes(), a.size() * sizeof(T));
  return LeArray<T>(std::move(v));
}

// Returns a view, not a copy: the table depends on the input until take_ownership replaces it.
// Once fits has passed, count * sizeof(T) is at most the number of bytes left.
template <class T>
Result<LeArray<T>> read_table(Reader& r, uint64_t count) {
  if (!r.fits(count, sizeof(T))) return kBad;
  LeArray<T> a = LeArray<T>::borrow(r.here(), count);
  r.take(count * sizeof(T));
  return a;
}

// Each entry is 16 fixed bytes (surface length, two ids, cost, feature length) followed by both
// texts. In compact form only the place and length of the feature are kept; ids and cost are then
// available from the trie's candidates.
Result<void> read_lexicon(Reader& r, uint32_t count, bool compact, Dictionary& d) {
  // Refuses an impossible count before anything is reserved for it. It proves room for the fixed
  // parts only, so the loop checks again after each pair of texts.
  if (!r.fits(count, 16)) return kBad;
  if (compact) {
    d.entry_refs.reserve(count);
  } else {
    d.entries.reserve(count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.has(16)) return kBad;
    const uint32_t s = r.get<uint32_t>();
    LexiconEntry e;
    e.left_id = r.get<uint16_t>();
    e.right_id = r.get<uint16_t>();
    e.cost = r.get<int32_t>();
    const uint32_t f = r.get<uint32_t>();
    // Added in 64 bits: lengths of 0xFFFFFFFF and 1 would give 0 in 32 bits and pass.
    if (!r.has(uint64_t{s} + f)) return kBad;
    e.surface = r.take(s);
    const size_t at = r.pos();
    e.feature = r.take(f);
    if (compact) {
      // The offset counts from the start of the whole input and must fit the 32 bits of an
      // EntryRef.
      if (at > 0xFFFFFFFF) return kBad;
      d.entry_refs.push_back({static_cast<uint32_t>(at), f});
    } else {
      d.entries.push_back(e);
    }
  }
  return {};
}

// A category takes 10 fixed bytes and its name, a range 12 bytes and its list of category numbers.
// Names are copied into strings, so nothing here refers to the input afterwards. The category
// numbers are stored as read; validate_model checks them later.
Result<void> read_char_definition(Reader& r, uint32_t categories, uint32_t ranges,
                                  CharDefinition& def) {
  if (!r.fits(categories, 10)) return kBad;
  for (uint32_t i = 0; i < categories; ++i) {
    if (!r.has(10)) return kBad;
    const uint32_t n = r.get<uint32_t>();
    CharCategory c;
    c.invoke = r.get<uint8_t>() != 0;
    c.group = r.get<uint8_t>() != 0;
    c.length = r.get<uint32_t>();
    if (!r.has(n)) return kBad;
    c.name = std::string(r.take(n));
    def.categories.push_back(std::move(c));
  }
  if (!r.fits(ranges, 12)) return kBad;
  for (uint32_t i = 0; i < ranges; ++i) {
    if (!r.has(12)) return kBad;
    CharRange range;
    range.first = r.get<uint32_t>();
    range.end = r.get<uint32_t>();
    const uint32_t k = r.get<uint32_t>();
    // Bounds the resize below and covers all k reads of the loop after it.
    if (!r.fits(k, 4)) return kBad;
    range.categories.resize(k);
    for (uint32_t& c : range.categories) c = r.get<uint32_t>();
    def.ranges.push_back(std::move(range));
  }
  return {};
}

// With `in_place` the nodes, edges and candidates stay in the file and `file_trie` shows them;
// the per-node limits are checked by validate_index then.
Result<void> read_index(Reader& r, Dictionary& d, bool in_place,
                        std::optional<FileTrie>& file_trie) {
  // Ten counts of four bytes: nodes, edges, candidates, pruned candidates, then the six tables.
  if (!r.has(40)) return kBad;
  uint32_t n[10];
  for (uint32_t& v : n) v = r.get<uint32_t>();
  const uint32_t node_count = n[0];
  SurfaceTrie& t = d.trie;
  // A node record is 4 + 2 + 4 * 4 = 22 bytes without padding, which is why it is read field by
  // field.
  if (!r.fits(node_count, 22)) return kBad;
  const unsigned char* nodes = r.here();
  if (in_place) {
    r.take(size_t{node_count} * 22);
  } else {
    t.nodes.reserve(node_count);
    for (uint32_t i = 0; i < node_count; ++i) {
      const uint32_t edge_start = r.get<uint32_t>();
      const uint16_t edge_count = r.get<uint16_t>();
      const uint32_t cs = r.get<uint32_t>(), cc = r.get<uint32_t>();
      const uint32_t ps = r.get<uint32_t>(), pc = r.get<uint32_t>();
      // Checked before the node is built, because TrieNode packs these values into fewer bits than
      // the file uses.
      if (edge_start > TrieNode::kMaxStart || cs > TrieNode::kMaxStart ||
          ps > TrieNode::kMaxStart || cc > TrieNode::kMaxCount || pc > TrieNode::kMaxCount) {
        return kBad;
      }
      t.nodes.emplace_back(edge_start, edge_count, cs, cc, ps, pc);
    }
  }
  if (!r.fits(n[1], 5)) return kBad;
  const unsigned char* edges = r.here();
  if (!in_place) {
    t.edges.resize(n[1]);
    // Copied in one piece, so a TrieEdge must have exactly the layout of the five bytes in the
    // file.
    std::memcpy(t.edges.data(), r.here(), size_t{n[1]} * 5);
  }
  r.take(size_t{n[1]} * 5);
  if (!r.fits(n[2], 12)) return kBad;
  const unsigned char* candidates = r.here();
  if (in_place) {
    r.take(size_t{n[2]} * 12);
    // The view needs all three start addresses, so it is made only after the candidates have been
    // bounded. Pruned candidates are copied in either mode and stay in d.trie.
    file_trie.emplace(nodes, node_count, edges, n[1], candidates, n[2]);
  } else {
    t.candidates.resize(n[2]);
    for (Candidate& c : t.candidates) {
      c.entry = r.get<uint32_t>();
      c.left_id = r.get<uint16_t>();
      c.right_id = r.get<uint16_t>();
      c.cost = r.get<int32_t>();
    }
  }
  if (!r.fits(n[3], 8)) return kBad;
  t.pruned.resize(n[3]);
  for (PrunedCandidate& p : t.pruned) {
    p.left_id = r.get<uint16_t>();
    p.right_id = r.get<uint16_t>();
    p.cost = r.get<int32_t>();
  }
  // The order of this list is the order of the tables in the file and of their counts from n[4]
  // on; changing it would assign tables to the wrong members.
  LeArray<uint32_t>* tables[6] = {&d.pair_table,         &d.code_point_table,
                                  &d.triple_table,       &d.double_array.base,
                                  &d.double_array.check, &d.double_array.next};
  for (int i = 0; i < 6; ++i) {
    auto a = read_table<uint32_t>(r, n[4 + i]);
    if (!a) return base::unexpected(a.error());
    *tables[i] = std::move(*a);
  }
  return {};
}

// Everything the lattice follows without a check must point inside its table.
template <class Source>
Result<void> validate_index(const Dictionary& d, const Source& src) {
  // `src` is either the trie in memory or the one still in the file, so both pass the same tests.
  // Only the pruned candidates are always taken from the dictionary.
  const SurfaceTrie& t = d.trie;
  const size_t nodes = src.node_count();
  // The root must exist, since every lookup starts there.
  if (nodes == 0) return kBad;
  for (size_t i = 0; i < nodes; ++i) {
    // Each start and count pair must end inside its table. The sums are made in size_t, so a large
    // start cannot wrap round to a small end.
    const NodeFields n = src.node(i);
    if (n.edge_start > TrieNode::kMaxStart || n.candidate_start > TrieNode::kMaxStart ||
        n.pruned_start > TrieNode::kMaxStart || n.candidate_count > TrieNode::kMaxCount ||
        n.pruned_count > TrieNode::kMaxCount ||
        size_t{n.edge_start} + n.edge_count > src.edge_total() ||
        size_t{n.candidate_start} + n.candidate_count > src.candidate_total() ||
        size_t{n.pruned_start} + n.pruned_count > t.pruned.size()) {
      return kBad;
    }
  }
  for (size_t i = 0; i < src.edge_total(); ++i) {
    if (src.edge(i).child() >= nodes) return kBad;
  }
  const ConnectionMatrix& m = d.matrix;
  const size_t entries = d.entry_count();
  for (size_t i = 0; i < src.candidate_total(); ++i) {
    const Candidate c = src.candidate(i);
    if (c.entry >= entries || c.left_id >= m.left_count || c.right_id >= m.right_count) {
      return kBad;
    }
  }
  for (const PrunedCandidate& p : t.pruned) {
    if (p.left_id >= m.left_count || p.right_id >= m.right_count) return kBad;
  }
  // The lexicon size decides which tables must be there: at kBucketLimit entries or more both have
  // 65536 slots, below it both are empty. The triple table is optional, but if present it has 256
  // * 256 * 256 slots.
  const bool tables = entries >= kBucketLimit;
  if (d.pair_table.size() != (tables ? 65536u : 0u) ||
      d.code_point_table.size() != (tables ? 65536u : 0u) ||
      (!d.triple_table.empty() && d.triple_table.size() != 16777216u)) {
    return kBad;
  }
  // A slot holds a node number or kNone for no node; anything else would lead outside the trie.
  auto nodes_ok = [&](const LeArray<uint32_t>& a) {
    for (size_t i = 0; i < a.size(); ++i) {
      const uint32_t v = a[i];
      if (v != kNone && v >= nodes) return false;
    }
    return true;
  };
  // The base array is absent or has one element per node. check and next are read with the same
  // index, so their lengths must agree.
  const DoubleArray& da = d.double_array;
  if (!nodes_ok(d.pair_table) || !nodes_ok(d.code_point_table) || !nodes_ok(d.triple_table) ||
      (!da.base.empty() && da.base.size() != nodes) || da.check.size() != da.next.size() ||
      !nodes_ok(da.check) || !nodes_ok(da.next)) {
    return kBad;
  }
  return {};
}

// Turns the views into `data` into copies owned by the dictionary.
void take_ownership(Dictionary& d) {
  // The total is summed first and reserved in one go: a later reallocation would leave the views
  // made so far dangling.
  size_t text = 0;
  for (const LexiconEntry& e : d.entries) text += e.surface.size() + e.feature.size();
  for (const EntryRef& r : d.entry_refs) text += r.length;
  for (const UnknownEntry& u : d.unknown_entries) text += u.feature.size();
  std::vector<char>& pool = d.text_pool;
  pool.reserve(text);
  auto keep = [&](std::string_view s) {
    const size_t at = pool.size();
    pool.insert(pool.end(), s.begin(), s.end());
    return std::string_view(pool.data() + at, s.size());
  };
  for (LexiconEntry& e : d.entries) e.surface = keep(e.surface), e.feature = keep(e.feature);
  // The old text is still read through entry_text here, so that view may be switched to the pool
  // only after this loop. Entries and refs are never both filled, so offsets start at 0: features
  // of 3 and 5 bytes get offsets 0 and 3.
  for (EntryRef& r : d.entry_refs) {
    const std::string_view f = keep(d.entry_text.substr(r.offset, r.length));
    r.offset = static_cast<uint32_t>(f.data() - pool.data());
  }
  // From here the offsets count from the pool. The unknown features appended next lie behind this
  // view and, thanks to the reservation, do not move it.
  if (!d.entry_refs.empty()) d.entry_text = std::string_view(pool.data(), pool.size());
  for (UnknownEntry& u : d.unknown_entries) u.feature = keep(u.feature);
  d.matrix.costs = copy_of(d.matrix.costs);
  d.pair_table = copy_of(d.pair_table);
  d.code_point_table = copy_of(d.code_point_table);
  d.triple_table = copy_of(d.triple_table);
  d.double_array.base = copy_of(d.double_array.base);
  d.double_array.check = copy_of(d.double_array.check);
  d.double_array.next = copy_of(d.double_array.next);
}

Result<Dictionary> decode(std::string_view data, bool copy, bool analysis_only) {
  // Tested before the magic is compared, so that a shorter input is refused rather than cut.
  if (data.size() < kMagicV2.size()) return kBad;
  const std::string_view magic = data.substr(0, 8);
  const bool v2 = magic == kMagicV2;
  if (!v2 && magic != kMagicV1) return kBad;
  // The reads below are unchecked and need 32 bytes: 8 of magic and six counts of 4.
  if (data.size() < kHeaderSize) return kBad;
  Reader r(data);
  r.take(8);
  const uint32_t entry_count = r.get<uint32_t>();
  const uint32_t unknown_count = r.get<uint32_t>();
  const uint32_t category_count = r.get<uint32_t>();
  const uint32_t range_count = r.get<uint32_t>();
  const uint32_t right_count = r.get<uint32_t>();
  const uint32_t left_count = r.get<uint32_t>();

  Dictionary d;
  // Whole entries are kept where a builder still needs them: for the older format, and for small
  // lexicons, whose buckets are made from the surfaces.
  const bool compact = v2 && entry_count >= kBucketLimit;
  if (auto x = read_lexicon(r, entry_count, compact, d); !x) return base::unexpected(x.error());
  // The refs hold offsets from the start of the input, so the text they slice is the entire input.
  if (compact) d.entry_text = data;

  // An unknown entry is 16 fixed bytes (category, two ids, cost, length) and its feature text.
  if (!r.fits(unknown_count, 16)) return kBad;
  for (uint32_t i = 0; i < unknown_count; ++i) {
    if (!r.has(16)) return kBad;
    UnknownEntry u;
    u.category = r.get<uint32_t>();
    u.left_id = r.get<uint16_t>();
    u.right_id = r.get<uint16_t>();
    u.cost = r.get<int32_t>();
    const uint32_t f = r.get<uint32_t>();
    if (!r.has(f)) return kBad;
    u.feature = r.take(f);
    d.unknown_entries.push_back(u);
  }
  if (auto x = read_char_definition(r, category_count, range_count, d.char_definition); !x) {
    return base::unexpected(x.error());
  }
  d.matrix.right_count = right_count;
  d.matrix.left_count = left_count;
  // The product of two 32-bit counts always fits in 64 bits, so the bounds test sees the true
  // size.
  auto costs = read_table<int16_t>(r, uint64_t{right_count} * left_count);
  if (!costs) return base::unexpected(costs.error());
  d.matrix.costs = std::move(*costs);

  // Ids, categories and ranges first: the character tables and the builders index with them.
  if (auto x = validate_model(d); !x) return base::unexpected(x.error());
  derive_char_tables(d.char_definition);
  if (v2) {
    // A compact dictionary has no entries to sort into buckets, but still gets 256 empty ones so
    // that an index by byte stays valid.
    d.first_byte_buckets =
        compact ? std::vector<std::vector<uint32_t>>(256) : build_first_byte_buckets(d.entries);
    // Not stored in the file, hence rebuilt from the unknown entries in either mode.
    auto unknown = build_unknown_index(category_count, d.unknown_entries, d.matrix);
    if (!unknown) return base::unexpected(unknown.error());
    d.unknown_index = std::move(*unknown);
    std::optional<FileTrie> in_file;
    if (auto x = read_index(r, d, analysis_only, in_file); !x) return base::unexpected(x.error());
    // Set only for analysis_only. Validation must come before the walk is built, because building
    // it follows the node and edge numbers.
    if (in_file) {
      if (auto x = validate_index(d, *in_file); !x) return base::unexpected(x.error());
      if (auto x = build_walk_from(d, *in_file); !x) return base::unexpected(x.error());
    } else {
      if (auto x = validate_index(d, VectorTrie(d.trie)); !x) return base::unexpected(x.error());
      // Derived from the trie, as the file has no table for it.
      d.root_children = build_root_children(d.trie);
      if (auto x = build_walk(d); !x) return base::unexpected(x.error());
    }
  } else if (auto x = build_search_structures(d); !x) {
    return base::unexpected(x.error());
  }
  // The input must end exactly where the last section does; extra bytes mean that the counts and
  // the contents disagree.
  if (!r.at_end()) return kBad;
  if (analysis_only) release_walked_trie(d);
  // Last, so that only what the dictionary still holds is copied. Without it the caller must keep
  // the input alive as long as the dictionary.
  if (copy) take_ownership(d);
  return d;
}

}  // namespace

Result<Dictionary> decode_binary_dictionary(std::string_view data, bool copy, bool analysis_only) {
  // Counts that fit the input can still ask for more memory than there is, as the built structures
  // are larger than their records.
  try {
    return decode(data, copy, analysis_only);
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return base::unexpected(Error::OutOfMemory);
  }
}

}  // namespace analyser
