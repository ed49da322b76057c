/*
 * Packs reference hits into one byte buffer and reads them back. push_back notes where the buffer
 * ends, then pack appends the hit there; view walks the same bytes in the same order through
 * Reader, and operator[] copies a view into a hit that owns its texts. Nothing in the bytes names
 * a field, so pack and view must change together. Hits lie back to back without gaps, which is how
 * the end of one is known from the start of the next.
 */
#include "legal/numbering_matcher/records.hpp"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace numbering_matcher {
namespace {

// A packed hit: a byte telling which levels of its numbering (bits 0 to 2) and of its anchor text
// (bits 3 to 5) are present, then each numbering level present (a byte with 1 for a branch and 2
// for is_jou, its number and text, and its branch's), then each anchor text level present (its
// two digit styles in a byte, and its prefix). A number is 4 bytes; a text its size, 7 bits a byte
// with the high bit on all but the last, and its bytes.
constexpr uint8_t kHasBranch = 1;
constexpr uint8_t kIsJou = 2;

// Copies the bytes as they lie in memory, so negative numbers survive, and the buffer need not be
// aligned.
void put_number(std::string& out, int32_t n) {
  char b[sizeof n];
  std::memcpy(b, &n, sizeof n);
  out.append(b, sizeof n);
}

// Sizes below 128 take one byte, and an empty text is a single zero byte. A size of 300 is written
// as AC 02: the low seven bits 2C with the high bit set, then 300 >> 7 = 2.
void put_text(std::string& out, std::string_view s) {
  for (size_t n = s.size();; n >>= 7) {
    if (n < 0x80) {
      out += static_cast<char>(n);
      break;
    }
    out += static_cast<char>(0x80 | (n & 0x7F));
  }
  out += s;
}

void put_element(std::string& out, const NumberingElement& e) {
  put_number(out, e.num);
  put_text(out, e.text);
}

// Reads what the put_ functions wrote, from `at` on.
class Reader {
 public:
  // Holds a bare pointer into `bytes` and checks no end, so `at` must be the start of a packed hit
  // and the buffer must stay unchanged while reading.
  Reader(const std::string& bytes, size_t at) : p_(bytes.data() + at) {}
  uint8_t byte() { return static_cast<uint8_t>(*p_++); }
  int32_t number() {
    int32_t n = 0;
    std::memcpy(&n, p_, sizeof n);
    p_ += sizeof n;
    return n;
  }
  std::string_view text() {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = byte();
      n |= static_cast<size_t>(b & 0x7F) << shift;
      if (b < 0x80) break;
    }
    const std::string_view s(p_, n);
    p_ += n;
    return s;
  }
  HitView::Element element() {
    // The number is read into a local first because it comes first in the bytes; inside the braces
    // text() would run before it.
    const int32_t num = number();
    return {text(), num};
  }

 private:
  const char* p_;
};

// Serves owned records and views alike, const or not, so that loops can go over the levels by
// index: 0 is jou, 1 is kou and the rest gou.
template <class Levels>
auto& level_of(Levels& levels, int level) {
  return level == 0 ? levels.jou : level == 1 ? levels.kou : levels.gou;
}

NumberingElement element_of(const HitView::Element& e) { return {std::string(e.text), e.num}; }

void pack(const ReferenceHit& hit, std::string& out) {
  // A hit numbered 第3条第2項 whose text writes only the 項 has bits 0 and 1 for its numbering and bit
  // 4 for its anchor text: 1 + 2 + 16 = 19.
  uint8_t present = 0;
  for (int l = 0; l < 3; ++l) {
    if (level_of(hit.numbering, l)) present |= static_cast<uint8_t>(1 << l);
    if (level_of(hit.info, l)) present |= static_cast<uint8_t>(8 << l);
  }
  out += static_cast<char>(present);
  for (int l = 0; l < 3; ++l) {
    const auto& b = level_of(hit.numbering, l);
    if (!b) continue;
    out += static_cast<char>((b->branch ? kHasBranch : 0) | (b->is_jou ? kIsJou : 0));
    put_element(out, b->number);
    if (b->branch) put_element(out, *b->branch);
  }
  for (int l = 0; l < 3; ++l) {
    const auto& e = level_of(hit.info, l);
    if (!e) continue;
    // The number's style takes the low four bits and the branch's the high four, so kanji for both
    // is 0x22. Each style has to stay below 16.
    out += static_cast<char>(static_cast<uint8_t>(e->num_type) |
                             static_cast<uint8_t>(e->branch_num_type) << 4);
    put_text(out, e->prefix);
  }
}

}  // namespace

HitList::HitList(std::initializer_list<ReferenceHit> hits) {
  for (const ReferenceHit& h : hits) push_back(h);
}

HitList::HitList(const std::vector<ReferenceHit>& hits) {
  reserve(hits.size());
  for (const ReferenceHit& h : hits) push_back(h);
}

void HitList::push_back(const ReferenceHit& hit) {
  // The entry must be added before packing, while the buffer's size is still the place where this
  // hit begins.
  entries_.push_back({hit.range, bytes_.size()});
  pack(hit, bytes_);
}

// The texts of the view point into the buffer, so it is good only until the list is changed or
// destroyed.
HitView HitList::view(size_t i) const {
  const Entry& entry = entries_[i];
  HitView hit;
  hit.range = entry.range;
  Reader r(bytes_, entry.at);
  const uint8_t present = r.byte();
  for (int l = 0; l < 3; ++l) {
    if (!(present & (1 << l))) continue;
    const uint8_t flags = r.byte();
    auto& b = level_of(hit.numbering, l).emplace();
    b.number = r.element();
    if (flags & kHasBranch) b.branch = r.element();
    b.is_jou = flags & kIsJou;
  }
  for (int l = 0; l < 3; ++l) {
    if (!(present & (8 << l))) continue;
    const uint8_t types = r.byte();
    auto& e = level_of(hit.info, l).emplace();
    e.num_type = static_cast<NumType>(types & 0xF);
    e.branch_num_type = static_cast<NumType>(types >> 4);
    e.prefix = r.text();
  }
  return hit;
}

ReferenceHit HitList::operator[](size_t i) const {
  const HitView v = view(i);
  ReferenceHit hit;
  hit.range = v.range;
  for (int l = 0; l < 3; ++l) {
    if (const auto& b = level_of(v.numbering, l)) {
      auto& out = level_of(hit.numbering, l).emplace();
      out.number = element_of(b->number);
      if (b->branch) out.branch = element_of(*b->branch);
      out.is_jou = b->is_jou;
    }
    if (const auto& e = level_of(v.info, l)) {
      level_of(hit.info, l) =
          AnchorTextInformationElement{std::string(e->prefix), e->num_type, e->branch_num_type};
    }
  }
  return hit;
}

ReferenceHit HitList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("HitList::at");
  return (*this)[i];
}

// Looks at the anchor text bits, not the numbering bits: a level may be known from the context
// without being written. Only the first byte is read, nothing is unpacked.
bool HitList::writes_level(size_t i, int level) const {
  return static_cast<uint8_t>(bytes_[entries_[i].at]) & (8 << level);
}

// Equal hits pack to equal bytes, so comparing the bytes compares all members except the range,
// which is checked first.
bool HitList::same(size_t i, const HitList& other, size_t j) const {
  if (entries_[i].range != other.entries_[j].range) return false;
  const size_t at = entries_[i].at, other_at = other.entries_[j].at;
  return std::string_view(bytes_).substr(at, end_of(i) - at) ==
         std::string_view(other.bytes_).substr(other_at, other.end_of(j) - other_at);
}

// Closes the gaps in place, and `keep` needs a bit for each hit. With three hits of 10 bytes and
// the middle one dropped, the third moves from 20 to 10 and the buffer shrinks to 20. Without
// gaps, lists of the same hits stay equal under the defaulted comparison, which includes the
// offsets.
void HitList::keep_only(const std::vector<bool>& keep) {
  size_t kept = 0, to = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!keep[i]) continue;
    // Taken before the entry is rewritten below. Since `kept` never passes i, the next entry,
    // which end_of reads, still has its old offset.
    const size_t from = entries_[i].at, n = end_of(i) - from;
    // Source and target may overlap when a hit moves by less than its length, hence memmove.
    if (to != from) std::memmove(bytes_.data() + to, bytes_.data() + from, n);
    entries_[kept++] = {entries_[i].range, to};
    to += n;
  }
  entries_.resize(kept);
  bytes_.resize(to);
}

std::vector<ReferenceHit> HitList::to_vector() const {
  std::vector<ReferenceHit> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

// Classification i belongs to hit i, so both arguments must have the same length and order.
ClassifiedHitList::ClassifiedHitList(HitList hits,
                                     std::vector<ReferenceClassification> classifications)
    : hits_(std::move(hits)), classifications_(std::move(classifications)) {}

ClassifiedHitList::ClassifiedHitList(const std::vector<ClassifiedReferenceHit>& hits) {
  hits_.reserve(hits.size());
  classifications_.reserve(hits.size());
  for (const ClassifiedReferenceHit& h : hits) push_back(h);
}

void ClassifiedHitList::push_back(const ClassifiedReferenceHit& hit) {
  hits_.push_back(hit.hit);
  classifications_.push_back(hit.classification);
}

std::vector<ClassifiedReferenceHit> ClassifiedHitList::to_vector() const {
  std::vector<ClassifiedReferenceHit> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

}  // namespace numbering_matcher
