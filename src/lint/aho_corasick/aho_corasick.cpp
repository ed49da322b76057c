#include "lint/aho_corasick/aho_corasick.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "base/utf.hpp"

namespace aho_corasick {
namespace {

constexpr int32_t kRoot = 0;
constexpr int32_t kNone = -1;
constexpr char32_t kIllFormed = 0xFFFFFFFF;
constexpr size_t kPageCount = 0x110000 >> 8;
constexpr size_t kMaxCells = std::numeric_limits<int32_t>::max() / 2;

// Decodes the code point at `i` and advances past it; an ill-formed sequence advances one byte
// and yields kIllFormed, which is in no pattern.
inline char32_t decode(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kIllFormed;
  }
  if (s.size() - i < len) {
    ++i;
    return kIllFormed;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kIllFormed;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kIllFormed;
  }
  i += len;
  return cp;
}

struct TrieNode {
  std::vector<std::pair<uint32_t, uint32_t>> children;  // (code, node), sorted by code
  std::vector<uint32_t> outputs;
  uint32_t depth = 0;
};

}  // namespace

uint32_t Automaton::code_of(char32_t cp) const {
  if (cp > 0x10FFFF) return 0;
  return pages_[page_of_[cp >> 8] + (cp & 0xFF)];
}

int32_t Automaton::step(int32_t state, uint32_t code) const {
  if (code == 0) return kRoot;
  while (true) {
    const int64_t t = int64_t{cells_[state].base} + code;
    if (t < static_cast<int64_t>(cells_.size()) && cells_[t].check == state) {
      return static_cast<int32_t>(t);
    }
    if (state == kRoot) return kRoot;
    state = fail_[state];
  }
}

base::expected<Automaton, std::string> Automaton::build(std::span<const std::string> patterns,
                                                        MatchKind kind) {
  return build_from(patterns, kind);
}

base::expected<Automaton, std::string> Automaton::build(std::span<const std::string_view> patterns,
                                                        MatchKind kind) {
  return build_from(patterns, kind);
}

template <class Text>
base::expected<Automaton, std::string> Automaton::build_from(std::span<const Text> patterns,
                                                             MatchKind kind) {
  if (patterns.size() >= std::numeric_limits<uint32_t>::max()) {
    return base::unexpected(std::string("too many patterns"));
  }
  Automaton a;
  a.kind_ = kind;

  // Dense codes in order of code point, so the trie and the double array stay compact. The
  // patterns are decoded where they are read, not copied as code points.
  std::vector<char32_t> alphabet;
  size_t compacted = 0;
  a.pattern_bytes_.reserve(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view p = patterns[i];
    if (p.empty()) return base::unexpected("pattern " + std::to_string(i) + " is empty");
    if (!base::utf::valid(p)) {
      return base::unexpected("pattern " + std::to_string(i) + " is not well-formed UTF-8");
    }
    if (p.size() > std::numeric_limits<uint32_t>::max()) {
      return base::unexpected("pattern " + std::to_string(i) + " is too long");
    }
    for (size_t at = 0; at < p.size();) alphabet.push_back(decode(p, at));
    // Kept to its distinct code points as it grows, so that it follows the alphabet rather than
    // the patterns' total length.
    if (alphabet.size() > 2 * compacted + 4096) {
      std::sort(alphabet.begin(), alphabet.end());
      alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
      compacted = alphabet.size();
    }
    a.pattern_bytes_.push_back(static_cast<uint32_t>(p.size()));
  }
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
  a.page_of_.assign(kPageCount, 0);
  a.pages_.assign(256, 0);  // page 0: code points in no pattern
  for (size_t k = 0; k < alphabet.size(); ++k) {
    const char32_t cp = alphabet[k];
    uint32_t& page = a.page_of_[cp >> 8];
    if (page == 0) {
      page = static_cast<uint32_t>(a.pages_.size());
      a.pages_.resize(a.pages_.size() + 256, 0);
    }
    a.pages_[page + (cp & 0xFF)] = static_cast<uint32_t>(k + 1);
  }

  // A plain trie first; the double array is laid out from it breadth first. A node's few
  // children are looked up in its list, a wide node's through `wide_edges`.
  constexpr size_t kListedChildren = 8;
  std::vector<TrieNode> trie(1);
  std::unordered_map<uint64_t, uint32_t> wide_edges;
  const auto edge_key = [](uint32_t node, uint32_t code) { return (uint64_t{node} << 32) | code; };
  for (size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view p = patterns[i];
    uint32_t node = 0;
    for (size_t at = 0; at < p.size();) {
      const size_t from = at;
      const uint32_t code = a.code_of(decode(p, at));
      auto& children = trie[node].children;
      uint32_t next = 0;  // the root is no one's child
      if (children.size() <= kListedChildren) {
        for (const auto& [c, child] : children) {
          if (c == code) {
            next = child;
            break;
          }
        }
      } else if (auto it = wide_edges.find(edge_key(node, code)); it != wide_edges.end()) {
        next = it->second;
      }
      if (next == 0) {
        next = static_cast<uint32_t>(trie.size());
        children.emplace_back(code, next);
        if (children.size() == kListedChildren + 1) {
          for (const auto& [c, child] : children) wide_edges.emplace(edge_key(node, c), child);
        } else if (children.size() > kListedChildren + 1) {
          wide_edges.emplace(edge_key(node, code), next);
        }
        const uint32_t depth = trie[node].depth + static_cast<uint32_t>(at - from);
        trie.emplace_back().depth = depth;
      }
      node = next;
    }
    trie[node].outputs.push_back(static_cast<uint32_t>(i));
  }
  wide_edges = {};
  if (trie.size() >= kMaxCells) return base::unexpected(std::string("too many states"));

  std::vector<int32_t> slot_of(trie.size(), kNone);
  slot_of[0] = kRoot;
  a.cells_.resize(std::max<size_t>(256, alphabet.size() + 2));
  a.cells_[kRoot].check = std::numeric_limits<int32_t>::max();  // taken, and no state's parent
  // next_free[c] leads to the first free cell at or after c (c itself when free), with the links
  // shortened on the way: a search for a free cell skips the taken ones at once.
  std::vector<uint32_t> next_free(a.cells_.size());
  std::iota(next_free.begin(), next_free.end(), 0u);
  next_free[kRoot] = 1;
  const auto free_from = [&next_free](size_t c) {
    size_t f = c;
    while (f < next_free.size() && next_free[f] != f) f = next_free[f];
    while (c < next_free.size() && next_free[c] != c) {
      const size_t up = next_free[c];
      next_free[c] = static_cast<uint32_t>(f);
      c = up;
    }
    return f;
  };
  std::vector<uint32_t> order{0};
  for (size_t q = 0; q < order.size(); ++q) {
    TrieNode& node = trie[order[q]];
    if (node.children.empty()) continue;
    std::sort(node.children.begin(), node.children.end());
    const uint32_t lo = node.children.front().first;
    // First fit: the lowest base at which every child's cell is free. Its first child's cell is
    // a free one, so only those are tried.
    size_t offset = 0;
    for (size_t cell = free_from(lo);; cell = free_from(cell + 1)) {
      ++a.layout_probes_;
      offset = cell - lo;
      const size_t need = offset + node.children.back().first + 1;
      if (need >= kMaxCells) return base::unexpected(std::string("too many states"));
      if (need > a.cells_.size()) {
        const size_t old_size = a.cells_.size();
        a.cells_.resize(std::max(need, old_size * 2));
        next_free.resize(a.cells_.size());
        std::iota(next_free.begin() + old_size, next_free.end(), static_cast<uint32_t>(old_size));
      }
      bool fits = true;
      for (const auto& [code, child] : node.children) {
        if (a.cells_[offset + code].check != -1) {
          fits = false;
          break;
        }
      }
      if (fits) break;
    }
    const int32_t parent = slot_of[order[q]];
    a.cells_[parent].base = static_cast<int32_t>(offset);
    for (const auto& [code, child] : node.children) {
      a.cells_[offset + code].check = parent;
      next_free[offset + code] = static_cast<uint32_t>(offset + code + 1);
      slot_of[child] = static_cast<int32_t>(offset + code);
      order.push_back(child);
    }
  }
  size_t used = 1;
  for (uint32_t n : order) used = std::max(used, static_cast<size_t>(slot_of[n]) + 1);
  a.cells_.resize(used);
  a.cells_.shrink_to_fit();

  // Failure and output links, breadth first so every shorter state is done before a longer one.
  a.fail_.assign(used, kRoot);
  a.dict_.assign(used, kNone);
  a.depth_.assign(used, 0);
  std::vector<uint32_t> out_count(used, 0);
  for (uint32_t n : order) {
    const int32_t s = slot_of[n];
    a.depth_[s] = trie[n].depth;
    out_count[s] = static_cast<uint32_t>(trie[n].outputs.size());
    for (const auto& [code, child] : trie[n].children) {
      const int32_t t = slot_of[child];
      if (s != kRoot) a.fail_[t] = a.step(a.fail_[s], code);
    }
  }
  for (uint32_t n : order) {
    const int32_t s = slot_of[n];
    if (s == kRoot) continue;
    const int32_t f = a.fail_[s];
    a.dict_[s] = out_count[f] > 0 ? f : a.dict_[f];
  }
  a.out_begin_.assign(used + 1, 0);
  for (size_t s = 0; s < used; ++s) a.out_begin_[s + 1] = a.out_begin_[s] + out_count[s];
  a.out_ids_.resize(a.out_begin_[used]);
  for (uint32_t n : order) {
    const auto& outs = trie[n].outputs;
    std::copy(outs.begin(), outs.end(), a.out_ids_.begin() + a.out_begin_[slot_of[n]]);
  }
  return a;
}

void Automaton::find(std::string_view text, std::vector<Match>& out) const {
  if (cells_.empty()) return;
  const auto emit = [&out](const Match& m) { out.push_back(m); };
  if (kind_ == MatchKind::standard) {
    find_standard(text, emit);
  } else {
    find_leftmost_longest(text, emit);
  }
}

void Automaton::for_each_match(std::string_view text,
                               const std::function<void(const Match&)>& f) const {
  if (cells_.empty()) return;
  if (kind_ == MatchKind::standard) {
    find_standard(text, f);
  } else {
    find_leftmost_longest(text, f);
  }
}

std::vector<Match> Automaton::find_all(std::string_view text) const {
  std::vector<Match> out;
  find(text, out);
  return out;
}

template <class Emit>
void Automaton::find_standard(std::string_view text, Emit&& emit) const {
  int32_t s = kRoot;
  size_t i = 0;
  while (i < text.size()) {
    s = step(s, code_of(decode(text, i)));
    // The state itself is the longest text ending here; its failure chain the shorter ones.
    for (int32_t t = out_begin_[s] != out_begin_[s + 1] ? s : dict_[s]; t != kNone; t = dict_[t]) {
      for (uint32_t k = out_begin_[t]; k < out_begin_[t + 1]; ++k) {
        const uint32_t id = out_ids_[k];
        emit(Match{id, i - pattern_bytes_[id], i});
      }
    }
  }
}

// Runs the standard automaton from `from`, keeping the match with the leftmost start (the longest
// of those), and stops once no later match could start at or before it.
template <class Emit>
void Automaton::find_leftmost_longest(std::string_view text, Emit&& emit) const {
  size_t from = 0;
  while (from < text.size()) {
    int32_t s = kRoot;
    size_t i = from;
    bool found = false;
    Match best{};
    while (i < text.size()) {
      s = step(s, code_of(decode(text, i)));
      const int32_t t = out_begin_[s] != out_begin_[s + 1] ? s : dict_[s];
      if (t != kNone) {
        const size_t start = i - depth_[t];
        if (!found || start < best.start) {
          best = {out_ids_[out_begin_[t]], start, i};
          found = true;
        } else if (start == best.start) {
          best = {out_ids_[out_begin_[t]], start, i};  // ends later, so it is longer
        }
      }
      if (found && i - depth_[s] > best.start) break;
    }
    if (!found) return;
    emit(best);
    from = best.end;
  }
}

}  // namespace aho_corasick
