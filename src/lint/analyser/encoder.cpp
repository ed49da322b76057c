#include <new>
#include <stdexcept>

#include "lint/analyser/binary_format.hpp"

namespace analyser {
namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  template <class T>
  void put(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.append(b, sizeof(T));
  }
  void u32(uint64_t v) { put(static_cast<uint32_t>(v)); }
  void bytes(std::string_view s) { out_.append(s); }
  void table(const LeArray<uint32_t>& t) {
    out_.append(reinterpret_cast<const char*>(t.bytes()), t.size() * 4);
  }

 private:
  std::string& out_;
};

size_t image_size(const Dictionary& d) {
  size_t n = kHeaderSize;
  for (const LexiconEntry& e : d.entries) n += 16 + e.surface.size() + e.feature.size();
  for (const UnknownEntry& u : d.unknown_entries) n += 16 + u.feature.size();
  for (const CharCategory& c : d.char_definition.categories) n += 10 + c.name.size();
  for (const CharRange& r : d.char_definition.ranges) n += 12 + 4 * r.categories.size();
  n += 2 * d.matrix.costs.size() + 40;
  n += 22 * d.trie.nodes.size() + 5 * d.trie.edges.size() + 12 * d.trie.candidates.size() +
       8 * d.trie.pruned.size();
  n += 4 * (d.pair_table.size() + d.code_point_table.size() + d.triple_table.size() +
            d.double_array.base.size() + d.double_array.check.size() + d.double_array.next.size());
  return n;
}

void encode(const Dictionary& d, std::string& out) {
  out.reserve(image_size(d));
  Writer w(out);
  const CharDefinition& def = d.char_definition;
  w.bytes(kMagicV2);
  w.u32(d.entries.size());
  w.u32(d.unknown_entries.size());
  w.u32(def.categories.size());
  w.u32(def.ranges.size());
  w.u32(d.matrix.right_count);
  w.u32(d.matrix.left_count);
  for (const LexiconEntry& e : d.entries) {
    w.u32(e.surface.size());
    w.put(e.left_id);
    w.put(e.right_id);
    w.put(e.cost);
    w.u32(e.feature.size());
    w.bytes(e.surface);
    w.bytes(e.feature);
  }
  for (const UnknownEntry& u : d.unknown_entries) {
    w.u32(u.category);
    w.put(u.left_id);
    w.put(u.right_id);
    w.put(u.cost);
    w.u32(u.feature.size());
    w.bytes(u.feature);
  }
  for (const CharCategory& c : def.categories) {
    w.u32(c.name.size());
    w.put(static_cast<uint8_t>(c.invoke));
    w.put(static_cast<uint8_t>(c.group));
    w.u32(c.length);
    w.bytes(c.name);
  }
  for (const CharRange& r : def.ranges) {
    w.u32(r.first);
    w.u32(r.end);
    w.u32(r.categories.size());
    for (uint32_t c : r.categories) w.u32(c);
  }
  out.append(reinterpret_cast<const char*>(d.matrix.costs.bytes()), d.matrix.costs.size() * 2);

  const SurfaceTrie& t = d.trie;
  const DoubleArray& da = d.double_array;
  for (size_t n : {t.nodes.size(), t.edges.size(), t.candidates.size(), t.pruned.size(),
                   d.pair_table.size(), d.code_point_table.size(), d.triple_table.size(),
                   da.base.size(), da.check.size(), da.next.size()}) {
    w.u32(n);
  }
  for (const TrieNode& n : t.nodes) {
    w.u32(n.edge_start());
    w.put(static_cast<uint16_t>(n.edge_count()));
    w.u32(n.candidate_start());
    w.u32(n.candidate_count());
    w.u32(n.pruned_start());
    w.u32(n.pruned_count());
  }
  out.append(reinterpret_cast<const char*>(t.edges.data()), t.edges.size() * sizeof(TrieEdge));
  for (const Candidate& c : t.candidates) {
    w.u32(c.entry);
    w.put(c.left_id);
    w.put(c.right_id);
    w.put(c.cost);
  }
  for (const PrunedCandidate& p : t.pruned) {
    w.put(p.left_id);
    w.put(p.right_id);
    w.put(p.cost);
  }
  w.table(d.pair_table);
  w.table(d.code_point_table);
  w.table(d.triple_table);
  w.table(da.base);
  w.table(da.check);
  w.table(da.next);
}

}  // namespace

Result<std::string> encode_binary_dictionary(const Dictionary& dict) {
  // The file holds 32-bit lengths: a wider one would come back as a different value.
  for (const CharCategory& c : dict.char_definition.categories) {
    if (c.length > 0xFFFFFFFF) return base::unexpected(Error::InvalidDictionary);
  }
  std::string out;
  try {
    encode(dict, out);
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return base::unexpected(Error::OutOfMemory);
  }
  return out;
}

}  // namespace analyser
