/*
 * Decodes a binary character map into trie units and a string pool, then rewrites text with it.
 * parse checks the sizes and fills both members; normalize asks longest_match at each position and
 * copies the text it hands back. That text is a view into the pool, so it is appended before
 * anything else happens. A map without units matches nothing.
 */
#include "toolkit/embed_static_jp/precompiled.hpp"

#include "base/utf.hpp"

namespace toolkit::embed_static_jp {

namespace {

uint32_t read_le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool has_leaf(uint32_t u) { return (u >> 8) & 1; }
uint32_t value_of(uint32_t u) { return u & 0x7fffffffu; }
// Bit 31 stays in the label, so a unit with that bit set can't equal an input byte and the walk
// stops there.
uint32_t label_of(uint32_t u) { return u & (0x80000000u | 0xffu); }
// Bit 9 adds eight to the shift: for 0x600 the upper bits give 1, and the shift of 8 makes the
// offset 256.
uint32_t offset_of(uint32_t u) { return (u >> 10) << ((u & (1u << 9)) >> 6); }

}  // namespace

base::expected<PrecompiledMap, std::string> PrecompiledMap::parse(std::string_view blob) {
  if (blob.size() < 4) return base::unexpected(std::string("precompiled charsmap too short"));
  const uint32_t trie_bytes = read_le32(blob, 0);
  // The size is at least 4 here, so the subtraction can't wrap.
  if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
    return base::unexpected(std::string("precompiled charsmap: bad trie size"));
  PrecompiledMap m;
  m.units_.resize(trie_bytes / 4);
  for (size_t i = 0; i < m.units_.size(); ++i) m.units_[i] = read_le32(blob, 4 + 4 * i);
  m.pool_ = std::string(blob.substr(4 + trie_bytes));
  if (m.units_.empty() && !m.pool_.empty())
    return base::unexpected(std::string("precompiled charsmap: empty trie"));
  return m;
}

size_t PrecompiledMap::longest_match(std::string_view key, std::string_view& replacement) const {
  if (units_.empty()) return 0;
  size_t best = 0;
  size_t pos = offset_of(units_[0]);
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    pos ^= c;
    if (pos >= units_.size()) break;
    const uint32_t u = units_[pos];
    if (label_of(u) != c) break;
    pos ^= offset_of(u);
    if (pos >= units_.size()) break;
    if (has_leaf(u)) {
      const uint32_t v = value_of(units_[pos]);
      // A value outside the pool is passed over, which keeps the last shorter match.
      if (v < pool_.size()) {
        const size_t end = pool_.find('\0', v);
        replacement = std::string_view(pool_).substr(v, end == std::string::npos ? end : end - v);
        best = i + 1;
      }
    }
  }
  return best;
}

std::string PrecompiledMap::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::string_view rep;
    if (size_t n = longest_match(text.substr(i), rep); n > 0) {
      out += rep;
      i += n;
      continue;
    }
    const size_t start = i;
    const char32_t cp = base::utf::next(text, i);
    // U+FFFD after a single byte of 0x80 or more means ill-formed input, so the replacement
    // character is written instead of the raw byte. A U+FFFD really present in the text takes
    // three bytes and is copied as it stands.
    if (cp == 0xFFFD && i == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80)
      base::utf::append(out, cp);
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace toolkit::embed_static_jp
