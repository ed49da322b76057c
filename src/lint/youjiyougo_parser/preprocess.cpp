#include "lint/youjiyougo_parser/preprocess.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace youjiyougo_parser {

struct PosConverter::Node {
  std::optional<std::string> tag;
  std::unordered_map<std::string, std::unique_ptr<Node>> children;
  size_t depth = 0;
};

PosConverter::PosConverter() : root_(std::make_unique<Node>()) {}
PosConverter::PosConverter(PosConverter&&) noexcept = default;
PosConverter& PosConverter::operator=(PosConverter&&) noexcept = default;
PosConverter::~PosConverter() = default;

bool PosConverter::empty() const { return !root_ || (root_->children.empty() && !root_->tag); }

void PosConverter::insert(const std::vector<std::string>& path, std::string tag) {
  if (!root_) root_ = std::make_unique<Node>();
  Node* node = root_.get();
  for (size_t i = 0; i < path.size() && i < 9; ++i) fields_ |= static_cast<FieldMask>(1u << i);
  for (size_t i = 0; i < path.size(); ++i) {
    auto& child = node->children[path[i]];
    if (!child) {
      child = std::make_unique<Node>();
      child->depth = i + 1;
    }
    node = child.get();
  }
  node->tag = std::move(tag);
}

const std::string* PosConverter::tag_for(const std::vector<std::string>& features) const {
  return tag_in(features);
}

const std::string* PosConverter::tag_for(const tokenizer::FeatureValues& features) const {
  return tag_in(features);
}

template <class List>
const std::string* PosConverter::tag_in(const List& features) const {
  const size_t count = features.size();
  if (!root_ || root_->depth >= count) return nullptr;
  const Node* node = root_.get();
  while (!node->children.empty()) {
    auto it = node->children.find(features[node->depth]);
    if (it == node->children.end()) break;
    node = it->second.get();
    if (node->depth >= count) return nullptr;
  }
  return node->tag ? &*node->tag : nullptr;
}

Token PosConverter::convert(const Token& token) const {
  if (!token.features) return token;
  const std::string* tag = tag_for(*token.features);
  if (tag == nullptr) return token;
  std::vector<std::string> features = *token.features;
  features[0] = *tag;
  Token out = token;
  out.features = tokenizer::FeatureList::make(std::move(features));
  return out;
}

namespace {

std::string_view feature_or_empty(const Token& token, size_t index) {
  if (!token.features || index >= token.features->size()) return {};
  return (*token.features)[index];
}

}  // namespace

Token merge_pair(const Token& acc, const Token& next) {
  Token out = acc;
  out.surface =
      tokenizer::Text::make(std::string(acc.surface_text()) + std::string(next.surface_text()));
  std::vector<std::string> features = acc.features ? *acc.features : std::vector<std::string>{};
  if (features.size() < 9) features.resize(9);
  for (size_t i : {6, 7, 8}) {
    features[i] = std::string(feature_or_empty(acc, i)) + std::string(feature_or_empty(next, i));
  }
  out.features = tokenizer::FeatureList::make(std::move(features));
  out.byte_end = next.byte_end;
  return out;
}

// Every token of the node's span is merged, also one that the node does not list (a part that a
// repetition of attribute blocks consumed): leaving it out would lose its text, although the
// merged token's byte range covers it.
std::optional<Token> merge_node(const MatchNode& node, Tokens tokens, const PosConverter* converter,
                                FieldMask joined) {
  auto span = node.token_span();
  if (!span) return std::nullopt;
  Token out = tokens[span->first];
  // The merged token's feature list while it is still being changed; `own` when it is that.
  std::vector<std::string> features;
  bool own = false;
  if (span->second - span->first > 1) {
    // As merge_pair folded over the span, in one pass: folding copies the texts merged so far
    // at every token, which on a long run costs the square of its length. The texts are sized
    // first, so that a long run's take no more than their length.
    std::array<bool, 3> join{};
    for (size_t f : {6, 7, 8}) join[f - 6] = (joined >> f & 1) != 0;
    const bool join_any = join[0] || join[1] || join[2];
    size_t surface_bytes = 0;
    std::array<size_t, 3> feature_bytes{};
    for (uint64_t i = span->first; i < span->second; ++i) {
      const Token& t = tokens[i];
      surface_bytes += t.surface_text().size();
      if (!join_any) continue;
      for (size_t f : {6, 7, 8}) {
        if (join[f - 6]) feature_bytes[f - 6] += feature_or_empty(t, f).size();
      }
    }
    std::string surface;
    surface.reserve(surface_bytes);
    surface += out.surface_text();
    // Features nobody reads keep the first token's; its list is then shared when it has all nine.
    own = join_any || !out.features || out.features->size() < 9;
    if (own) {
      features = out.features ? *out.features : std::vector<std::string>{};
      if (features.size() < 9) features.resize(9);
    }
    for (size_t f : {6, 7, 8}) {
      if (!join[f - 6]) continue;
      features[f].clear();
      features[f].reserve(feature_bytes[f - 6]);
      features[f] += feature_or_empty(out, f);
    }
    for (uint64_t i = span->first + 1; i < span->second; ++i) {
      const Token& next = tokens[i];
      surface += next.surface_text();
      if (join_any) {
        for (size_t f : {6, 7, 8}) {
          if (join[f - 6]) features[f] += feature_or_empty(next, f);
        }
      }
      out.byte_end = next.byte_end;
    }
    out.surface = tokenizer::Text::make(std::move(surface));
  }
  if (node.kind == MatchNode::Kind::Captured) {
    // A value set on a feature nobody reads would only make the list one of its own.
    for (const auto& [key, value] : node.attributes) {
      if (key == tokenizer::kSurfaceFeature) {
        out.surface = tokenizer::Text::make(value);
        continue;
      }
      if (key >= tokenizer::kSurfaceFeature || (joined >> key & 1) == 0) continue;
      if (!own) features = out.features ? *out.features : std::vector<std::string>{};
      if (key < features.size()) {
        features[key] = value;
        own = true;
      }
    }
  }
  if (converter != nullptr) {
    static const tokenizer::FeatureValues kNoFeatures;
    const std::string* tag = own ? converter->tag_for(features)
                                 : converter->tag_for(out.features ? *out.features : kNoFeatures);
    if (tag != nullptr) {
      if (!own) features = out.features ? *out.features : std::vector<std::string>{};
      own = true;
      features[0] = *tag;
    }
  }
  if (own) out.features = tokenizer::FeatureList::make(std::move(features));
  return out;
}

namespace {

// Whether `surface` is the surfaces of tokens [start, end) run together.
bool surface_is_run(std::string_view surface, Tokens tokens, uint64_t start, uint64_t end) {
  for (uint64_t i = start; i < end; ++i) {
    const std::string_view piece = tokens[i].surface_text();
    if (surface.substr(0, piece.size()) != piece) return false;
    surface.remove_prefix(piece.size());
  }
  return surface.empty();
}

}  // namespace

base::expected<std::vector<NodeRef>, ParseError> all_matches(ParseContext& ctx, Tokens tokens,
                                                             Id rule) {
  std::vector<NodeRef> out;
  uint64_t pos = 0;
  while (pos < tokens.size()) {
    auto r = ctx.parse_by_id(tokens, rule, pos);
    if (!r) return base::unexpected(std::move(r).error());
    if (r->matched) {
      out.push_back(std::move(r->node));
      // An empty match would hold the scan in place.
      pos = std::max(r->end, pos + 1);
    } else {
      ++pos;
    }
  }
  return out;
}

namespace {

// Held values by content, open addressing over their handles, at most half of the slots taken:
// a few bytes a value where a node map takes tens.
template <class Handle, class Hash>
class SharedSet {
 public:
  // The held value equal to `value`'s; `value` itself, now held, when none is.
  Handle share(const Handle& value) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash{}(*value) & mask;; i = (i + 1) & mask) {
      if (!slots_[i]) {
        slots_[i] = value;
        ++count_;
        return value;
      }
      if (*slots_[i] == *value) return slots_[i];
    }
  }
  size_t size() const { return count_; }
  size_t bytes() const { return slots_.capacity() * sizeof(Handle); }
  // A long line's table goes, so that clearing after a short line stays short.
  void clear() {
    if (slots_.size() > kSmall) {
      release();
      return;
    }
    if (count_ == 0) return;
    for (Handle& slot : slots_) slot = Handle();
    count_ = 0;
  }
  void release() {
    std::vector<Handle>().swap(slots_);
    count_ = 0;
  }

 private:
  static constexpr size_t kSmall = 1024;
  void grow() {
    std::vector<Handle> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Handle& value : old) {
      if (!value) continue;
      size_t i = Hash{}(*value) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = std::move(value);
    }
  }
  std::vector<Handle> slots_;
  size_t count_ = 0;
};

}  // namespace

// A rule that cannot match the empty span consumes the token at its start first, so unless its
// analysis allows any start it is tried only where that token's surface is one of its first
// surfaces (or, for the head anchor, at position 0). Skipping the other positions changes no
// outcome.
struct Preprocessor::Memory {
  struct Record {
    uint64_t start;
    uint64_t end;
    uint64_t order;  // where the match comes in the order the rules found it
    NodeRef node;
  };
  using Features = tokenizer::FeatureList;

  std::vector<uint8_t> anywhere;  // per rule: tried at every position
  std::vector<uint8_t> at_head;   // per restricted rule: may start at the line head
  StringMap<std::vector<uint32_t>> by_surface;
  // Converted feature lists by the list they came from (held, so its address stays unique):
  // tokens of one dictionary entry share their features, and so their conversion.
  std::unordered_map<const void*, std::pair<Features, Features>> converted;
  // Texts of the line's merged tokens by content: a phrase merged again and again along a line
  // shares one surface and one feature list instead of a copy per place. The slots hold the
  // texts' handles themselves, not copies.
  struct SurfaceHash {
    size_t operator()(const std::string& text) const { return std::hash<std::string>{}(text); }
  };
  struct ListHash {
    size_t operator()(const tokenizer::FeatureValues& list) const {
      size_t h = list.size();
      for (const std::string& f : list) h = h * 31 + std::hash<std::string>{}(f);
      return h;
    }
  };
  SharedSet<tokenizer::Text, SurfaceHash> merged_surfaces;
  SharedSet<Features, ListHash> merged_features;

  // The converted feature list of `token`'s, made on first use.
  const Features& converted_features(const Token& token, const PosConverter& converter) {
    auto [it, fresh] = converted.try_emplace(token.features.get());
    if (fresh) it->second = {token.features, converter.convert(token).features};
    return it->second.second;
  }

  // A long merged text is not looked up: a long phrase seldom comes again.
  void share_texts(Token& token) {
    constexpr size_t kMaxShared = 1 << 16, kMaxSharedBytes = 1 << 10;
    if (merged_surfaces.size() > kMaxShared) merged_surfaces.clear();
    if (merged_features.size() > kMaxShared) merged_features.clear();
    if (token.surface && token.surface->size() <= kMaxSharedBytes) {
      token.surface = merged_surfaces.share(token.surface);
    }
    size_t feature_bytes = 0;
    if (token.features) {
      for (const std::string& f : *token.features) feature_bytes += f.size();
    }
    if (token.features && feature_bytes <= kMaxSharedBytes) {
      token.features = merged_features.share(token.features);
    }
  }
  // Scratch of one run: per rule, the first position it may be tried at.
  std::vector<uint64_t> next;
  std::vector<Record> records;

  Memory(const Arena& arena, const std::vector<Id>& rules)
      : anywhere(rules.size(), 0), at_head(rules.size(), 0) {
    for (uint32_t k = 0; k < rules.size(); ++k) {
      const FirstTokens f = first_tokens_of(arena, rules[k]);
      if (f.any || f.nullable) {
        anywhere[k] = 1;
        continue;
      }
      for (const std::string& s : f.surfaces) by_surface[s].push_back(k);
      if (f.head) at_head[k] = 1;
    }
  }

  // The restricted rules that may start at a token of this surface, in rising order; none when
  // no rule may.
  const std::vector<uint32_t>* starting_with(std::string_view surface) const {
    auto it = by_surface.find(surface);
    return it == by_surface.end() ? nullptr : &it->second;
  }

  // Gives back the scratch of a long line.
  void release(size_t keep) {
    size_t bytes = records.capacity() * sizeof(Record);
    bytes += merged_surfaces.bytes() + merged_features.bytes();
    if (bytes <= keep) return;
    merged_surfaces.release();
    merged_features.release();
    std::vector<Record>().swap(records);
  }
};

PreprocessedLine::PreprocessedLine()
    : cached_at_(kCacheSlots, UINT64_MAX), cached_(kCacheSlots, nullptr), converted_(kCacheSlots) {}

void PreprocessedLine::reset(Tokens line, Preprocessor& preprocessor) {
  line_ = line;
  preprocessor_ = &preprocessor;
  merges_ = 0;
  last_merges_ = 0;
  clear_shapes();
  forget_reads();
}

void PreprocessedLine::add_merge(Merge m) {
  if (merges_ == merge_pieces_.size() * kMergePiece) {
    merge_pieces_.push_back(std::make_unique_for_overwrite<Merge[]>(kMergePiece));
  }
  merge_pieces_[merges_ / kMergePiece][merges_ % kMergePiece] = m;
  ++merges_;
}

// A line of n tokens is read at positions below n only, so it fills no slot past them.
void PreprocessedLine::forget_reads() {
  const size_t used = std::min<size_t>(size_, kCacheSlots);
  std::fill(cached_at_.begin(), cached_at_.begin() + static_cast<ptrdiff_t>(used), UINT64_MAX);
  size_ = 0;
}

size_t PreprocessedLine::shape_slot(uint32_t surface, uint32_t features) const {
  const uint64_t key = (uint64_t{surface} << 32 | features) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(key >> 32) & (shape_slots_.size() - 1);
}

uint32_t PreprocessedLine::shape_of(const Token& token) {
  const uint32_t surface = token.surface.id(), features = token.features.id();
  if (shapes_.size() * 2 >= shape_slots_.size()) {
    std::vector<uint32_t>(std::max<size_t>(64, shape_slots_.size() * 2)).swap(shape_slots_);
    const size_t mask = shape_slots_.size() - 1;
    for (uint32_t k = 0; k < shapes_.size(); ++k) {
      size_t i = shape_slot(shapes_[k].surface.id(), shapes_[k].features.id());
      while (shape_slots_[i] != 0) i = (i + 1) & mask;
      shape_slots_[i] = k + 1;
    }
  }
  const size_t mask = shape_slots_.size() - 1;
  for (size_t i = shape_slot(surface, features);; i = (i + 1) & mask) {
    const uint32_t taken = shape_slots_[i];
    if (taken == 0) {
      shapes_.push_back({token.surface, token.features});
      shape_slots_[i] = static_cast<uint32_t>(shapes_.size());
      return static_cast<uint32_t>(shapes_.size()) - 1;
    }
    const Shape& shape = shapes_[taken - 1];
    if (shape.surface.id() == surface && shape.features.id() == features) return taken - 1;
  }
}

uint32_t PreprocessedLine::add_shape(const Token& token) {
  shapes_.push_back({token.surface, token.features});
  return static_cast<uint32_t>(shapes_.size()) - 1;
}

tokenizer::Text PreprocessedLine::joined_surface(uint32_t start, uint32_t end) const {
  std::string surface;
  for (uint32_t i = start; i < end; ++i) surface += line_[i].surface_text();
  return tokenizer::Text::make(std::move(surface));
}

// Frees the slots of the shapes alone, so that a short line after a long one does not clear a
// long table. Taken out last first, each table is the one its shape was added to, so a search
// ends at a free slot; a shape that add_shape kept out of the table finds one there.
void PreprocessedLine::clear_shapes() {
  if (shape_slots_.empty()) {
    shapes_.clear();
    return;
  }
  const size_t mask = shape_slots_.size() - 1;
  for (uint32_t k = static_cast<uint32_t>(shapes_.size()); k > 0; --k) {
    size_t i = shape_slot(shapes_[k - 1].surface.id(), shapes_[k - 1].features.id());
    while (shape_slots_[i] != 0 && shape_slots_[i] != k) i = (i + 1) & mask;
    shape_slots_[i] = 0;
  }
  shapes_.clear();
}

const Token& PreprocessedLine::at(size_t index) const {
  const size_t slot = index % kCacheSlots;
  if (cached_at_[slot] == index) return *cached_[slot];
  // The number of merges at or before `index` (the closing one lies past every index): the last
  // read's, or the one after it as reads go along the line, else found by halving.
  const auto holds = [&](size_t n) {
    return n <= merges_ && (n == 0 || merge(n - 1).at <= index) &&
           (n == merges_ || merge(n).at > index);
  };
  size_t lo = last_merges_;
  if (!holds(lo) && !holds(++lo)) {
    lo = 0;
    for (size_t hi = merges_; lo < hi;) {
      const size_t mid = lo + (hi - lo) / 2;
      if (merge(mid).at <= index) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  last_merges_ = lo;
  const Token* token = nullptr;
  if (lo > 0 && merge(lo - 1).at == index) {
    const Merge& m = merge(lo - 1);
    const uint32_t end = merge_end(lo - 1);
    const Shape& shape = shapes_[m.shape];
    Token& copy = converted_[slot];
    copy = line_[m.start];
    copy.surface =
        shape.surface || end - m.start < 2 ? shape.surface : joined_surface(m.start, end);
    copy.features = shape.features;
    copy.byte_end = line_[end - 1].byte_end;
    token = &copy;
  } else {
    const uint64_t original = lo == 0 ? index : merge_end(lo - 1) + (index - merge(lo - 1).at - 1);
    token = &line_[original];
    if (token->features) {
      const auto& features =
          preprocessor_->memory->converted_features(*token, preprocessor_->converter);
      if (!(features == token->features)) {
        Token& copy = converted_[slot];
        copy = *token;
        copy.features = features;
        token = &copy;
      }
    }
  }
  cached_at_[slot] = index;
  cached_[slot] = token;
  return *token;
}

std::vector<Token> PreprocessedLine::to_vector() const {
  std::vector<Token> out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back(at(i));
  return out;
}

// The merges are read for as long as the line is matched, the table of their texts no more.
void PreprocessedLine::fit() {
  constexpr size_t kKeptTableBytes = 64 << 10;
  if (shape_slots_.capacity() * sizeof(uint32_t) > kKeptTableBytes) {
    std::vector<uint32_t>().swap(shape_slots_);
  }
}

void PreprocessedLine::release(size_t keep) {
  // The converted copies hold texts of the line's merges (one of a long run can be megabytes).
  const size_t used = std::min<size_t>(size_, kCacheSlots);
  for (size_t i = 0; i < used; ++i) converted_[i] = Token();
  line_ = Tokens();
  preprocessor_ = nullptr;
  forget_reads();
  merges_ = 0;
  last_merges_ = 0;
  if (merge_pieces_.size() * kMergePiece * sizeof(Merge) + shapes_.capacity() * sizeof(Shape) +
          shape_slots_.capacity() * sizeof(uint32_t) >
      keep) {
    std::vector<std::unique_ptr<Merge[]>>().swap(merge_pieces_);
    std::vector<Shape>().swap(shapes_);
    std::vector<uint32_t>().swap(shape_slots_);
  } else {
    clear_shapes();
  }
}

// One run over a line. With `streaming` on, a match is merged as soon as the scan has passed its
// first token (no later match can start before the position being parsed), so only the matches
// not yet passed are held instead of every match of the line; the order of the merges is the one
// of the whole line's sorted list either way. Without it, every match is held to the end. False
// in `streamed` when a match started before its parse position, which the streaming order does
// not allow for; the caller then runs the line again without it.
struct PreprocessRun {
  static base::expected<void, ParseError> run(Preprocessor& preprocessor, Tokens tokens,
                                              PreprocessedLine& out, bool streaming,
                                              bool& streamed);
};

base::expected<void, ParseError> PreprocessRun::run(Preprocessor& preprocessor, Tokens tokens,
                                                    PreprocessedLine& out, bool streaming,
                                                    bool& streamed) {
  streamed = true;
  out.reset(tokens, preprocessor);
  ParseContext& ctx = preprocessor.context;
  ctx.set_preprocessing(true);
  ctx.reset();
  if (!preprocessor.memory) {
    preprocessor.memory = std::make_shared<Preprocessor::Memory>(ctx.arena(), preprocessor.rules);
  }
  auto& memory = *preprocessor.memory;
  auto& records = memory.records;
  records.clear();
  memory.merged_surfaces.clear();
  memory.merged_features.clear();
  constexpr size_t kMaxConverted = 1 << 16;
  if (memory.converted.size() > kMaxConverted) memory.converted.clear();
  uint64_t cursor = 0;
  bool merge_failed = false;
  // Merges the held records that start before `before`: ascending start, and of equal starts the
  // one found last (the later rule, then the later match) first. The line's tokens between them
  // are not copied: the view reads them in place.
  auto flush = [&](uint64_t before) {
    if (records.empty()) return;
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
      return a.start != b.start ? a.start < b.start : a.order > b.order;
    });
    size_t n = 0;
    for (; n < records.size() && records[n].start < before; ++n) {
      const auto& record = records[n];
      if (merge_failed || record.start < cursor) continue;
      out.size_ += record.start - cursor;
      auto merged = merge_node(*record.node, tokens, &preprocessor.converter, preprocessor.joined);
      if (!merged) {
        merge_failed = true;
        continue;
      }
      Token& token = *merged;
      memory.share_texts(token);
      // A long run's surface is its tokens' run together, made again when read.
      const bool joined = record.end - record.start > 1 && token.surface &&
                          token.surface->size() > PreprocessedLine::kMostHeldSurfaceBytes &&
                          token.surface->size() <= PreprocessedLine::kMostJoinedSurfaceBytes &&
                          surface_is_run(*token.surface, tokens, record.start, record.end);
      if (joined) token.surface = tokenizer::Text();
      out.add_merge({static_cast<uint32_t>(out.size_), static_cast<uint32_t>(record.start),
                     joined ? out.add_shape(token) : out.shape_of(token)});
      ++out.size_;
      cursor = record.end;
    }
    records.erase(records.begin(), records.begin() + static_cast<ptrdiff_t>(n));
  };
  // Each rule's matches as all_matches finds them, but the rules advance together position by
  // position, so that the memo of the positions all of them have passed can be forgotten.
  const size_t rule_count = preprocessor.rules.size();
  auto& next = memory.next;
  next.assign(rule_count, 0);
  const uint64_t per_rule = tokens.size() + 1;
  for (uint64_t pos = 0; pos < tokens.size(); ++pos) {
    ctx.forget_before(pos);
    if (streaming) flush(pos);
    // The restricted rules that may start here, taken in step with k.
    const std::vector<uint32_t>* starting = memory.starting_with(tokens[pos].surface_text());
    size_t s = 0;
    for (size_t k = 0; k < rule_count; ++k) {
      if (!memory.anywhere[k]) {
        while (starting && s < starting->size() && (*starting)[s] < k) ++s;
        const bool here = starting && s < starting->size() && (*starting)[s] == k;
        if (!here && !(pos == 0 && memory.at_head[k])) continue;
      }
      if (pos < next[k]) continue;
      auto r = ctx.parse_by_id(tokens, preprocessor.rules[k], pos);
      if (!r) {
        records.clear();
        return base::unexpected(std::move(r).error());
      }
      if (!r->matched) continue;
      // An empty match would hold the scan in place.
      next[k] = std::max(r->end, pos + 1);
      if (auto span = r->node->token_span()) {
        if (span->first < pos) streamed = false;
        // A rule's matches come at rising positions, so k * per_rule + pos orders them as the
        // whole line's list did: rule by rule, each rule's in position order.
        records.push_back({span->first, span->second, k * per_rule + pos, std::move(r->node)});
      }
    }
    if (!streamed && streaming) {
      records.clear();
      return {};
    }
  }
  flush(std::numeric_limits<uint64_t>::max());
  records.clear();
  memory.merged_surfaces.clear();
  memory.merged_features.clear();
  if (merge_failed) {
    return base::unexpected(ParseError::other("Failed to merge tokens in preprocess step"));
  }
  out.size_ += tokens.size() - cursor;
  out.add_merge({static_cast<uint32_t>(out.size_), static_cast<uint32_t>(tokens.size()), 0});
  out.fit();
  return {};
}

base::expected<void, ParseError> preprocess_into(Preprocessor& preprocessor, Tokens tokens,
                                                 PreprocessedLine& out) {
  bool streamed = true;
  auto r = PreprocessRun::run(preprocessor, tokens, out, true, streamed);
  if (!r || streamed) return r;
  return PreprocessRun::run(preprocessor, tokens, out, false, streamed);
}

void release(Preprocessor& preprocessor, size_t keep) {
  preprocessor.context.release(keep);
  if (preprocessor.memory) preprocessor.memory->release(keep);
}

base::expected<std::vector<Token>, ParseError> preprocess(Preprocessor& preprocessor,
                                                          Tokens tokens) {
  PreprocessedLine line;
  auto r = preprocess_into(preprocessor, tokens, line);
  if (!r) return base::unexpected(std::move(r).error());
  return line.to_vector();
}

}  // namespace youjiyougo_parser
