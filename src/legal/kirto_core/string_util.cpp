/*
 * Decodes UTF-8 and searches it by character index. char_byte_offsets decides what one character
 * is, and decode_chars yields exactly one code point per entry, so indexes from either agree even
 * in ill-formed text. The search functions decode their whole text on each call; bracket_partners
 * takes decoded characters and answers for all brackets in one pass, which suits repeated
 * questions about one text.
 */
#include "legal/kirto_core/string_util.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/utf.hpp"
#include "legal/tamsu/bexo_str_util.hpp"

namespace kirto_core {

namespace {

constexpr uint64_t kMaxIndex = std::numeric_limits<int32_t>::max();

constexpr std::pair<char32_t, char32_t> kBracketPairs[] = {
    {U'(', U')'}, {U'「', U'」'}, {U'〔', U'〕'}, {U'（', U'）'}, {U'［', U'］'}, {U'｛', U'｝'}};

// An index too large for the signed result is reported as not found instead of turning negative by
// conversion.
int32_t index_or_none(uint64_t i) { return i <= kMaxIndex ? static_cast<int32_t>(i) : -1; }

// The bytes of the text that are not continuation bytes (10xxxxxx), eight at a time.
size_t lead_bytes(std::string_view text) {
  constexpr uint64_t kTop = 0x8080808080808080ULL;
  size_t continuation = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // The copy allows reading at any alignment, and byte order does not matter for a count.
    // Shifting by one brings bit 6 under bit 7, so a byte is marked when bit 7 is set and bit 6 is
    // clear: 0x81 is, 0xE3 is not.
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A 1 in each continuation byte, summed into the top byte.
    const uint64_t marks = (w & ~(w << 1) & kTop) >> 7;
    // The multiplication adds up all eight marks in the top byte; the sum is at most 8, so nothing
    // carries over.
    continuation += static_cast<size_t>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) continuation += (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
  return text.size() - continuation;
}

}  // namespace

std::vector<uint64_t> char_byte_offsets(std::string_view text) {
  std::vector<uint64_t> out;
  out.reserve(lead_bytes(text) + 1);  // the room a valid text takes
  size_t i = 0;
  while (i < text.size()) {
    out.push_back(i);
    size_t n = tamsu::bexo_str_util::utf8_len(static_cast<uint8_t>(text[i]));
    // A byte without a valid sequence length, or a sequence that runs past the end, is taken as
    // one character of one byte, which also keeps the loop moving. 法 cut off after two of its
    // three bytes gives 0, 1, 2.
    if (n == 0 || i + n > text.size()) n = 1;
    i += n;
  }
  out.push_back(text.size());
  return out;
}

std::u32string decode_chars(std::string_view text) {
  std::vector<uint64_t> offsets = char_byte_offsets(text);
  std::u32string out;
  out.reserve(offsets.size() - 1);
  for (size_t k = 0; k + 1 < offsets.size(); ++k) {
    std::string_view one = text.substr(offsets[k], offsets[k + 1] - offsets[k]);
    std::u32string cps = base::utf::to_u32(one);
    // A piece that does not decode to exactly one code point becomes a single U+FFFD; dropping or
    // splitting it would shift the characters after it against the offsets.
    out.push_back(cps.size() == 1 ? cps[0] : U'\uFFFD');
  }
  return out;
}

namespace string_util {

bool starts_with_any(std::string_view text, const std::vector<std::string>& words) {
  // An empty text matches nothing, not even an empty word, which would match any other text.
  if (text.empty()) return false;
  for (const auto& w : words) {
    if (text.starts_with(w)) return true;
  }
  return false;
}

// Works on bytes: neither comma can begin inside another character's UTF-8 sequence. A "," grows
// from one byte to three, so character indexes hold but byte offsets do not.
std::string normalize_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      out += "、";
      ++i;
    } else if (text.substr(i).starts_with("，")) {
      out += "、";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

int32_t find_char_from(std::string_view text, char32_t c, uint64_t start) {
  std::u32string chars = decode_chars(text);
  for (uint64_t i = start; i < chars.size(); ++i) {
    if (chars[i] == c) return index_or_none(i);
  }
  return -1;
}

// A start at or past the end gives -1 even for an empty needle, which otherwise is found at
// `start` itself.
int32_t find_from(std::string_view text, std::string_view needle, uint64_t start) {
  std::u32string chars = decode_chars(text);
  std::u32string n = decode_chars(needle);
  if (start >= chars.size()) return -1;
  size_t at = chars.find(n, start);
  return at == std::u32string::npos ? -1 : index_or_none(at);
}

// Tries places backwards, and the needle's last character may lie on `start` itself. In 法同法 the
// needle 同法 is found at 1 from start 2, but not from start 1, where it would end one character too
// late.
int32_t rfind_from(std::string_view text, std::string_view needle, uint64_t start) {
  std::u32string chars = decode_chars(text);
  std::u32string n = decode_chars(needle);
  if (chars.empty()) return -1;
  uint64_t last = std::min<uint64_t>(start, chars.size() - 1);
  for (uint64_t k = last + 1; k-- > 0;) {
    if (k + n.size() <= start + 1 && chars.compare(k, n.size(), n) == 0 &&
        k + n.size() <= chars.size()) {
      return index_or_none(k);
    }
  }
  return -1;
}

char32_t closing_bracket(char32_t open) {
  for (auto [o, c] : kBracketPairs) {
    if (o == open) return c;
  }
  return 0;
}

std::vector<int32_t> bracket_partners(std::u32string_view chars) {
  std::vector<int32_t> partner(chars.size(), -1);
  // One stack for each kind of bracket, so kinds do not disturb each other: in （「）」 the partner of
  // 0 is 2 and that of 1 is 3. A closing bracket with no open one of its kind is passed over.
  std::vector<uint32_t> open[std::size(kBracketPairs)];
  // Stops after the last index that a signed 32-bit result can hold.
  const uint64_t last = std::min<uint64_t>(chars.size(), kMaxIndex + uint64_t{1});
  for (uint64_t i = 0; i < last; ++i) {
    for (size_t k = 0; k < std::size(kBracketPairs); ++k) {
      if (chars[i] == kBracketPairs[k].first) {
        open[k].push_back(static_cast<uint32_t>(i));
      } else if (chars[i] == kBracketPairs[k].second && !open[k].empty()) {
        partner[open[k].back()] = static_cast<int32_t>(i);
        open[k].pop_back();
      }
    }
  }
  return partner;
}

// Counts just the one kind of bracket. For （a（b）c） from 0 the depth runs 1, 2, 1, 0 and the result
// is 6. If `start` is not on an opening bracket, the first closing one without a partner after it
// ends the search.
int32_t find_closing_bracket(std::string_view text, uint64_t start, char32_t open) {
  const char32_t close = closing_bracket(open);
  if (close == 0) return -1;
  std::u32string chars = decode_chars(text);
  int64_t depth = 0;
  for (uint64_t i = start; i < chars.size(); ++i) {
    if (chars[i] == open) {
      ++depth;
    } else if (chars[i] == close) {
      if (--depth <= 0) return index_or_none(i);
    }
  }
  return -1;
}

int kana_class(char32_t c) {
  static const std::u32string kSet =
      U"、。「」゛゜ァアィイゥウェエォオカキクケコサシスセソタチッツテトナニヌネノハヒフヘホマミム"
      U"メモャヤ"
      U"ュユョヨラリルレロワヲン・ー";
  // Voiced and semi-voiced hiragana か … ぽ stand for their plain forms.
  if (c >= U'か' && c <= U'ぽ') {
    // The set below has plain kana only, so voiced forms are folded first. Here plain and voiced
    // alternate, and an odd distance means voiced: が is 1 after か. The small っ would upset that
    // count, so the ranges before and after it are handled apart.
    if (c <= U'ぢ' || (c >= U'つ' && c <= U'ど')) {
      // か..ぢ and つ..ど alternate plain/voiced, with っ (small) between ち and つ.
      if (c <= U'ぢ') {
        if ((c - U'か') % 2 == 1) c -= 1;
      } else if (c >= U'つ') {
        if ((c - U'つ') % 2 == 1) c -= 1;
      }
    } else if (c >= U'は' && c <= U'ぽ') {
      // From は on, the forms come in threes: ぴ is 5 after は, 5 / 3 * 3 is 3, and that gives ひ.
      c = U'は' + (c - U'は') / 3 * 3;
    }
  }
  std::string utf8 = base::utf::encode(c);
  std::u32string z = base::utf::to_u32(tamsu::bexo_str_util::to_zenkaku(utf8));
  // This test has to come first: the next one looks in the same set after turning hiragana into
  // katakana, so a character already in the set must be settled as 1 here.
  if (z.size() == 1 && kSet.find(z[0]) != std::u32string::npos) return 1;
  std::u32string k = base::utf::to_u32(tamsu::bexo_str_util::hira_to_kata(utf8));
  if (k.size() == 1 && kSet.find(k[0]) != std::u32string::npos) return 0;
  return 2;
}

}  // namespace string_util
}  // namespace kirto_core
