// The token-pattern engine: patterns live in an Arena and refer to each other by Id; matching a
// pattern at a position of a line's tokens is a memoised PEG parse through a ParseContext.
//
// Thread-safety: patterns, arenas and match nodes are immutable once built and may be shared
// between threads. A ParseContext is mutated by every parse and serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "lint/tokenizer/token.hpp"

namespace youjiyougo_parser {

// A map keyed by text that string views look up without a copy.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

using tokenizer::Token;

// Tokens read in place of a list: a line's preprocessed tokens (preprocess.hpp).
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // Valid until the next call; the texts it points to live as long as the source.
  virtual const Token& at(size_t index) const = 0;
};

// The tokens a pattern is matched over: a list, or a source read token by token. Copied by value.
class Tokens {
 public:
  Tokens() = default;
  Tokens(std::span<const Token> tokens) : data_(tokens.data()), size_(tokens.size()) {}
  Tokens(const std::vector<Token>& tokens) : data_(tokens.data()), size_(tokens.size()) {}
  Tokens(const TokenSource& source, size_t size) : source_(&source), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The list or source read: two Tokens with the same identity and size are the same tokens.
  const void* identity() const { return source_ ? static_cast<const void*>(source_) : data_; }
  // What it refers to may change at the next access: take what is needed from it first.
  const Token& operator[](size_t index) const {
    return source_ ? source_->at(index) : data_[index];
  }

 private:
  const Token* data_ = nullptr;
  const TokenSource* source_ = nullptr;
  size_t size_ = 0;
};

// A pattern's place in the arena that issued it.
struct Id {
  uint64_t idx = 0;
  uint32_t arena = 0;

  bool operator==(const Id&) const = default;
  // "Id { idx: 7 }"
  std::string debug() const;
};

struct IdHash {
  size_t operator()(const Id& id) const {
    return static_cast<size_t>(id.idx * 0x9e3779b97f4a7c15ULL ^ id.arena);
  }
};

enum class MatchMode : uint8_t { Exact = 0, Partial = 1, Complemental = 2 };

// A list of token indices in match order, kept as runs of consecutive indices: a repetition over
// a whole line is one run, not one entry per token. A stretch of runs that many lists hold (the
// tail of a long repetition started again inside it) is shared by them, not copied into each.
class IndexList {
 public:
  struct Run {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  using SharedRuns = std::shared_ptr<const std::vector<Run>>;

  IndexList() = default;
  IndexList(std::initializer_list<uint64_t> indices) {
    for (uint64_t i : indices) push_back(i);
  }
  explicit IndexList(const std::vector<uint64_t>& indices) {
    for (uint64_t i : indices) push_back(i);
  }
  IndexList(const IndexList& other)
      : runs_(other.runs_),
        shared_(other.shared_ ? std::make_unique<std::vector<Shared>>(*other.shared_) : nullptr),
        size_(other.size_) {}
  IndexList& operator=(const IndexList& other) {
    if (this != &other) *this = IndexList(other);
    return *this;
  }
  IndexList(IndexList&&) noexcept = default;
  IndexList& operator=(IndexList&&) noexcept = default;

  void push_back(uint64_t index) { append_run({static_cast<uint32_t>(index), 1}); }
  void append(const IndexList& other) {
    if (!other.shared_) {
      for (const Run& run : other.runs_) append_run(run);
      return;
    }
    size_t k = 0;
    for (const Run& run : other.runs_) {
      if (run.first == kShared) {
        append_shared((*other.shared_)[k++]);
      } else {
        append_run(run);
      }
    }
  }
  // Appends `other`, whose storage `owner` keeps: a long list of its own runs is shared, not
  // copied.
  void append(const IndexList& other, const std::shared_ptr<const void>& owner) {
    constexpr size_t kCopiedRuns = 64;
    if (other.shared_ || other.runs_.size() <= kCopiedRuns) {
      append(other);
      return;
    }
    append_shared(SharedRuns(owner, &other.runs_), 0, other.size_);
  }
  void append_run(Run run) {
    if (run.count == 0) return;
    // A shared stretch's mark ends at kShared, which starts no run.
    if (!runs_.empty() && runs_.back().first + runs_.back().count == run.first) {
      runs_.back().count += run.count;
    } else {
      runs_.push_back(run);
    }
    size_ += run.count;
  }
  // Appends runs [from, end) of `runs`, which name `size` indices, without copying them.
  void append_shared(SharedRuns runs, uint32_t from, size_t size) {
    if (size == 0) return;
    append_shared({std::move(runs), from, size});
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Gives back the spare room of a long list, which a match may hold as long as the line.
  void fit() {
    constexpr size_t kSlackRuns = 8192;
    if (runs_.capacity() - runs_.size() > kSlackRuns) runs_.shrink_to_fit();
  }
  uint64_t front() const {
    if (runs_.front().first != kShared) return runs_.front().first;
    const Shared& shared = shared_->front();
    return (*shared.runs)[shared.from].first;
  }
  // Whether the list is one run of its own.
  bool one_run() const { return runs_.size() == 1 && runs_.front().first != kShared; }
  // Its runs, when it holds no shared stretch; null otherwise.
  const std::vector<Run>* own_runs() const { return shared_ ? nullptr : &runs_; }
  // Bytes its storage takes; shared runs count for their owner.
  size_t bytes() const {
    return runs_.capacity() * sizeof(Run) +
           (shared_ ? sizeof(*shared_) + shared_->capacity() * sizeof(Shared) : 0);
  }
  // Calls f(run) on each run in order, the shared ones included.
  template <class F>
  void for_each_run(F&& f) const {
    size_t k = 0;
    for (const Run& run : runs_) {
      if (run.first != kShared) {
        f(run);
        continue;
      }
      const Shared& shared = (*shared_)[k++];
      for (size_t i = shared.from; i < shared.runs->size(); ++i) f((*shared.runs)[i]);
    }
  }
  template <class F>
  void for_each(F&& f) const {
    for_each_run([&](const Run& run) {
      for (uint64_t i = run.first; i < uint64_t{run.first} + run.count; ++i) f(i);
    });
  }
  std::vector<uint64_t> to_vector() const {
    std::vector<uint64_t> out;
    out.reserve(size_);
    for_each([&](uint64_t i) { out.push_back(i); });
    return out;
  }

 private:
  // Runs [from, end) of a shared list, marked in runs_ by a run {kShared, 0}, in order.
  struct Shared {
    SharedRuns runs;
    uint32_t from = 0;
    size_t size = 0;
  };
  static constexpr uint32_t kShared = UINT32_MAX;
  void append_shared(Shared shared) {
    size_ += shared.size;
    runs_.push_back({kShared, 0});
    if (!shared_) shared_ = std::make_unique<std::vector<Shared>>();
    shared_->push_back(std::move(shared));
  }

  std::vector<Run> runs_;
  std::unique_ptr<std::vector<Shared>> shared_;  // none for a list of its own runs only
  size_t size_ = 0;
};

// Which tokens a match covers. Immutable and shared.
struct MatchNode {
  enum class Kind : uint8_t { Empty, One, Many, Captured };

  Kind kind = Kind::Empty;
  uint64_t one = 0;   // One only
  IndexList indices;  // Many and Captured, in match order
  // Captured only: feature index (0..8 features, 9 surface) to value.
  std::map<uint64_t, std::string> attributes;

  // How many indices the node names: 1 for One, the list's for Many and Captured, 0 for Empty.
  size_t index_count() const { return kind == Kind::One ? 1 : indices.size(); }
  // The first of them; the node must name one.
  uint64_t first_index() const { return kind == Kind::One ? one : indices.front(); }
  // Calls `f` with each index the node names, in match order.
  template <class F>
  void for_each_index(F&& f) const {
    if (kind == Kind::One) {
      f(one);
    } else {
      indices.for_each(f);
    }
  }
  // Calls f(run) on each run of the indices the node names, in match order.
  template <class F>
  void for_each_run(F&& f) const {
    if (kind == Kind::One) {
      f(IndexList::Run{static_cast<uint32_t>(one), 1});
    } else {
      indices.for_each_run(f);
    }
  }
  // Appends the indices the node names to `out`.
  void append_to(IndexList& out) const {
    if (kind == Kind::One) {
      out.append_run({static_cast<uint32_t>(one), 1});
    } else {
      out.append(indices);
    }
  }
  // append_to, sharing a long list of `self`, which is this node.
  void append_to(IndexList& out, const std::shared_ptr<const MatchNode>& self) const {
    if (kind == Kind::One) {
      out.append_run({static_cast<uint32_t>(one), 1});
    } else {
      out.append(indices, self);
    }
  }
  // The indices the node names: [i] for One, the list for Many and Captured, none for Empty.
  std::vector<uint64_t> token_indices() const {
    return kind == Kind::One ? std::vector<uint64_t>{one} : indices.to_vector();
  }
  // [min, max + 1) of the indices; none when there are none.
  std::optional<std::pair<uint64_t, uint64_t>> token_span() const;
};

using NodeRef = std::shared_ptr<const MatchNode>;

// The one Empty node of the process.
const NodeRef& empty_node();
NodeRef one_node(uint64_t index);
NodeRef many_node(IndexList indices);
NodeRef captured_node(std::map<uint64_t, std::string> attributes, IndexList indices);

struct ParseOutput {
  NodeRef node;
  uint64_t end = 0;  // the start position when not matched
  bool matched = false;
};

class ParseError {
 public:
  enum class Kind : uint8_t {
    NotFound = 0,
    DummyParser = 1,
    ModeWrapperNotFound = 2,
    InvalidConfiguration = 3,
    InvalidFeatureName = 4,
    Other = 5,
    MemoryLimit = 6,
    Cancelled = 7,
  };

  static ParseError not_found(Id id) { return ParseError(Kind::NotFound, id, {}); }
  static ParseError dummy_parser() { return ParseError(Kind::DummyParser, {}, {}); }
  static ParseError mode_wrapper_not_found(Id id) {
    return ParseError(Kind::ModeWrapperNotFound, id, {});
  }
  static ParseError invalid_configuration() {
    return ParseError(Kind::InvalidConfiguration, {}, {});
  }
  static ParseError invalid_feature_name(std::string name) {
    return ParseError(Kind::InvalidFeatureName, {}, std::move(name));
  }
  static ParseError other(std::string text) { return ParseError(Kind::Other, {}, std::move(text)); }
  // `text`: the budget that was passed, as the message shows it.
  static ParseError memory_limit(std::string text) {
    return ParseError(Kind::MemoryLimit, {}, std::move(text));
  }
  static ParseError cancelled() { return ParseError(Kind::Cancelled, {}, {}); }

  ParseError() = default;
  Kind kind() const { return kind_; }
  Id id() const { return id_; }
  const std::string& text() const { return text_; }
  // "Parser with ID Id { idx: 12 } not found in arena", "Invalid feature name: …", …
  std::string message() const;

  bool operator==(const ParseError&) const = default;

 private:
  ParseError(Kind kind, Id id, std::string text) : kind_(kind), id_(id), text_(std::move(text)) {}

  Kind kind_ = Kind::Other;
  Id id_;
  std::string text_;
};

using ParseResult = base::expected<ParseOutput, ParseError>;

// What the matches of a pattern may begin with.
struct FirstTokens {
  std::set<std::string, std::less<>> surfaces;
  bool any = false;       // a start that `surfaces` does not describe
  bool head = false;      // a start at position 0 through the head anchor
  bool nullable = false;  // an empty match

  static FirstTokens unrestricted() { return {{}, true, false, false}; }
  bool operator==(const FirstTokens&) const = default;
};

class Arena;
class ParseContext;
using FirstTokensCache = std::unordered_map<Id, FirstTokens, IdHash>;

// Fields of a token as bits: bit i for feature i (0 to 8), bit 9 for the surface.
using FieldMask = uint16_t;
inline constexpr FieldMask kAllFields = 0x3FF;

// A test of one token, held by a Symbol.
class TokenPredicate {
 public:
  virtual ~TokenPredicate() = default;
  virtual std::string debug() const = 0;
  virtual bool test(const Token& token, MatchMode mode) const = 0;
  virtual FirstTokens first_tokens() const = 0;
  // The fields `test` may read.
  virtual FieldMask fields_read() const { return kAllFields; }
};

// A token pattern.
class Parser {
 public:
  virtual ~Parser() = default;
  virtual std::string debug() const = 0;
  // Sub-patterns are reached through parse_child (ModeWrapper and ConvertLayer call theirs
  // through parse_direct).
  virtual ParseResult parse(Tokens tokens, uint64_t pos, ParseContext& ctx) const = 0;
  virtual FirstTokens first_tokens(const Arena& arena, FirstTokensCache& cache) const = 0;
  // False for patterns that cost less to parse again than to look up in the memo; their outcome
  // depends only on the tokens, the position and the mode, so skipping the memo changes nothing.
  virtual bool memoised() const { return true; }
  // Appends the Ids this pattern refers to.
  virtual void children(std::vector<Id>& out) const { (void)out; }
  // The token fields this pattern itself tests (its children's not included).
  virtual FieldMask fields_read() const { return 0; }
};

using ParserRef = std::shared_ptr<const Parser>;

class Arena {
 public:
  explicit Arena(uint32_t id) : id_(id) {}

  uint32_t id() const { return id_; }
  size_t size() const { return parsers_.size(); }

  Id add(ParserRef parser);
  // Replaces the entry of `id` (a placeholder by the real pattern); false when `id` is not valid
  // in this arena.
  bool replace(Id id, ParserRef parser);
  bool contains(Id id) const { return id.arena == id_ && id.idx < parsers_.size(); }
  // Null when `id` is not valid in this arena.
  const Parser* get(Id id) const { return contains(id) ? parsers_[id.idx].get() : nullptr; }
  // The shared handle of the entry; null when `id` is not valid in this arena.
  ParserRef handle(Id id) const { return contains(id) ? parsers_[id.idx] : nullptr; }
  // The token fields any of its patterns tests.
  FieldMask fields_read() const;

 private:
  uint32_t id_;
  std::vector<ParserRef> parsers_;
};

// The matching state of one rule set over one token list at a time.
//
// The memo covers a window of kWindow positions from the first one not forgotten (forget_before)
// in a ring of tables: a scan that forgets the positions it has passed keeps a memo of fixed size
// however long the line, also when a pattern at the line's head runs over the whole line.
// Outcomes at positions past the window are parsed again when asked again, except those of
// recursive patterns, which a table of their own keeps until the next forget_before: parsing
// them again would parse their whole recursion again at each level. That table keeps the entries
// at and after the start of the outermost recursive parse under way: the recursion asks only for
// those, so a scan that runs a recursion again and again along the line (a bracket check over a
// line of many brackets) holds the memo of the one it is in, not of the line. A table that has
// grown past kFarLeftBytes goes as soon as the outermost parse that filled it ends, so that rules
// tried one after another at one position (each bracket check of a line at its head) hold one
// such table at a time, not one each; a later rule that reaches the same recursion parses it once
// more.
//
// Parses nest on the stack to at most kMaxDepth. A parse that would nest deeper (nested brackets
// with a recursive pattern) is unwound to the outermost call; the memoised parses that were under
// way in the deep half of the stack are then parsed on their own from the bottom of the stack,
// the innermost first, each finding the outcome of the one inside it in the memo, and the
// outermost parse is run again. Outcomes do not depend on where they are parsed from, so this
// changes no match; the stack stays bounded and the work linear in the nesting.
class ParseContext {
 public:
  // Nesting of parse calls on the stack; deeper nesting goes on as told above.
  static constexpr size_t kMaxDepth = 1000;
  // Positions the memo keeps outcomes of, from the first one not forgotten.
  static constexpr size_t kWindow = 2048;

  explicit ParseContext(Arena arena);

  const Arena& arena() const { return arena_; }
  MatchMode mode() const { return mode_; }
  void set_mode(MatchMode mode) { mode_ = mode; }
  bool preprocessing() const { return preprocessing_; }
  void set_preprocessing(bool on) { preprocessing_ = on; }

  // Empties the memo, keeping its capacity; needed before matching another token list.
  void reset();
  // Empties the memo and gives its storage back when it holds more than `keep` bytes, so that a
  // long line's memo does not outlive it.
  void release(size_t keep);
  size_t memo_size() const { return memo_used_; }
  // Drops the memo of the positions before `pos` and moves the window on to `pos`: patterns only
  // ever parse forward, so a scan that has moved on to `pos` never asks for them again.
  void forget_before(uint64_t pos);
  // Bytes the memo holds: its tables and the index lists of the matches it stores.
  size_t memo_bytes() const { return memo_bytes_; }
  // Past this many memo bytes a parse fails with MemoryLimit; the default is no limit.
  void set_memo_budget(size_t bytes) { memo_budget_ = bytes; }
  // While set, a parse fails with Cancelled soon after the flag turns true; null for none.
  void set_cancel(const base::CancelFlag* flag) { cancel_ = flag; }

  // The memoised parse of `id` at `pos` under the current mode. Fails with NotFound for an Id
  // this arena did not issue; with Other "Left recursion in pattern …" when a memoised pattern
  // reaches itself at the same position and mode before its parse returns (every pattern on a
  // cycle of references is memoised); and with Other "Pattern nesting too deep" when kMaxDepth
  // nested parses hold no memoised one to parse first, as with a wrapper around itself.
  ParseResult parse_by_id(Tokens tokens, Id id, uint64_t pos) {
    ParseResult result = parse_child(tokens, id, pos);
    if (depth_ == 0) {
      if (!result && !put_off_.empty()) parse_put_off(tokens, id, pos, result);
      if (far_bytes_ > kFarLeftBytes) clear_far();
      far_kept_ = false;
    }
    return result;
  }
  // parse_by_id from inside a pattern's parse, where the outermost call does the rest.
  ParseResult parse_child(Tokens tokens, Id id, uint64_t pos);
  // The parse of `id` at `pos` without the memo for this call; ModeWrapper and ConvertLayer reach
  // their child this way. Fails with `missing` when `id` is not valid here.
  ParseResult parse_direct(Tokens tokens, Id id, uint64_t pos, const ParseError& missing);

  // The One node of token `index`, shared by the matches of this context inside the window.
  NodeRef one(uint64_t index);

  // A run of an unbounded repetition whose child matched from `start` to `end` and then stopped
  // it by failing, by the line's end or by matching with an empty node (`empty_step`, a step that
  // counts), remembered per repetition until the next reset. Started again where one of its steps
  // began, the repetition makes the same steps from there, so it need not parse the child again: a
  // scan that tries it at every step of a long run stays linear. Its steps match one token each,
  // with that token's One node, but for the `odd` ones; `tail` holds the runs of the indices the
  // run names, the list of the repetition's own match, which the repetitions started inside it
  // share. A run with odd steps keeps them only once its repetition was started again inside a
  // run of it (a `bare` note before, which knows its match while something else holds it): a
  // repetition run once over a long line, as at the line's head, holds no copy of its steps.
  struct SingleRun {
    struct Odd {
      uint32_t step = 0;
      uint32_t at = 0;       // the run of tail where its node's indices begin
      uint32_t skip = 0;     // indices of that run before them
      uint32_t covered = 0;  // tokens of the odd steps from it on
      uint32_t after = 0;    // indices that tail names from there on
    };
    // Where odd step k ends.
    uint64_t end_of(size_t k) const {
      return odd[k].step + odd[k].covered - (k + 1 < odd.size() ? odd[k + 1].covered : 0);
    }
    const void* tokens = nullptr;
    size_t size = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    MatchMode mode = MatchMode::Exact;
    bool empty_step = false;
    bool bare = false;     // odd steps not kept
    std::vector<Odd> odd;  // by step
    IndexList::SharedRuns tail;
    std::weak_ptr<const MatchNode> match;  // bare only: the repetition's match
  };
  // The odd steps of the runs under way, each repetition's from the mark it took, as Odd records
  // whose `at` holds the indices the run names before the step and `covered` its own tokens until
  // note_run notes the run of `repeat` from `start` to `end` with those from `mark` on. `match`
  // names the run's indices.
  size_t run_steps() const { return run_steps_.size(); }
  void push_run_step(uint64_t step, uint64_t end, uint64_t named_before) {
    run_steps_.push_back({static_cast<uint32_t>(step), static_cast<uint32_t>(named_before), 0,
                          static_cast<uint32_t>(end - step), 0});
  }
  void drop_run_steps(size_t mark);
  void note_run(const void* repeat, Tokens tokens, uint64_t start, uint64_t end, bool empty_step,
                size_t mark, const NodeRef& match);
  // Forgets the run noted for `repeat`, giving the match of a bare note when it is still held.
  NodeRef forget_run(const void* repeat);
  // Has the next parse of `repeat` keep its steps, which that parse takes as its first act, with
  // the match of the same run when one is held: that parse then collects nothing.
  void want_steps(const void* repeat, NodeRef match) {
    steps_wanted_ = repeat;
    wanted_match_ = std::move(match);
  }
  bool take_steps_wanted(const void* repeat, NodeRef& match) {
    if (steps_wanted_ != repeat) return false;
    steps_wanted_ = nullptr;
    match = std::move(wanted_match_);
    return true;
  }
  // Notes the run as note_run does, with odd steps that were not kept.
  void note_bare_run(const void* repeat, Tokens tokens, uint64_t start, uint64_t end,
                     bool empty_step, const NodeRef& match);
  // The run noted for `repeat` over these tokens in the current mode when `pos` lies inside it.
  const SingleRun* single_run(const void* repeat, Tokens tokens, uint64_t pos) const;
  // Calls of parse_by_id and parse_child since construction.
  uint64_t parse_calls() const { return calls_; }

 private:
  // One memo entry. The memo keeps one open-addressing table per position, so that the lookups of
  // patterns at neighbouring positions stay in a few cache lines; entries of older generations
  // count as free, so reset is a counter increment.
  // 32 bytes: arena indices and token positions of one line fit 32 bits.
  struct Slot {
    uint32_t idx = 0;
    uint32_t generation = 0;
    uint32_t end = 0;
    MatchMode mode = MatchMode::Exact;
    enum class State : uint8_t { Done, InProgress, Dropped } state = State::Done;
    bool matched = false;
    NodeRef node;
  };
  // The table of one position of the window; the window's tables form a ring.
  struct PositionTable {
    std::vector<Slot> slots;
    uint64_t position = 0;
    size_t used = 0;
    size_t node_bytes = 0;  // of the match lists its entries hold
    uint32_t generation = 0;
  };
  // A memoised parse: pattern, position and mode, in 12 bytes (as in Slot).
  struct Key {
    uint32_t idx;
    uint32_t pos;
    MatchMode mode;
    Key(uint64_t idx, uint64_t pos, MatchMode mode)
        : idx(static_cast<uint32_t>(idx)), pos(static_cast<uint32_t>(pos)), mode(mode) {}
    bool operator==(const Key&) const = default;
  };
  // noexcept, so that the table's entries need not keep their hash.
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return IdHash{}(Id{k.idx, 0}) ^ static_cast<size_t>(k.pos * 0xff51afd7ed558ccdULL) ^
             static_cast<size_t>(k.mode);
    }
  };
  // An entry of the memo past the window, with its key and the link of its chain. A One node, or
  // a Many node of one run from `pos` to `end`, the most common outcomes, is made again when asked
  // for instead of held (the Empty node is shared): a long nesting holds millions of entries.
  // 20 bytes: any other node is held in far_nodes_; the pattern's index and the flags share a word
  // (an arena has fewer than kFarIdxLimit patterns that recur, see memoise_).
  struct FarEntry {
    enum Shape : uint32_t { Node, Empty, One, Run };
    static constexpr uint32_t kFree = (uint32_t{1} << 26) - 1;  // in `idx`: on the free list
    uint32_t idx : 26 = 0;
    uint32_t mode : 2 = 0;  // a MatchMode
    uint32_t done : 1 = 0;  // 0 while its parse is under way
    uint32_t matched : 1 = 0;
    uint32_t shape : 2 = Node;
    uint32_t pos = 0;
    uint32_t end = 0;
    uint32_t first = 0;  // One: the index; Node: its place in far_nodes_ plus 1, or 0 for no node
    uint32_t next = 0;   // the next entry of its chain (or of the free list) plus 1, 0 for none
  };
  static_assert(sizeof(FarEntry) == 20);
  // Patterns at this index and past it are not memoised past the window.
  static constexpr uint64_t kFarIdxLimit = FarEntry::kFree;
  // The memo past the window that an outermost parse may leave to the next one at its position.
  static constexpr size_t kFarLeftBytes = size_t{1} << 20;
  // Entries past the window that make the first drop of those behind the recursion under way.
  static constexpr size_t kFarSweepEntries = size_t{1} << 15;
  // The entries past the window, in pieces that never move, so that an entry stays in place
  // while the parses under it add more; chained by number from a table of heads, at most two
  // entries a head.
  class FarTable {
   public:
    // The number of the key's entry, and whether it was added now (not done, the rest zero).
    std::pair<uint32_t, bool> try_emplace(const Key& key);
    FarEntry& operator[](uint32_t n) { return pieces_[n / kPiece][n % kPiece]; }
    void erase(uint32_t n);
    // Erases each entry that `drop` says true of; `drop` may change the others.
    template <class F>
    void erase_if(F&& drop) {
      for (uint32_t n = 0; n < used_; ++n) {
        FarEntry& e = (*this)[n];
        if (e.idx != FarEntry::kFree && drop(e)) erase(n);
      }
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // Keeps the storage for the next line.
    void clear();
    // Gives the storage back.
    void release();
    size_t storage_bytes() const {
      return pieces_.size() * kPiece * sizeof(FarEntry) + heads_.capacity() * sizeof(uint32_t);
    }

   private:
    static constexpr size_t kPiece = 4096;
    uint32_t& head_of(const Key& key) { return heads_[KeyHash{}(key) & (heads_.size() - 1)]; }
    void rehash(size_t heads);

    std::vector<std::unique_ptr<FarEntry[]>> pieces_;
    std::vector<uint32_t> heads_;  // first entry of each chain plus 1, 0 for none
    uint32_t used_ = 0;            // entries handed out, the free ones included
    uint32_t free_ = 0;            // first free entry plus 1, 0 for none
    size_t size_ = 0;
  };
  // A memoised parse under way, the nesting it started at and the one it runs inside.
  struct Frame {
    Key key;
    size_t depth;
    const Frame* outer = nullptr;
  };
  // Keeps `frame` the innermost memoised parse under way for as long as it lives.
  class FrameGuard {
   public:
    FrameGuard(const Frame*& top, Frame& frame) : top_(top) {
      frame.outer = top_;
      top_ = &frame;
    }
    ~FrameGuard() { top_ = top_->outer; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;

   private:
    const Frame*& top_;
  };

  // A note of a run, its steps not filled in.
  SingleRun run_of(Tokens tokens, uint64_t start, uint64_t end, bool empty_step) const;
  bool in_window(uint64_t pos) const { return pos >= forgotten_ && pos - forgotten_ < kWindow; }
  // The entry for the key, inserted as in progress when absent; null past the window.
  Slot* find_or_insert(uint64_t idx, uint64_t pos, MatchMode mode, bool& inserted);
  ParseResult parse_far(Tokens tokens, Id id, uint64_t pos);
  // The outermost call after a parse was put off: parses the put-off ones, deepest first, then
  // the outermost one again into `result`, until none is put off.
  void parse_put_off(Tokens tokens, Id id, uint64_t pos, ParseResult& result);
  // At kMaxDepth: puts off the memoised parses under way in the deep half of the stack (and
  // `here`, about to start) and unwinds, or fails when there is none.
  ParseError too_deep(const Key* here);
  void clear_far();
  // Drops the entries past the window behind the outermost recursive parse under way.
  void sweep_far();
  // What the memo past the window counts for `node`, held in far_nodes_, besides its entry.
  static size_t far_node_bytes(const MatchNode& node);
  // Empties the ring's table and One node of position `pos`.
  void clear_position(uint64_t pos);
  void count_tables();
  void grow(size_t table_bytes);

  Arena arena_;
  // Per arena entry: whether its outcomes go into the memo. An entry that at most one other entry
  // refers to is reached only through that one (which runs at most once per position and mode)
  // or from outside (a rule's root, tried once per position), so memoising it would find nothing
  // again; leaves cost less to test than to look up. Entries on a cycle of references are
  // memoised whatever their referrers, also past the window: their nesting is what the stack
  // cannot hold, and parsing them again would parse their recursion again.
  enum : uint8_t { kMemoNone, kMemoWindow, kMemoFar };
  std::vector<uint8_t> memoise_;
  std::vector<PositionTable> memo_;  // kWindow tables once used, position p at p % kWindow
  std::vector<NodeRef> ones_;        // the same for the One nodes
  FarTable far_;
  std::vector<NodeRef> far_nodes_;
  size_t far_bytes_ = 0;                    // the part of memo_bytes_ that far_ holds
  size_t far_sweep_at_ = kFarSweepEntries;  // far_'s size that makes the next sweep
  // Set once a parse was put off, until the outermost parse ends: the runs again from the bottom
  // of the stack need the entries behind them.
  bool far_kept_ = false;
  const Frame* top_ = nullptr;
  std::vector<Key> put_off_;  // parses to run on their own, the last first
  size_t memo_used_ = 0;
  size_t memo_bytes_ = 0;
  size_t table_bytes_ = 0;  // the part of memo_bytes_ that memo_ and ones_ themselves hold
  size_t ones_held_ = 0;    // One nodes in ones_
  size_t memo_budget_ = SIZE_MAX;
  const base::CancelFlag* cancel_ = nullptr;
  uint32_t polls_ = 0;
  uint64_t calls_ = 0;
  std::unordered_map<const void*, SingleRun> single_runs_;
  const void* steps_wanted_ = nullptr;
  NodeRef wanted_match_;
  std::vector<SingleRun::Odd> run_steps_;
  size_t moved_ = 0;  // times memo entries moved in memory
  uint32_t generation_ = 1;
  uint64_t forgotten_ = 0;  // positions below this one are forgotten
  bool preprocessing_ = false;
  MatchMode mode_ = MatchMode::Exact;
  size_t depth_ = 0;
};

// The cached first-token analysis of `id`; an Id not valid in `arena`, or one reached again
// while its own analysis runs, reads as unrestricted.
FirstTokens first_tokens_of(const Arena& arena, Id id, FirstTokensCache& cache);
FirstTokens first_tokens_of(const Arena& arena, Id id);

// The text a match covers: surfaces of its listed tokens joined in list order, the byte_start
// of the first and the text's length in characters.
struct MatchedText {
  std::string text;
  uint64_t byte_start = 0;
  uint64_t length = 0;
};
std::optional<MatchedText> matched_text(const MatchNode& node, Tokens tokens);

// One part of a message template: a literal text or the matched-text placeholder.
struct MessagePart {
  enum class Kind : uint8_t { Literal, Matched };
  Kind kind = Kind::Literal;
  std::string text;  // Literal only

  static MessagePart literal(std::string text) { return {Kind::Literal, std::move(text)}; }
  static MessagePart matched() { return {Kind::Matched, {}}; }
  bool operator==(const MessagePart&) const = default;
};
std::string render_message(std::span<const MessagePart> parts, std::string_view matched);

}  // namespace youjiyougo_parser
