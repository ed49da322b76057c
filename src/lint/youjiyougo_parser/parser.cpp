#include "lint/youjiyougo_parser/parser.hpp"

#include <algorithm>
#include <mutex>

#include "base/utf.hpp"

namespace youjiyougo_parser {

std::string Id::debug() const { return "Id { idx: " + std::to_string(idx) + " }"; }

std::optional<std::pair<uint64_t, uint64_t>> MatchNode::token_span() const {
  if (kind == Kind::One) return std::pair<uint64_t, uint64_t>(one, one + 1);
  if (indices.empty()) return std::nullopt;
  uint64_t lo = UINT64_MAX, hi = 0;
  indices.for_each_run([&](const IndexList::Run& run) {
    lo = std::min<uint64_t>(lo, run.first);
    hi = std::max<uint64_t>(hi, uint64_t{run.first} + run.count);
  });
  return std::pair<uint64_t, uint64_t>(lo, hi);
}

const NodeRef& empty_node() {
  static const NodeRef node = std::make_shared<const MatchNode>();
  return node;
}

NodeRef one_node(uint64_t index) {
  auto node = std::make_shared<MatchNode>();
  node->kind = MatchNode::Kind::One;
  node->one = index;
  return node;
}

NodeRef many_node(IndexList indices) {
  auto node = std::make_shared<MatchNode>();
  node->kind = MatchNode::Kind::Many;
  node->indices = std::move(indices);
  return node;
}

NodeRef captured_node(std::map<uint64_t, std::string> attributes, IndexList indices) {
  auto node = std::make_shared<MatchNode>();
  node->kind = MatchNode::Kind::Captured;
  node->indices = std::move(indices);
  node->attributes = std::move(attributes);
  return node;
}

std::string ParseError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return "Parser with ID " + id_.debug() + " not found in arena";
    case Kind::DummyParser:
      return "Dummy parser should be replaced by a real parser";
    case Kind::ModeWrapperNotFound:
      return "Mode wrapper parser with ID " + id_.debug() + " not found";
    case Kind::InvalidConfiguration:
      return "Invalid parser configuration";
    case Kind::InvalidFeatureName:
      return "Invalid feature name: " + text_;
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::MemoryLimit:
      return "Line too complex for the term-usage rules: matching it needs more than " + text_ +
             " of memory";
    case Kind::Other:
      break;
  }
  return "Other parse error: " + text_;
}

Id Arena::add(ParserRef parser) {
  parsers_.push_back(std::move(parser));
  return Id{parsers_.size() - 1, id_};
}

FieldMask Arena::fields_read() const {
  FieldMask fields = 0;
  for (const ParserRef& p : parsers_) fields |= p ? p->fields_read() : 0;
  return fields;
}

bool Arena::replace(Id id, ParserRef parser) {
  if (!contains(id)) return false;
  parsers_[id.idx] = std::move(parser);
  return true;
}

namespace {

// Counts one level of parse nesting for as long as it lives.
class DepthGuard {
 public:
  explicit DepthGuard(size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  size_t& depth_;
};

// What an entry of the memo past the window is counted at against the budget, besides its node:
// a little over what it takes (its 20 bytes and its share of the heads).
constexpr size_t kFarEntryBytes = 48;
// The storage of the memo past the window that a line may leave to the next.
constexpr size_t kFarKeptBytes = 256 << 10;

// Per arena entry: whether it lies on a cycle of references (Tarjan's strongly connected
// components, walked without recursion). `offsets` and `edges` list each entry's children.
std::vector<uint8_t> on_cycle(const std::vector<uint32_t>& offsets,
                              const std::vector<uint32_t>& edges) {
  const uint32_t n = static_cast<uint32_t>(offsets.size() - 1);
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> index(n, kUnseen), low(n, 0), stack;
  std::vector<uint8_t> on_stack(n, 0), cyclic(n, 0);
  std::vector<std::pair<uint32_t, uint32_t>> walk;  // entry, next edge
  uint32_t seen = 0;
  const auto visit = [&](uint32_t v) {
    index[v] = low[v] = seen++;
    stack.push_back(v);
    on_stack[v] = 1;
    walk.emplace_back(v, offsets[v]);
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    visit(root);
    while (!walk.empty()) {
      const uint32_t v = walk.back().first;
      if (const uint32_t e = walk.back().second; e < offsets[v + 1]) {
        ++walk.back().second;
        const uint32_t w = edges[e];
        if (w == v) cyclic[v] = 1;
        if (index[w] == kUnseen) {
          visit(w);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[v]);
      if (low[v] != index[v]) continue;
      // v and what lies above it on the stack form one component.
      size_t from = stack.size() - 1;
      while (stack[from] != v) --from;
      const bool cycle = stack.size() - from > 1;
      for (size_t i = from; i < stack.size(); ++i) {
        on_stack[stack[i]] = 0;
        if (cycle) cyclic[stack[i]] = 1;
      }
      stack.resize(from);
    }
  }
  return cyclic;
}

// The storage of run steps kept while no run is under way.
constexpr size_t kKeptRunStepBytes = 256 << 10;

// What a shared match node costs besides its lists: the node and its control block.
constexpr size_t kNodeBytes = sizeof(MatchNode) + 16;

size_t mix(uint64_t idx, MatchMode mode) {
  uint64_t h = (idx << 2 | static_cast<uint64_t>(mode)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h ^ (h >> 32));
}

}  // namespace

ParseContext::ParseContext(Arena arena) : arena_(std::move(arena)) {
  const size_t n = arena_.size();
  std::vector<uint32_t> referrers(n, 0);
  std::vector<uint32_t> offsets(n + 1, 0), edges;
  std::vector<Id> children;
  for (uint64_t i = 0; i < n; ++i) {
    children.clear();
    if (const Parser* p = arena_.get(Id{i, arena_.id()})) p->children(children);
    for (Id c : children) {
      if (!arena_.contains(c)) continue;
      if (referrers[c.idx] < 2) ++referrers[c.idx];
      edges.push_back(static_cast<uint32_t>(c.idx));
    }
    offsets[i + 1] = static_cast<uint32_t>(edges.size());
  }
  const std::vector<uint8_t> cyclic = on_cycle(offsets, edges);
  memoise_.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Parser* p = arena_.get(Id{i, arena_.id()});
    if (p == nullptr || !p->memoised()) continue;
    // The memo past the window has room for the indices below kFarIdxLimit (an arena of that
    // many patterns would take gigabytes); a pattern past them is memoised in the window only.
    memoise_[i] = cyclic[i] && i < kFarIdxLimit    ? kMemoFar
                  : cyclic[i] || referrers[i] >= 2 ? kMemoWindow
                                                   : kMemoNone;
  }
}

// A table that grew past this many slots gives its storage back when its position is forgotten.
constexpr size_t kKeptSlots = 64;

void ParseContext::clear_position(uint64_t pos) {
  const size_t at = pos % kWindow;
  if (at < memo_.size()) {
    PositionTable& table = memo_[at];
    if (table.generation == generation_ && table.position == pos) memo_bytes_ -= table.node_bytes;
    // The nodes they hold go now; the storage serves the position kWindow further on.
    if (table.slots.capacity() > kKeptSlots) {
      const size_t bytes = table.slots.capacity() * sizeof(Slot);
      table_bytes_ -= bytes;
      memo_bytes_ -= bytes;
      std::vector<Slot>().swap(table.slots);
    } else {
      for (Slot& slot : table.slots) slot = Slot{};
    }
    table.generation = 0;
    table.used = 0;
    table.node_bytes = 0;
  }
  if (at < ones_.size() && ones_[at] && ones_[at]->one == pos) {
    ones_[at].reset();
    --ones_held_;
    memo_bytes_ -= kNodeBytes;
  }
}

std::pair<uint32_t, bool> ParseContext::FarTable::try_emplace(const Key& key) {
  if (heads_.empty()) rehash(1024);
  for (uint32_t n = head_of(key); n != 0;) {
    FarEntry& e = (*this)[n - 1];
    if (e.idx == key.idx && e.pos == key.pos && e.mode == static_cast<uint32_t>(key.mode)) {
      return {n - 1, false};
    }
    n = e.next;
  }
  if (size_ >= 2 * heads_.size()) rehash(2 * heads_.size());
  uint32_t n = 0;
  if (free_ != 0) {
    n = free_ - 1;
    free_ = (*this)[n].next;
  } else {
    n = used_++;
    if (n / kPiece == pieces_.size()) pieces_.push_back(std::make_unique<FarEntry[]>(kPiece));
  }
  uint32_t& head = head_of(key);
  FarEntry& e = (*this)[n];
  e = FarEntry{};
  e.idx = key.idx;
  e.pos = key.pos;
  e.mode = static_cast<uint32_t>(key.mode);
  e.next = head;
  head = n + 1;
  ++size_;
  return {n, true};
}

void ParseContext::FarTable::erase(uint32_t n) {
  FarEntry& e = (*this)[n];
  uint32_t* link = &head_of(Key(e.idx, e.pos, static_cast<MatchMode>(e.mode)));
  while (*link != n + 1) link = &(*this)[*link - 1].next;
  *link = e.next;
  e.idx = FarEntry::kFree;
  e.next = free_;
  free_ = n + 1;
  --size_;
}

// The old heads go first: the chains are made again from the entries.
void ParseContext::FarTable::rehash(size_t heads) {
  std::vector<uint32_t>().swap(heads_);
  heads_.assign(heads, 0);
  for (uint32_t n = 0; n < used_; ++n) {
    FarEntry& e = (*this)[n];
    if (e.idx == FarEntry::kFree) continue;
    uint32_t& head = head_of(Key(e.idx, e.pos, static_cast<MatchMode>(e.mode)));
    e.next = head;
    head = n + 1;
  }
}

void ParseContext::FarTable::clear() {
  std::fill(heads_.begin(), heads_.end(), 0);
  used_ = 0;
  free_ = 0;
  size_ = 0;
}

void ParseContext::FarTable::release() {
  clear();
  std::vector<std::unique_ptr<FarEntry[]>>().swap(pieces_);
  std::vector<uint32_t>().swap(heads_);
}

void ParseContext::clear_far() {
  far_.clear();
  far_nodes_.clear();
  memo_bytes_ -= far_bytes_;
  far_bytes_ = 0;
  far_sweep_at_ = kFarSweepEntries;
}

size_t ParseContext::far_node_bytes(const MatchNode& node) {
  if (node.kind == MatchNode::Kind::Empty ||
      (node.kind == MatchNode::Kind::Many && node.indices.one_run())) {
    return 0;
  }
  return sizeof(NodeRef) + kNodeBytes + node.indices.bytes() + node.attributes.size() * 64;
}

// Only the parses under way ask the recursion again, each at or after its start; an entry under
// way stays, as its parse fills it in when done. The nodes kept move up in far_nodes_.
void ParseContext::sweep_far() {
  uint64_t floor = UINT64_MAX;
  for (const Frame* f = top_; f != nullptr; f = f->outer)
    floor = std::min<uint64_t>(floor, f->key.pos);
  if (floor == UINT64_MAX) return;
  std::vector<NodeRef> kept;
  size_t dropped = 0;
  far_.erase_if([&](FarEntry& e) {
    const bool node = e.shape == FarEntry::Node && e.first != 0;
    if (e.done == 0 || e.pos >= floor) {
      if (node) {
        kept.push_back(std::move(far_nodes_[e.first - 1]));
        e.first = static_cast<uint32_t>(kept.size());
      }
      return false;
    }
    dropped += kFarEntryBytes + (node ? far_node_bytes(*far_nodes_[e.first - 1]) : 0);
    return true;
  });
  far_nodes_.swap(kept);
  far_bytes_ -= dropped;
  memo_bytes_ -= dropped;
  far_sweep_at_ = std::max(kFarSweepEntries, 2 * far_.size());
}

void ParseContext::forget_before(uint64_t pos) {
  if (pos <= forgotten_) return;
  if (!far_.empty()) clear_far();
  // Past a whole window every table goes.
  const uint64_t end = std::min<uint64_t>(pos, forgotten_ + kWindow);
  for (uint64_t q = forgotten_; q < end; ++q) clear_position(q);
  forgotten_ = pos;
}

// The steps of a long run give their storage back once no run is under way.
void ParseContext::drop_run_steps(size_t mark) {
  if (mark == 0 && run_steps_.capacity() * sizeof(SingleRun::Odd) > kKeptRunStepBytes) {
    std::vector<SingleRun::Odd>().swap(run_steps_);
    return;
  }
  run_steps_.resize(mark);
}

namespace {

// The runs of the indices `match` names: its own list when it shares none, else a copy.
IndexList::SharedRuns runs_of(const NodeRef& match) {
  if (match->kind != MatchNode::Kind::One) {
    if (const auto* own = match->indices.own_runs()) return IndexList::SharedRuns(match, own);
  }
  auto runs = std::make_shared<std::vector<IndexList::Run>>();
  match->for_each_run([&](const IndexList::Run& r) { runs->push_back(r); });
  return runs;
}

// Turns the count of indices named before each odd step into the run of `run.tail` where the
// step's indices begin and those of that run before them, and the tokens of each step into those
// of the steps from it on; fills in the indices named from each on.
void place_steps(ParseContext::SingleRun& run) {
  const std::vector<IndexList::Run>& tail = *run.tail;
  uint64_t total = 0;
  for (const IndexList::Run& r : tail) total += r.count;
  size_t i = 0;
  uint64_t named = 0;  // by the runs before run i
  for (ParseContext::SingleRun::Odd& o : run.odd) {
    while (i < tail.size() && named + tail[i].count <= o.at) named += tail[i++].count;
    o.after = static_cast<uint32_t>(total - o.at);
    o.skip = static_cast<uint32_t>(o.at - named);
    o.at = static_cast<uint32_t>(i);
  }
  uint32_t covered = 0;
  for (size_t k = run.odd.size(); k-- > 0;) {
    covered += run.odd[k].covered;
    run.odd[k].covered = covered;
  }
}

}  // namespace

void ParseContext::note_run(const void* repeat, Tokens tokens, uint64_t start, uint64_t end,
                            bool empty_step, size_t mark, const NodeRef& match) {
  SingleRun run = run_of(tokens, start, end, empty_step);
  if (run_steps_.size() > mark) {
    // A long list of steps goes over to the note as it is.
    if (mark == 0 && run_steps_.capacity() * sizeof(SingleRun::Odd) > kKeptRunStepBytes) {
      run.odd = std::move(run_steps_);
      run_steps_.clear();
    } else {
      run.odd.assign(run_steps_.begin() + static_cast<ptrdiff_t>(mark), run_steps_.end());
    }
    run.tail = runs_of(match);
  }
  drop_run_steps(mark);
  if (!run.odd.empty()) place_steps(run);
  single_runs_[repeat] = std::move(run);
}

void ParseContext::note_bare_run(const void* repeat, Tokens tokens, uint64_t start, uint64_t end,
                                 bool empty_step, const NodeRef& match) {
  SingleRun run = run_of(tokens, start, end, empty_step);
  run.bare = true;
  run.match = match;
  single_runs_[repeat] = std::move(run);
}

NodeRef ParseContext::forget_run(const void* repeat) {
  auto it = single_runs_.find(repeat);
  if (it == single_runs_.end()) return nullptr;
  NodeRef match = it->second.match.lock();
  single_runs_.erase(it);
  return match;
}

ParseContext::SingleRun ParseContext::run_of(Tokens tokens, uint64_t start, uint64_t end,
                                             bool empty_step) const {
  SingleRun run;
  run.tokens = tokens.identity();
  run.size = tokens.size();
  run.start = start;
  run.end = end;
  run.mode = mode_;
  run.empty_step = empty_step;
  return run;
}

const ParseContext::SingleRun* ParseContext::single_run(const void* repeat, Tokens tokens,
                                                        uint64_t pos) const {
  auto it = single_runs_.find(repeat);
  if (it == single_runs_.end()) return nullptr;
  const SingleRun& run = it->second;
  if (run.tokens != tokens.identity() || run.size != tokens.size() || run.mode != mode_ ||
      pos <= run.start || pos >= run.end) {
    return nullptr;
  }
  return &run;
}

void ParseContext::reset() {
  single_runs_.clear();
  run_steps_.clear();
  if (!far_.empty()) clear_far();
  put_off_.clear();
  forgotten_ = 0;
  memo_used_ = 0;
  memo_bytes_ = table_bytes_ + ones_held_ * kNodeBytes;
  if (++generation_ == 0) {
    // Generation numbers wrapped: forget the old entries for real.
    for (PositionTable& table : memo_) table = PositionTable{};
    generation_ = 1;
    count_tables();
  }
}

void ParseContext::release(size_t keep) {
  clear_far();
  // The table past the window gives back the buckets a long line made it grow to.
  if (far_.storage_bytes() > kFarKeptBytes) {
    far_.release();
    std::vector<NodeRef>().swap(far_nodes_);
  }
  if (run_steps_.capacity() * sizeof(SingleRun::Odd) > keep) {
    std::vector<SingleRun::Odd>().swap(run_steps_);
  }
  if (memo_bytes_ > keep) {
    std::vector<PositionTable>().swap(memo_);
    std::vector<NodeRef>().swap(ones_);
    ones_held_ = 0;
    ++moved_;
    count_tables();
  }
  reset();
}

void ParseContext::count_tables() {
  size_t bytes = memo_.capacity() * sizeof(PositionTable) + ones_.capacity() * sizeof(NodeRef);
  for (const PositionTable& table : memo_) bytes += table.slots.capacity() * sizeof(Slot);
  memo_bytes_ = memo_bytes_ - table_bytes_ + bytes;
  table_bytes_ = bytes;
}

ParseContext::Slot* ParseContext::find_or_insert(uint64_t idx, uint64_t pos, MatchMode mode,
                                                 bool& inserted) {
  if (!in_window(pos)) return nullptr;
  if (memo_.empty()) {
    memo_.resize(kWindow);
    grow(memo_.capacity() * sizeof(PositionTable));
    ++moved_;
  }
  PositionTable& table = memo_[pos % kWindow];
  if (table.generation != generation_) {
    table.generation = generation_;
    table.position = pos;
    table.used = 0;
    table.node_bytes = 0;
  } else if (table.position != pos) {
    return nullptr;  // not forgotten through forget_before: parsed without the memo
  }
  if ((table.used + 1) * 4 > table.slots.size() * 3) {
    std::vector<Slot> old = std::move(table.slots);
    // Most positions memoise a handful of entries: tables start small.
    table.slots.assign(old.empty() ? 8 : old.size() * 2, Slot{});
    grow((table.slots.size() - old.capacity()) * sizeof(Slot));
    const size_t mask = table.slots.size() - 1;
    for (Slot& slot : old) {
      if (slot.generation != generation_ || slot.state == Slot::State::Dropped) continue;
      size_t i = mix(slot.idx, slot.mode) & mask;
      while (table.slots[i].generation == generation_) i = (i + 1) & mask;
      table.slots[i] = std::move(slot);
    }
    ++moved_;
  }
  const size_t mask = table.slots.size() - 1;
  size_t i = mix(idx, mode) & mask;
  while (table.slots[i].generation == generation_) {
    Slot& slot = table.slots[i];
    if (slot.idx == idx && slot.mode == mode) {
      // A dropped entry serves the parse of its key again.
      inserted = slot.state == Slot::State::Dropped;
      if (inserted) slot.state = Slot::State::InProgress;
      return &slot;
    }
    i = (i + 1) & mask;
  }
  Slot& slot = table.slots[i];
  slot.idx = static_cast<uint32_t>(idx);
  slot.mode = mode;
  slot.generation = generation_;
  slot.state = Slot::State::InProgress;
  ++table.used;
  ++memo_used_;
  inserted = true;
  return &slot;
}

void ParseContext::grow(size_t table_bytes) {
  table_bytes_ += table_bytes;
  memo_bytes_ += table_bytes;
}

NodeRef ParseContext::one(uint64_t index) {
  if (!in_window(index)) return one_node(index);
  if (ones_.empty()) {
    ones_.resize(kWindow);
    grow(ones_.capacity() * sizeof(NodeRef));
  }
  NodeRef& cell = ones_[index % kWindow];
  if (!cell) {
    ++ones_held_;
    memo_bytes_ += kNodeBytes;
  }
  if (!cell || cell->one != index) cell = one_node(index);
  return cell;
}

ParseError ParseContext::too_deep(const Key* here) {
  far_kept_ = true;
  // Outermost first, so that the innermost is parsed first.
  const size_t from = put_off_.size();
  for (const Frame* f = top_; f != nullptr && f->depth > 0; f = f->outer)
    put_off_.push_back(f->key);
  std::reverse(put_off_.begin() + static_cast<ptrdiff_t>(from), put_off_.end());
  if (here != nullptr) put_off_.push_back(*here);
  return ParseError::other("Pattern nesting too deep");
}

ParseResult ParseContext::parse_far(Tokens tokens, Id id, uint64_t pos) {
  if (far_.size() >= far_sweep_at_ && !far_kept_) sweep_far();
  const Key key{id.idx, pos, mode_};
  const std::pair<uint32_t, bool> added = far_.try_emplace(key);
  const uint32_t number = added.first;
  const bool inserted = added.second;
  FarEntry& entry = far_[number];  // stays in place while the table grows
  if (!inserted) {
    if (entry.done) {
      NodeRef node;
      if (entry.shape == FarEntry::One) {
        node = one(entry.first);
      } else if (entry.shape == FarEntry::Run) {
        IndexList run;
        run.append_run({entry.pos, entry.end - entry.pos});
        node = many_node(std::move(run));
      } else if (entry.shape == FarEntry::Empty) {
        node = empty_node();
      } else if (entry.first != 0) {
        node = far_nodes_[entry.first - 1];
      }
      return ParseOutput{std::move(node), entry.end, entry.matched != 0};
    }
    return base::unexpected(ParseError::other("Left recursion in pattern " + id.debug()));
  }
  far_bytes_ += kFarEntryBytes;
  memo_bytes_ += kFarEntryBytes;
  const auto drop = [&] {
    far_.erase(number);
    far_bytes_ -= kFarEntryBytes;
    memo_bytes_ -= kFarEntryBytes;
  };
  if (depth_ >= kMaxDepth) {
    drop();
    return base::unexpected(too_deep(&key));
  }
  Frame frame{key, depth_, nullptr};
  ParseResult result = [&] {
    FrameGuard on(top_, frame);
    DepthGuard guard(depth_);
    return arena_.get(id)->parse(tokens, pos, *this);
  }();
  if (!result) {
    drop();
    return result;
  }
  entry.done = 1;
  entry.end = static_cast<uint32_t>(result->end);
  entry.matched = result->matched ? 1 : 0;
  const MatchNode* node = result->node.get();
  // A Many node of one run counts as held by its entry, wherever it runs.
  const bool one_run = node && node->kind == MatchNode::Kind::Many && node->indices.one_run();
  if (node && node->kind == MatchNode::Kind::One) {
    entry.shape = FarEntry::One;
    entry.first = static_cast<uint32_t>(node->one);
  } else if (one_run && node->indices.front() == pos && pos + node->indices.size() == result->end) {
    entry.shape = FarEntry::Run;
  } else if (result->node == empty_node()) {
    entry.shape = FarEntry::Empty;
  } else if (node) {
    far_nodes_.push_back(result->node);
    entry.first = static_cast<uint32_t>(far_nodes_.size());
    const size_t bytes = far_node_bytes(*node);
    far_bytes_ += bytes;
    memo_bytes_ += bytes;
  }
  if (memo_bytes_ > memo_budget_) {
    return base::unexpected(ParseError::memory_limit(std::to_string(memo_budget_ >> 20) + " MiB"));
  }
  return result;
}

void ParseContext::parse_put_off(Tokens tokens, Id id, uint64_t pos, ParseResult& result) {
  const MatchMode mode = mode_;
  for (;;) {
    while (!put_off_.empty()) {
      const Key key = put_off_.back();
      const size_t pending = put_off_.size();
      mode_ = key.mode;
      result = parse_child(tokens, Id{key.idx, arena_.id()}, key.pos);
      mode_ = mode;
      if (put_off_.size() > pending) continue;  // one nested deeper inside it goes first
      put_off_.pop_back();
      if (!result) {
        put_off_.clear();
        return;
      }
    }
    result = parse_child(tokens, id, pos);
    if (result || put_off_.empty()) {
      put_off_.clear();
      return;
    }
  }
}

ParseResult ParseContext::parse_child(Tokens tokens, Id id, uint64_t pos) {
  ++calls_;
  if (cancel_ && (++polls_ & 4095) == 0 && cancel_->cancelled()) {
    return base::unexpected(ParseError::cancelled());
  }
  if (!arena_.contains(id)) return base::unexpected(ParseError::not_found(id));
  if (!memoise_[id.idx]) {
    if (depth_ >= kMaxDepth) return base::unexpected(too_deep(nullptr));
    DepthGuard guard(depth_);
    return arena_.get(id)->parse(tokens, pos, *this);
  }
  const Parser* parser = arena_.get(id);
  bool inserted = false;
  Slot* slot = find_or_insert(id.idx, pos, mode_, inserted);
  if (slot == nullptr) {
    if (memoise_[id.idx] == kMemoFar) return parse_far(tokens, id, pos);
    // Past the window what no recursion reaches is parsed again when asked again.
    if (depth_ >= kMaxDepth) return base::unexpected(too_deep(nullptr));
    DepthGuard guard(depth_);
    return parser->parse(tokens, pos, *this);
  }
  if (!inserted) {
    if (slot->state == Slot::State::InProgress) {
      return base::unexpected(ParseError::other("Left recursion in pattern " + id.debug()));
    }
    return ParseOutput{slot->node, slot->end, slot->matched};
  }
  const MatchMode mode = mode_;
  if (depth_ >= kMaxDepth) {
    slot->state = Slot::State::Dropped;
    const Key key{id.idx, pos, mode};
    return base::unexpected(too_deep(&key));
  }
  const size_t moved = moved_;
  ParseResult result = [&] {
    // Only the deep half of the stack is looked at for a parse to put off.
    if (depth_ < kMaxDepth / 2) {
      DepthGuard guard(depth_);
      return parser->parse(tokens, pos, *this);
    }
    Frame frame{Key{id.idx, pos, mode}, depth_, nullptr};
    FrameGuard on(top_, frame);
    DepthGuard guard(depth_);
    return parser->parse(tokens, pos, *this);
  }();
  if (moved_ != moved) {
    bool again = false;
    slot = find_or_insert(id.idx, pos, mode, again);
    if (slot == nullptr) return result;
  }
  if (result) {
    slot->state = Slot::State::Done;
    slot->node = result->node;
    slot->end = static_cast<uint32_t>(result->end);
    slot->matched = result->matched;
    if (const MatchNode* node = result->node.get();
        node && node->kind != MatchNode::Kind::One && node->kind != MatchNode::Kind::Empty) {
      const size_t bytes = kNodeBytes + node->indices.bytes() + node->attributes.size() * 64;
      memo_[pos % kWindow].node_bytes += bytes;
      memo_bytes_ += bytes;
    }
  } else {
    slot->state = Slot::State::Dropped;
  }
  if (memo_bytes_ > memo_budget_) {
    return base::unexpected(ParseError::memory_limit(std::to_string(memo_budget_ >> 20) + " MiB"));
  }
  return result;
}

ParseResult ParseContext::parse_direct(Tokens tokens, Id id, uint64_t pos,
                                       const ParseError& missing) {
  const Parser* parser = arena_.get(id);
  if (parser == nullptr) return base::unexpected(missing);
  if (depth_ >= kMaxDepth) return base::unexpected(too_deep(nullptr));
  DepthGuard guard(depth_);
  return parser->parse(tokens, pos, *this);
}

FirstTokens first_tokens_of(const Arena& arena, Id id, FirstTokensCache& cache) {
  if (auto it = cache.find(id); it != cache.end()) return it->second;
  cache[id] = FirstTokens::unrestricted();
  const Parser* parser = arena.get(id);
  // Past the depth cap the analysis answers unrestricted, which is never wrong, only less useful.
  thread_local size_t depth = 0;
  if (parser == nullptr || depth >= ParseContext::kMaxDepth) return FirstTokens::unrestricted();
  DepthGuard guard(depth);
  FirstTokens result = parser->first_tokens(arena, cache);
  cache[id] = result;
  return result;
}

FirstTokens first_tokens_of(const Arena& arena, Id id) {
  FirstTokensCache cache;
  return first_tokens_of(arena, id, cache);
}

std::optional<MatchedText> matched_text(const MatchNode& node, Tokens tokens) {
  if (node.index_count() == 0) return std::nullopt;
  MatchedText out;
  out.byte_start = tokens[node.first_index()].byte_start;
  node.for_each_index([&](uint64_t i) { out.text += tokens[i].surface_text(); });
  out.length = base::utf::count_code_points(out.text);
  return out;
}

std::string render_message(std::span<const MessagePart> parts, std::string_view matched) {
  std::string out;
  for (const MessagePart& part : parts) {
    out += part.kind == MessagePart::Kind::Matched ? matched : std::string_view(part.text);
  }
  return out;
}

}  // namespace youjiyougo_parser
