// Many literal patterns found in one pass over a UTF-8 text: an Aho-Corasick automaton in
// double-array form whose transitions are Unicode code points, so every match starts and ends on
// a character boundary. Immutable once built; one automaton may be searched from many threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace aho_corasick {

enum class MatchKind {
  // Every occurrence, overlapping and nested ones included, by end position; of several ending
  // at one character the longest comes first.
  standard,
  // Non-overlapping, left to right: the longest pattern at the leftmost start, then resume after
  // its end.
  leftmost_longest,
};

struct Match {
  uint32_t pattern;  // index of the pattern in the list given to build
  size_t start;      // byte range in the searched text, end exclusive
  size_t end;

  bool operator==(const Match&) const = default;
};

class Automaton {
 public:
  // Pattern i gets id i; equal patterns are each reported, in id order. Fails with a short text
  // on an empty pattern, ill-formed UTF-8, or a set too large for 32-bit state numbers.
  static base::expected<Automaton, std::string> build(std::span<const std::string> patterns,
                                                      MatchKind kind);
  // The same over texts that lie elsewhere: a caller whose patterns stand in its own records
  // need not copy them.
  static base::expected<Automaton, std::string> build(std::span<const std::string_view> patterns,
                                                      MatchKind kind);

  MatchKind kind() const { return kind_; }
  size_t pattern_count() const { return pattern_bytes_.size(); }
  // Bases tried while the states were laid out: the work of the build beside its states.
  size_t layout_probes() const { return layout_probes_; }

  // Appends the matches in `text` to `out` in the order of the automaton's match kind. Ill-formed
  // bytes in `text` match nothing and break any match across them.
  void find(std::string_view text, std::vector<Match>& out) const;
  std::vector<Match> find_all(std::string_view text) const;
  // Calls `f` with each match `find` would list, in its order, as it is found: the matches of a
  // long text are not held.
  void for_each_match(std::string_view text, const std::function<void(const Match&)>& f) const;

 private:
  struct Cell {
    int32_t base = 0;
    int32_t check = -1;  // parent state of this cell, -1 when free
  };

  template <class Text>
  static base::expected<Automaton, std::string> build_from(std::span<const Text> patterns,
                                                           MatchKind kind);
  uint32_t code_of(char32_t cp) const;
  int32_t step(int32_t state, uint32_t code) const;
  template <class Emit>
  void find_standard(std::string_view text, Emit&& emit) const;
  template <class Emit>
  void find_leftmost_longest(std::string_view text, Emit&& emit) const;

  MatchKind kind_ = MatchKind::standard;
  // Code points of the patterns map to dense codes 1..n through 256-entry pages; 0 means
  // "in no pattern".
  std::vector<uint32_t> page_of_;
  std::vector<uint32_t> pages_;
  std::vector<Cell> cells_;
  std::vector<int32_t> fail_;
  std::vector<int32_t> dict_;        // nearest state on the failure chain with outputs, or -1
  std::vector<uint32_t> depth_;      // bytes of the text a state stands for
  std::vector<uint32_t> out_begin_;  // outputs of state s: out_ids_[out_begin_[s] .. [s + 1])
  std::vector<uint32_t> out_ids_;
  std::vector<uint32_t> pattern_bytes_;
  size_t layout_probes_ = 0;
};

}  // namespace aho_corasick
