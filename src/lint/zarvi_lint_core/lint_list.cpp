/*
 * Stores findings as a compact byte stream and decodes them on demand. Adding a finding interns
 * its texts, interns the name, message and level as a kind, then packs the ids and offsets behind
 * the previous finding. Because each start is stored as a difference, reading must go forward from
 * a known place; marks at regular intervals supply such places, and runs of equal block supply the
 * block number. Iterators combine the three, and indexing, comparison and conversion are built on
 * them.
 */
#include "lint/zarvi_lint_core/lint_list.hpp"

#include <algorithm>
#include <functional>

namespace zarvi_lint_core {
namespace {

// Marks an id of the source list that has not been translated yet while appending.
constexpr uint32_t kNone = UINT32_MAX;

// The id under which `same` holds in the table, or a new one from `make`. `hash_of(id)` hashes a
// kept key again when the table grows.
template <class HashOf, class Same, class Make>
uint32_t find_or_add(std::vector<uint32_t>& slots, size_t& count, size_t hash,
                     const HashOf& hash_of, const Same& same, const Make& make) {
  // Growing happens before the search, so a free slot always ends the probing. With 16 slots the
  // thirteenth key triggers it, as 4 * 13 > 3 * 16; an empty table gets its first 16 slots here.
  // Sizes stay powers of two, which `& mask` relies on.
  if (4 * (count + 1) > 3 * slots.size()) {
    std::vector<uint32_t> old(std::max<size_t>(16, 2 * slots.size()), 0);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (uint32_t s : old) {
      if (s == 0) continue;
      // Only ids are stored, so the hash is computed again from the kept key. Keys in the table
      // are distinct, so the first free slot will do without comparing.
      size_t i = hash_of(s - 1) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots[i];
    if (s == 0) {
      const uint32_t id = make();
      slots[i] = id + 1;
      ++count;
      return id;
    }
    if (same(s - 1)) return s - 1;
  }
}

size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Little-endian base-128 numbers, seven bits a byte, the high bit set on all but the last.
uint8_t* put_number(uint8_t* out, uint64_t n) {
  // 300 becomes the bytes 0xAC 0x02: the low seven bits, 0x2C, with the high bit set, then 300 >>
  // 7 = 2. A 64-bit value takes at most ten bytes, which callers size their buffers for.
  while (n >= 0x80) {
    *out++ = static_cast<uint8_t>(n | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<uint8_t>(n);
  return out;
}

// Advances `in` past the number. There is no bound check: `in` must point at the first byte of a
// complete number.
uint64_t get_number(const uint8_t*& in) {
  uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = *in++;
    n |= uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) return n;
  }
}

// A difference of offsets, small either way, as a small number.
uint64_t zigzag(uint64_t d) { return d << 1 ^ (0 - (d >> 63)); }
// Undoes zigzag: -2 is stored as 3, and 3 >> 1 = 1 with all bits flipped gives -2 again. Unsigned
// arithmetic wraps, so a negative difference added to an offset comes out right.
uint64_t unzigzag(uint64_t z) { return z >> 1 ^ (0 - (z & 1)); }

}  // namespace

// Decodes forward from the nearest mark: index 130 starts at `marks_[1]`, which is finding 128,
// and reads three findings. Below index 64 the zeroed `next_` already is the start of the list. An
// index at or past the size reads nothing and serves as the end.
LintList::Iterator::Iterator(const LintList* list, size_t index) : list_(list), index_(index) {
  if (index >= list->size_) return;
  run_ = list->run_of(index);
  const size_t mark = index / kMarkEvery;
  if (mark > 0) next_ = list->marks_[mark - 1];
  for (size_t i = mark * kMarkEvery; i <= index; ++i) list->read(next_, item_);
}

LintList::Iterator& LintList::Iterator::operator++() {
  ++index_;
  if (index_ >= list_->size_) return *this;
  list_->read(next_, item_);
  // A run holds at least one finding, so one step forward can enter at most the next run.
  if (run_ + 1 < list_->runs_.size() && list_->runs_[run_ + 1].first == index_) ++run_;
  return *this;
}

LintList::LintList(const std::vector<Lint>& lints) {
  for (const Lint& lint : lints) push_back(lint);
}

uint32_t LintList::intern(std::string_view s) {
  return find_or_add(
      texts_.slots, texts_.count, hash_text(s), [&](uint32_t id) { return hash_text(text(id)); },
      [&](uint32_t id) { return text(id) == s; }, [&] { return add_text(s); });
}

uint32_t LintList::add_text(std::string_view s) {
  uint8_t length[10];
  const auto* length_end = reinterpret_cast<const char*>(put_number(length, s.size()));
  const auto* length_begin = reinterpret_cast<const char*>(length);
  const size_t need = static_cast<size_t>(length_end - length_begin) + s.size();
  // A text needing over 16384 bytes gets a piece reserved to fit, and `text_piece_` is left alone,
  // so later short texts go on filling the piece they were using.
  if (need > kTextPiece / 4) {
    text_pieces_.emplace_back().reserve(need);
  } else {
    if (text_piece_ == SIZE_MAX || text_pieces_[text_piece_].size() + need > kTextPiece) {
      // The first piece grows as a short text does; the others are made whole.
      const bool first = text_piece_ == SIZE_MAX;
      text_piece_ = text_pieces_.size();
      text_pieces_.emplace_back();
      if (!first) text_pieces_.back().reserve(kTextPiece);
    }
    std::vector<char>& piece = text_pieces_[text_piece_];
    if (piece.size() + need > piece.capacity()) {
      // Doubles the capacity but never beyond kTextPiece; the check above has made sure that the
      // text fits within that.
      piece.reserve(std::max(piece.size() + need, std::min(2 * piece.capacity() + 64, kTextPiece)));
    }
  }
  const size_t index = need > kTextPiece / 4 ? text_pieces_.size() - 1 : text_piece_;
  std::vector<char>& piece = text_pieces_[index];
  // Taken before the insertions, so it points at the length that precedes the text.
  const uint64_t at = uint64_t{index} << 32 | piece.size();
  piece.insert(piece.end(), length_begin, length_end);
  piece.insert(piece.end(), s.begin(), s.end());
  // Ids are handed out in order, so a new chunk is due at each multiple of 4096: id 5000 is entry
  // 904 of chunk 1.
  if (text_count_ % kTextChunk == 0) {
    text_at_.emplace_back();
    if (text_at_.size() > 1) text_at_.back().reserve(kTextChunk);
  }
  text_at_.back().push_back(at);
  return text_count_++;
}

std::string_view LintList::text(uint32_t id) const {
  const uint64_t at = text_at_[id / kTextChunk][id % kTextChunk];
  const std::vector<char>& piece = text_pieces_[at >> 32];
  const auto* from = reinterpret_cast<const uint8_t*>(piece.data()) + (at & UINT32_MAX);
  const uint64_t length = get_number(from);
  return {reinterpret_cast<const char*>(from), length};
}

// The name and message must be interned first, since kinds are compared by text ids. This works
// because equal texts share one id within a list.
uint32_t LintList::kind_of(const Kind& kind) {
  const auto hash = [](const Kind& k) {
    return static_cast<size_t>(
        ((uint64_t{k.name} << 32 | k.message) ^ static_cast<uint64_t>(k.level)) *
            0x9e3779b97f4a7c15ULL >>
        16);
  };
  return find_or_add(
      kind_table_.slots, kind_table_.count, hash(kind),
      [&](uint32_t id) { return hash(kinds_[id]); },
      [&](uint32_t id) { return kinds_[id] == kind; },
      [&] {
        kinds_.push_back(kind);
        return static_cast<uint32_t>(kinds_.size() - 1);
      });
}

void LintList::add(std::string_view name, std::string_view message, std::string_view word,
                   Span span, Level level) {
  const uint32_t name_id = intern(name);
  const uint32_t message_id = intern(message);
  push(kind_of({name_id, message_id, level}), intern(word), span);
}

void LintList::push(uint32_t kind, uint32_t word, const Span& span) {
  // A new run starts whenever the block changes, so a block returned to later gets another run.
  if (runs_.empty() || runs_.back().block != span.block) runs_.push_back({size_, span.block});
  // Four numbers of at most ten bytes each.
  uint8_t packed[40];
  uint8_t* end = put_number(packed, kind);
  end = put_number(end, word);
  // After a start of 100, a start of 97 gives -3, stored as 5 in one byte. The previous start
  // carries over from one block to the next, and `read` does the same. The length is zigzagged
  // too, so a span ending before its start survives.
  end = put_number(end, zigzag(span.start - last_start_));
  end = put_number(end, zigzag(span.end - span.start));
  const size_t n = static_cast<size_t>(end - packed);
  if (pieces_.empty() || pieces_.back().size() + n > kPieceBytes) {
    pieces_.emplace_back();
    // The first piece grows as a short list does; the others are made whole.
    if (pieces_.size() > 1) pieces_.back().reserve(kPieceBytes);
  }
  std::vector<uint8_t>& piece = pieces_.back();
  if (piece.size() + n > piece.capacity()) {
    piece.reserve(std::max(piece.size() + n, std::min(2 * piece.capacity() + 32, kPieceBytes)));
  }
  // Must come after the piece is chosen and before the bytes go in: the mark then names the place
  // where this finding begins, while `last_start_` is still the start of the one before it.
  if (size_ > 0 && size_ % kMarkEvery == 0) {
    marks_.push_back({static_cast<uint32_t>(pieces_.size() - 1),
                      static_cast<uint32_t>(piece.size()), last_start_});
  }
  piece.insert(piece.end(), packed, end);
  last_start_ = span.start;
  ++size_;
}

void LintList::read(Place& at, Item& item) const {
  // A finding never straddles pieces, so reaching the end of one means the next finding opens the
  // following piece. The caller must know that there is one.
  if (at.offset == pieces_[at.piece].size()) {
    ++at.piece;
    at.offset = 0;
  }
  const uint8_t* const from = pieces_[at.piece].data() + at.offset;
  const uint8_t* in = from;
  item.kind = static_cast<uint32_t>(get_number(in));
  item.word = static_cast<uint32_t>(get_number(in));
  item.start = at.start + unzigzag(get_number(in));
  item.end = item.start + unzigzag(get_number(in));
  at.start = item.start;
  at.offset += static_cast<uint32_t>(in - from);
}

void LintList::append(const LintList& other) { append_from(other, false, 0, 0); }

void LintList::append_rebased(const LintList& other, size_t block, size_t char_offset) {
  append_from(other, true, block, char_offset);
}

void LintList::append_from(const LintList& other, bool rebase, size_t block, size_t char_offset) {
  // Pushing while iterating over the same list would move its end and its storage, so a copy is
  // read instead.
  if (&other == this) {
    const LintList copy = other;
    append_from(copy, rebase, block, char_offset);
    return;
  }
  // The other list's ids become this one's as they are first met.
  std::vector<uint32_t> texts(other.text_count_, kNone);
  std::vector<uint32_t> kinds(other.kinds_.size(), kNone);
  const auto text_id = [&](uint32_t id) {
    if (texts[id] == kNone) texts[id] = intern(other.text(id));
    return texts[id];
  };
  for (Iterator it = other.begin(); it != other.end(); ++it) {
    const Item& item = it.item_;
    if (kinds[item.kind] == kNone) {
      const Kind& k = other.kinds_[item.kind];
      kinds[item.kind] = kind_of({text_id(k.name), text_id(k.message), k.level});
    }
    Span span{other.runs_[it.run_].block, item.start, item.end};
    if (rebase) span = {block, span.start + char_offset, span.end + char_offset};
    push(kinds[item.kind], text_id(item.word), span);
  }
}

// With runs starting at 0, 700 and 1400, i = 750 finds the run at 1400 as the first one after it,
// and one back is run 1. Needs i < size(), so that there is a run.
size_t LintList::run_of(size_t i) const {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                      [](size_t i, const Run& r) { return i < r.first; });
  return static_cast<size_t>(after - runs_.begin()) - 1;
}

LintList::View LintList::view(const Item& item, size_t run) const {
  const Kind& kind = kinds_[item.kind];
  return {text(kind.name), text(kind.message), text(item.word),
          Span{runs_[run].block, item.start, item.end}, kind.level};
}

// Decodes up to 64 findings for each call, so a walk over the list is cheaper with an iterator.
// `i` must be below size().
LintList::View LintList::operator[](size_t i) const { return *Iterator(this, i); }

std::vector<Lint> LintList::to_vector() const {
  std::vector<Lint> out;
  out.reserve(size_);
  for (const View& v : *this) out.push_back(v.lint());
  return out;
}

size_t LintList::heap_bytes() const {
  // Counts capacities, not sizes, and leaves out the LintList object itself.
  size_t bytes = text_pieces_.capacity() * sizeof(text_pieces_[0]) +
                 text_at_.capacity() * sizeof(text_at_[0]) +
                 (texts_.slots.capacity() + kind_table_.slots.capacity()) * sizeof(uint32_t) +
                 kinds_.capacity() * sizeof(Kind) + pieces_.capacity() * sizeof(pieces_[0]) +
                 marks_.capacity() * sizeof(Place) + runs_.capacity() * sizeof(Run);
  for (const auto& piece : text_pieces_) bytes += piece.capacity();
  for (const auto& chunk : text_at_) bytes += chunk.capacity() * sizeof(uint64_t);
  for (const auto& piece : pieces_) bytes += piece.capacity();
  return bytes;
}

bool LintList::operator==(const LintList& other) const {
  // The sizes go first because this form of std::equal trusts the second range to be as long.
  // Views are compared rather than ids, since two lists may number the same texts differently.
  return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

// Move construction and move assignment both rest on this, so a new data member must be swapped
// here too, or a moved list would lose it.
void LintList::swap(LintList& other) noexcept {
  using std::swap;
  swap(text_pieces_, other.text_pieces_);
  swap(text_piece_, other.text_piece_);
  swap(text_at_, other.text_at_);
  swap(text_count_, other.text_count_);
  swap(texts_, other.texts_);
  swap(kinds_, other.kinds_);
  swap(kind_table_, other.kind_table_);
  swap(pieces_, other.pieces_);
  swap(marks_, other.marks_);
  swap(runs_, other.runs_);
  swap(last_start_, other.last_start_);
  swap(size_, other.size_);
}

}  // namespace zarvi_lint_core
