// Models: one pre-tokenised piece to token ids.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/utf.hpp"
#include "toolkit/embed_static_jp/pipeline.hpp"

namespace toolkit::embed_static_jp::pipeline {

namespace {

using json = nlohmann::json;
using Vocab = std::unordered_map<std::string, uint32_t>;

// The spelling has to match the vocabulary's: two upper-case hex digits, so byte 10 gives
// "<0x0A>".
std::string byte_piece(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "<0x%02X>", b);
  return buf;
}

// The id of the "<0xXX>" piece of each byte, kNoByte where the vocabulary has none.
constexpr uint32_t kNoByte = std::numeric_limits<uint32_t>::max();
using ByteIds = std::array<uint32_t, 256>;

// Done once when a model is built, so that encoding needs only an array access for each byte.
ByteIds byte_ids_of(const Vocab& vocab) {
  ByteIds ids;
  for (size_t b = 0; b < ids.size(); ++b) {
    const auto it = vocab.find(byte_piece(static_cast<unsigned char>(b)));
    ids[b] = it == vocab.end() ? kNoByte : it->second;
  }
  return ids;
}

// Hands push() the ids of the pieces of `s`'s bytes, or nothing and false when one is missing.
template <class Push>
bool byte_ids(const ByteIds& table, std::string_view s, Push&& push) {
  // All bytes are checked before the first push, so a failure leaves no partial output and the
  // caller can still fall back to the unknown token.
  for (unsigned char b : s) {
    if (table[b] == kNoByte) return false;
  }
  for (unsigned char b : s) push(table[b]);
  return true;
}

Built<uint32_t> read_id(const json& v, std::string_view what) {
  // Negative and fractional numbers fail the first test; the range is checked in 64 bits because
  // the cast below would wrap.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return base::unexpected("model: " + std::string(what) + " id out of range");
  return static_cast<uint32_t>(v.get<uint64_t>());
}

Built<Vocab> read_vocab_map(const json& j) {
  const auto it = j.find("vocab");
  if (it == j.end() || !it->is_object())
    return base::unexpected(std::string("model: vocab must be an object"));
  Vocab v;
  for (const auto& [k, id] : it->items()) {
    auto n = read_id(id, "vocabulary");
    if (!n) return base::unexpected(n.error());
    v.emplace(k, *n);
  }
  return v;
}

// An absent key, a null and a value of another type all give nullopt, so the caller's default
// applies to each of them.
std::optional<std::string> optional_string(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Byte trie of the pieces, flattened: each node's children lie side by side, sorted by byte.
class PieceTrie {
 public:
  explicit PieceTrie(const std::vector<std::string>& pieces) {
    // Build with ordered maps, then lay the nodes out breadth first.
    struct Tmp {
      std::map<unsigned char, uint32_t> kids;
      uint32_t id = kNone;
    };
    std::vector<Tmp> tmp(1);
    for (uint32_t id = 0; id < pieces.size(); ++id) {
      // An empty piece gets no node, but it still uses up its id, since ids are positions in the
      // list.
      if (pieces[id].empty()) continue;
      uint32_t node = 0;
      for (unsigned char c : pieces[id]) {
        auto it = tmp[node].kids.find(c);
        if (it == tmp[node].kids.end()) {
          // Growing tmp may move its elements, so nodes are named by index and `it` is looked up
          // afresh through the new child.
          tmp.emplace_back();
          it = tmp[node].kids.emplace(c, static_cast<uint32_t>(tmp.size() - 1)).first;
        }
        node = it->second;
      }
      // When a piece is listed twice, the first one keeps the id.
      if (tmp[node].id == kNone) tmp[node].id = id;
    }
    nodes_.resize(tmp.size());
    std::vector<uint32_t> order{0}, slot(tmp.size());
    // `order` is the queue and grows while it is walked; a node's position in it is its final
    // slot. Children are appended together and in the byte order of the map, which the binary
    // search in prefixes() needs. For the pieces "a", "ab", "b" the root gets first 1 and count 2,
    // the node of "a" gets first 3 and count 1, and the labels are a, b, b.
    for (size_t k = 0; k < order.size(); ++k) {
      const uint32_t t = order[k];
      Node& n = nodes_[slot[t]];
      n.id = tmp[t].id;
      n.first = static_cast<uint32_t>(order.size());
      n.count = static_cast<uint32_t>(tmp[t].kids.size());
      for (auto [c, child] : tmp[t].kids) {
        slot[child] = static_cast<uint32_t>(order.size());
        order.push_back(child);
        labels_.push_back(c);
      }
    }
  }
  // Calls f(length, id) for every piece that is a prefix of `s`, shortest first.
  template <class F>
  void prefixes(std::string_view s, F&& f) const {
    // The walk starts at the root, which has no label; hence the shift by one below. With the
    // pieces "a", "ab", "b" the text "abc" reports (1, 0) and (2, 1) and stops at "c".
    uint32_t node = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const Node& n = nodes_[node];
      // labels_[k - 1] is the byte of node k.
      const auto* begin = labels_.data() + n.first - 1;
      const auto* end = begin + n.count;
      const auto* at = std::lower_bound(begin, end, static_cast<unsigned char>(s[i]));
      if (at == end || *at != static_cast<unsigned char>(s[i])) return;
      node = n.first + static_cast<uint32_t>(at - begin);
      // A node without an id is only the beginning of longer pieces, so the walk passes it
      // silently.
      if (nodes_[node].id != kNone) f(i + 1, nodes_[node].id);
    }
  }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  struct Node {
    uint32_t first = 0;  // index of the first child
    uint32_t count = 0;
    uint32_t id = kNone;
  };
  std::vector<Node> nodes_;
  std::vector<unsigned char> labels_;
};

// Splits a text into the pieces whose scores have the highest sum. An id is a position in `pieces`
// and `scores`; encode() reads the trie without a check, so it must have been built first.
class Unigram final : public Model {
 public:
  std::vector<std::string> pieces;
  std::vector<double> scores;
  Vocab vocab;
  std::optional<PieceTrie> trie;
  std::optional<uint32_t> unk_id;
  bool byte_fallback = false;
  ByteIds bytes{};
  double unk_score = 0;

  // The best path of the lattice over `s`'s byte offsets. At an offset that no piece crosses,
  // every path passes: the path up to there is final and is written out, and the lattice restarts
  // there, so it spans only the stretch between two such offsets.
  void encode(std::string_view s, const IdSink& ids) const override {
    Lattice lattice(s);
    size_t end_of_all = 0;  // the farthest end of an edge so far
    for (size_t at = 0; at < s.size();) {
      // No edge runs past `at` when it equals the farthest end. The second test skips the start of
      // a stretch, where there is nothing to write yet.
      if (at == end_of_all && at > lattice.from) lattice.settle(at, *this, ids);
      size_t next = at;
      base::utf::next(s, next);
      const size_t char_len = next - at;
      // This is a copy, because offer() may grow the node vector while the score is still in use.
      const Node here = lattice.node(at);
      if (here.id != kUnreached) {
        bool single = false;
        trie->prefixes(s.substr(at), [&](size_t len, uint32_t id) {
          lattice.offer(at, len, here.score + scores[id], id);
          end_of_all = std::max(end_of_all, at + len);
          if (len == char_len) single = true;
        });
        // Without a piece of exactly one character, an unknown edge takes its place, so the next
        // character is always reached and the lattice has no gap.
        if (!single) {
          lattice.offer(at, char_len, here.score + unk_score, kUnk);
          end_of_all = std::max(end_of_all, next);
        }
      }
      at = next;
    }
    // The last stretch has no later offset to settle it, and a run of unknown characters that
    // reaches the end of the text is still open after that.
    lattice.settle(s.size(), *this, ids);
    lattice.flush_unknown(*this, ids);
  }

 private:
  // These markers come from the top of the id range, while piece ids count up from 0.
  static constexpr uint32_t kUnk = std::numeric_limits<uint32_t>::max();
  static constexpr uint32_t kUnreached = kUnk - 1;
  static constexpr uint32_t kStart = kUnk - 2;
  struct Node {
    double score = 0;
    uint32_t length = 0;  // of the edge that ends here
    uint32_t id = kUnreached;
  };
  struct Lattice {
    std::string_view s;
    size_t from = 0;  // the offset of nodes[0], on the best path
    std::vector<Node> nodes{Node{0, 0, kStart}};
    std::vector<std::pair<size_t, uint32_t>> steps;    // (start, id) of the path, last first
    std::optional<std::pair<size_t, size_t>> unknown;  // a run of unknown characters, open

    explicit Lattice(std::string_view text) : s(text) {}
    // Nodes exist only as far as edges have been offered; an offset beyond them reads as
    // unreached. `at` must not be below `from`, since the subtraction is unsigned.
    Node node(size_t at) const { return at - from < nodes.size() ? nodes[at - from] : Node{}; }
    void offer(size_t at, size_t len, double score, uint32_t id) {
      const size_t end = at + len - from;
      if (end >= nodes.size()) nodes.resize(end + 1);
      Node& n = nodes[end];
      // Each node keeps only its best incoming edge. On a tie the edge offered first stays, which
      // is the one that starts earlier and so is longer.
      if (n.id == kUnreached || score > n.score) n = {score, static_cast<uint32_t>(len), id};
    }
    // Writes out the best path from `from` to `to` and restarts the lattice at `to`.
    void settle(size_t to, const Unigram& model, const IdSink& ids) {
      steps.clear();
      // Each node knows the length of its edge, so the path is followed from the end to the start.
      // With edges 0-1 and 1-3 the steps are those starting at 1 and then 0, which is why the next
      // loop counts down.
      for (size_t end = to; end > from;) {
        const Node& n = nodes[end - from];
        end -= n.length;
        steps.emplace_back(end, n.id);
      }
      for (size_t k = steps.size(); k-- > 0;) {
        const auto [start, id] = steps[k];
        if (id != kUnk) {
          flush_unknown(model, ids);
          ids(id);
          continue;
        }
        // Steps are stored last first, so the end of this one is the start of the step at k - 1;
        // the final step ends at `to`.
        const size_t end = k > 0 ? steps[k - 1].first : to;
        // Runs of unknown characters are fused into one.
        if (unknown) {
          // Any known piece closes the run first, so an open run always ends where this step
          // starts and only its end has to move. It also stays open across settle() calls.
          unknown->second = end;
        } else {
          unknown.emplace(start, end);
        }
      }
      // The kept node carries its score into the next stretch. Its id is not written twice,
      // because the walk back stops at `from`.
      const Node last = node(to);
      nodes.assign(1, last);
      from = to;
    }
    void flush_unknown(const Unigram& model, const IdSink& ids) {
      if (!unknown) return;
      const std::string_view text = s.substr(unknown->first, unknown->second - unknown->first);
      unknown.reset();
      // The run becomes the ids of its bytes if every byte has a piece, otherwise a single unknown
      // id, or nothing when the model has none.
      if (model.byte_fallback && byte_ids(model.bytes, text, ids)) return;
      if (model.unk_id) ids(*model.unk_id);
    }
  };
};

Built<std::unique_ptr<Model>> build_unigram(const json& j) {
  auto m = std::make_unique<Unigram>();
  const auto it = j.find("vocab");
  if (it == j.end() || !it->is_array())
    return base::unexpected(std::string("model: Unigram vocab must be a list"));
  double min_score = 0;
  for (const auto& e : *it) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number())
      return base::unexpected(std::string("model: Unigram vocab entries are [piece, score]"));
    const auto id = static_cast<uint32_t>(m->pieces.size());
    m->pieces.push_back(e[0].get<std::string>());
    m->scores.push_back(e[1].get<double>());
    // emplace keeps the first id of a repeated piece, as the trie does.
    m->vocab.emplace(m->pieces.back(), id);
    min_score = std::min(min_score, m->scores.back());
  }
  // An unknown character scores 10 below the worst piece: with a lowest score of -12 it gets -22.
  // As the minimum starts at 0, the result is never above -10.
  m->unk_score = min_score - 10.0;
  m->trie.emplace(m->pieces);
  if (auto u = j.find("unk_id"); u != j.end() && !u->is_null()) {
    auto id = read_id(*u, "unk");
    if (!id) return base::unexpected(id.error());
    // An unknown id must name an entry of the list; a null unk_id counts as absent.
    if (*id >= m->pieces.size()) return base::unexpected(std::string("model: unk_id out of range"));
    m->unk_id = *id;
  }
  m->byte_fallback = j.value("byte_fallback", false);
  m->bytes = byte_ids_of(m->vocab);
  return std::unique_ptr<Model>(std::move(m));
}

// Cuts a word greedily from the left into the longest known pieces. With "play" and "##ing",
// "playing" gives two ids; if any part of the word finds no piece, the whole word becomes one
// unknown id.
class WordPiece final : public Model {
 public:
  Vocab vocab;
  uint32_t unk = 0;
  std::string prefix = "##";
  size_t max_chars = 100;

  void encode(std::string_view word, const IdSink& ids) const override {
    // The limit counts code points, not bytes.
    if (base::utf::count_code_points(word) > max_chars) {
      ids(unk);
      return;
    }
    // Ids are held back until the whole word is matched, since a later failure must replace them
    // all.
    std::vector<uint32_t> out;
    for (size_t start = 0; start < word.size();) {
      std::optional<std::pair<uint32_t, size_t>> found;
      // Longest match first: shrink the end one character at a time.
      for (size_t end = word.size(); end > start;) {
        std::string sub = std::string(word.substr(start, end - start));
        if (start > 0) sub = prefix + sub;
        if (auto it = vocab.find(sub); it != vocab.end()) {
          found = {it->second, end};
          break;
        }
        size_t prev = end;
        base::utf::previous(word, end, prev);
        end = prev;
      }
      if (!found) {
        ids(unk);
        return;
      }
      out.push_back(found->first);
      start = found->second;
    }
    for (uint32_t id : out) ids(id);
  }
};

class WordLevel final : public Model {
 public:
  Vocab vocab;
  uint32_t unk = 0;
  void encode(std::string_view word, const IdSink& ids) const override {
    auto it = vocab.find(std::string(word));
    ids(it == vocab.end() ? unk : it->second);
  }
};

// Packs both ids into 64 bits without loss, so distinct pairs give distinct keys to the integer
// hash: (1, 2) becomes 0x100000002.
struct PairHash {
  size_t operator()(const std::pair<uint32_t, uint32_t>& p) const {
    return std::hash<uint64_t>()((uint64_t{p.first} << 32) | p.second);
  }
};

// Starts from the single characters of a word and joins neighbouring symbols by the merge table,
// lowest rank first.
class Bpe final : public Model {
 public:
  Vocab vocab;
  std::optional<uint32_t> unk;
  bool byte_fallback = false, fuse_unk = false, ignore_merges = false;
  ByteIds bytes{};
  std::string prefix, suffix;
  // (left, right) to (rank, merged id)
  std::unordered_map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>, PairHash> merges;

  void encode(std::string_view word, const IdSink& ids) const override {
    // Despite the name, merges are skipped only for a word that the vocabulary holds whole, with
    // the suffix added; any other word goes through them as usual.
    if (ignore_merges) {
      if (auto it = vocab.find(std::string(word) + suffix); it != vocab.end()) {
        ids(it->second);
        return;
      }
    }
    std::vector<uint32_t> syms;
    bool last_unk = false;
    for (size_t i = 0; i < word.size();) {
      const size_t start = i;
      base::utf::next(word, i);
      std::string ch(word.substr(start, i - start));
      // Every character but the first carries the prefix and the last one the suffix, so a word of
      // one character gets the suffix alone.
      if (start > 0) ch = prefix + ch;
      if (i == word.size()) ch += suffix;
      if (auto it = vocab.find(ch); it != vocab.end()) {
        syms.push_back(it->second);
        last_unk = false;
        continue;
      }
      // The bytes are looked up without prefix or suffix.
      if (byte_fallback && byte_ids(bytes, word.substr(start, i - start),
                                    [&](uint32_t id) { syms.push_back(id); })) {
        last_unk = false;
        continue;
      }
      // Without an unknown token the character is dropped.
      if (!unk) continue;
      // With fuse_unk, a run of unknown characters gives one id; a known character or a byte
      // fallback in between starts a new run.
      if (!(fuse_unk && last_unk)) syms.push_back(*unk);
      last_unk = true;
    }
    // Each round applies the pair of lowest rank, the leftmost if it occurs twice, and shortens
    // the list by one, so the loop ends. With the merges "a b" and then "ab c", the word "abc"
    // goes from three symbols to two to one.
    for (;;) {
      size_t best_at = syms.size();
      std::pair<uint32_t, uint32_t> best{std::numeric_limits<uint32_t>::max(), 0};
      for (size_t k = 0; k + 1 < syms.size(); ++k) {
        auto it = merges.find({syms[k], syms[k + 1]});
        if (it != merges.end() && it->second.first < best.first) {
          best = it->second;
          best_at = k;
        }
      }
      if (best_at == syms.size()) break;
      syms[best_at] = best.second;
      syms.erase(syms.begin() + static_cast<std::ptrdiff_t>(best_at) + 1);
    }
    for (uint32_t id : syms) ids(id);
  }
};

Built<std::unique_ptr<Model>> build_bpe(const json& j) {
  auto m = std::make_unique<Bpe>();
  auto v = read_vocab_map(j);
  if (!v) return base::unexpected(v.error());
  m->vocab = std::move(*v);
  // The unknown token is optional here, but a named one must be in the vocabulary.
  if (auto u = optional_string(j, "unk_token")) {
    auto it = m->vocab.find(*u);
    if (it == m->vocab.end()) return base::unexpected("model: unk_token `" + *u + "` not in vocab");
    m->unk = it->second;
  }
  m->byte_fallback = j.value("byte_fallback", false);
  m->bytes = byte_ids_of(m->vocab);
  m->fuse_unk = j.value("fuse_unk", false);
  m->ignore_merges = j.value("ignore_merges", false);
  m->prefix = optional_string(j, "continuing_subword_prefix").value_or("");
  m->suffix = optional_string(j, "end_of_word_suffix").value_or("");
  const auto it = j.find("merges");
  if (it == j.end() || !it->is_array())
    return base::unexpected(std::string("model: BPE merges must be a list"));
  // The rank is the position in the list, so earlier merges win.
  uint32_t rank = 0;
  for (const auto& e : *it) {
    std::string a, b;
    // A merge is either a string with exactly one space or a pair of strings; only the pair form
    // can name pieces that contain spaces.
    if (e.is_string()) {
      const std::string s = e.get<std::string>();
      const size_t sp = s.find(' ');
      if (sp == std::string::npos || s.find(' ', sp + 1) != std::string::npos)
        return base::unexpected("model: bad merge `" + s + "`");
      a = s.substr(0, sp);
      b = s.substr(sp + 1);
    } else if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) {
      a = e[0].get<std::string>();
      b = e[1].get<std::string>();
    } else {
      return base::unexpected(std::string("model: bad merge entry"));
    }
    // The right part loses its prefix inside the joined piece: with the prefix "##", "play" and
    // "##ing" make "playing". An empty prefix removes nothing. The prefix must therefore be read
    // before this loop.
    std::string merged = a + (b.starts_with(m->prefix) ? b.substr(m->prefix.size()) : b);
    const auto ia = m->vocab.find(a), ib = m->vocab.find(b), im = m->vocab.find(merged);
    if (ia == m->vocab.end() || ib == m->vocab.end() || im == m->vocab.end())
      return base::unexpected("model: merge `" + a + " " + b + "` names an unknown piece");
    // A repeated pair keeps its first rank, yet still uses up a number, so ranks stay equal to
    // list positions.
    m->merges.try_emplace({ia->second, ib->second}, rank++, im->second);
  }
  return std::unique_ptr<Model>(std::move(m));
}

// Shared by the two models that always need an unknown token: if none is named, "[UNK]" is
// assumed, and it must be in the vocabulary.
template <class M>
Built<std::unique_ptr<Model>> build_word_model(const json& j) {
  auto m = std::make_unique<M>();
  auto v = read_vocab_map(j);
  if (!v) return base::unexpected(v.error());
  m->vocab = std::move(*v);
  const std::string unk = optional_string(j, "unk_token").value_or("[UNK]");
  auto it = m->vocab.find(unk);
  if (it == m->vocab.end()) return base::unexpected("model: unk_token `" + unk + "` not in vocab");
  m->unk = it->second;
  // WordLevel has neither of these fields, so the branch must be discarded at compile time.
  if constexpr (std::is_same_v<M, WordPiece>) {
    m->prefix = optional_string(j, "continuing_subword_prefix").value_or("##");
    m->max_chars = j.value("max_input_chars_per_word", size_t{100});
  }
  return std::unique_ptr<Model>(std::move(m));
}

}  // namespace

// A stated type decides; otherwise the model is inferred from its keys. Merges are tested first,
// because a BPE model also has a vocabulary and may have a subword prefix. A vocabulary in list
// form then means Unigram, and the prefix key separates WordPiece from WordLevel.
Built<std::unique_ptr<Model>> build_model(const json& j) {
  if (!j.is_object()) return base::unexpected(std::string("model: missing"));
  std::string type;
  if (auto t = optional_string(j, "type")) {
    type = *t;
  } else if (j.contains("merges")) {
    type = "BPE";
  } else if (j.contains("vocab") && j["vocab"].is_array()) {
    type = "Unigram";
  } else {
    type = j.contains("continuing_subword_prefix") ? "WordPiece" : "WordLevel";
  }
  if (type == "Unigram") return build_unigram(j);
  if (type == "BPE") return build_bpe(j);
  if (type == "WordPiece") return build_word_model<WordPiece>(j);
  if (type == "WordLevel") return build_word_model<WordLevel>(j);
  // Only a stated type can get here, as each inferred one is handled above.
  return base::unexpected(unsupported("model", type));
}

}  // namespace toolkit::embed_static_jp::pipeline
