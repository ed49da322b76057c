/*
 * Validates, decodes and encodes UTF-8, and converts between byte, code point and UTF-16 offsets.
 * Decoding goes through `next`, which rests on sequence_length, so the conversions, decoding
 * counts and tables agree that an ill-formed byte is one U+FFFD; `append` is the encoding side.
 * `valid` picks the 32-byte or the narrow check, and both must accept exactly what sequence_length
 * accepts. count_valid_code_points does not decode and holds only for well-formed text.
 */
#include "base/utf.hpp"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8_avx2.hpp"

namespace base::utf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence starting at s[i], 0 when ill-formed.
size_t sequence_length(std::string_view s, size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  size_t len;
  char32_t cp;
  // The smallest value that needs this length; anything below it is overlong. C0 AF decodes to
  // 0x2F, under 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to s[i + len - 1].
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two bytes at a time, for a text of at least as many.
__attribute__((target("avx2"))) bool valid_wide(const char* p, size_t n) {
  // Zero bytes stand before the text, so a continuation byte at its very start is seen as
  // following ASCII and is a fault.
  __m256i prev = _mm256_setzero_si256();
  __m256i faults = _mm256_setzero_si256();
  bool prev_ascii = true;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // A block of ASCII after another holds no fault.
    const bool ascii = _mm256_movemask_epi8(a) == 0;
    // The block before must be ASCII too: a lead byte at its end would want continuation bytes
    // here, and that fault shows only when this block is looked up.
    if (!(ascii && prev_ascii)) faults = _mm256_or_si256(faults, avx2::utf8_faults(a, prev));
    prev = a;
    prev_ascii = ascii;
  }
  const size_t rest = n - i;
  // The overlapping window below judges only its last 29 bytes, so 30 or 31 remaining bytes would
  // leave one or two unchecked.
  if (rest > 29) {
    // Padded with zero bytes, which also end a character cut short at the end.
    alignas(32) char tail[32] = {};
    std::memcpy(tail, p + i, rest);
    faults = _mm256_or_si256(
        faults, avx2::utf8_faults(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), prev));
  } else if (rest > 0) {
    // The last thirty-two bytes, of which the first three lack the bytes before them and were
    // checked with those already.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32));
    const __m256i later =
        _mm256_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    faults = _mm256_or_si256(faults,
                             _mm256_and_si256(avx2::utf8_faults(a, _mm256_setzero_si256()), later));
  }
  if (!_mm256_testz_si256(faults, faults)) return false;
  // No character cut short at the end: a lead in none of the last places it needs more after.
  const auto u = reinterpret_cast<const unsigned char*>(p);
  // Needed when the text ends on a block edge or in the overlapping window, where no byte follows
  // to expose the cut. E3 81 at the end fails on u[n - 2], since E3 needs two more bytes.
  return u[n - 1] < 0xC0 && u[n - 2] < 0xE0 && u[n - 3] < 0xF0;
}
#endif

}  // namespace

bool valid(std::string_view s) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The size test is a precondition of valid_wide, which may load the 32 bytes ending at the end
  // of the text. The processor test must pass before any AVX2 code runs.
  if (s.size() >= 32 && avx2::supported()) return valid_wide(s.data(), s.size());
#endif
  return valid_narrow(s);
}

bool valid_narrow(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  for (size_t i = 0; i < n;) {
    // ASCII runs sixteen bytes at a time.
    while (i + 16 <= n) {
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      // One test covers sixteen bytes: a top bit set in either word means a byte that is not
      // ASCII.
      if (((a | b) & kHigh) != 0) break;
      i += 16;
    }
#if defined(__SSE2__)
    // Runs of three-byte characters (kana and kanji) five at a time: lead bytes E1 to EC or EE to
    // EF, where no second byte is restricted, each followed by two continuation bytes.
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i cont =
          _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8('\xC0')), _mm_set1_epi8('\x80'));
      const __m128i lead = _mm_andnot_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\xE0')),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\xED'))),
          _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8('\xF0')), _mm_set1_epi8('\xE0')));
      const int leads = _mm_movemask_epi8(lead) & 0x1249;  // offsets 0, 3, 6, 9, 12
      const int conts = _mm_movemask_epi8(cont) & 0x6DB6;  // the offsets between
      // The two masks share no bit and together cover offsets 0 to 14, so equality means five
      // complete characters. Byte 15 is not judged, hence the step of 15, which keeps `i` on a
      // character start.
      if ((leads | conts) != 0x7FFF) break;
      i += 15;
    }
#endif
    // The runs above can end exactly at `n`, where reading p[i] would go past the text.
    if (i >= n) break;
    // One sequence; the same rules as sequence_length.
    const auto b0 = static_cast<unsigned char>(p[i]);
    auto cont = [&](size_t k) { return (static_cast<unsigned char>(p[i + k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) {
      i += 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      // C0 and C1 never get here and fail in the last branch: they could only encode values below
      // 0x80.
      if (i + 1 >= n || !cont(1)) return false;
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (i + 2 >= n || !cont(1) || !cont(2)) return false;
      const auto b1 = static_cast<unsigned char>(p[i + 1]);
      // E0 with a second byte below A0 encodes less than 0x800, and ED with one above 9F encodes a
      // surrogate.
      if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (i + 3 >= n || !cont(1) || !cont(2) || !cont(3)) return false;
      const auto b1 = static_cast<unsigned char>(p[i + 1]);
      // F0 with a second byte below 90 encodes less than 0x10000, and F4 with one above 8F goes
      // past U+10FFFF.
      if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

char32_t next(std::string_view s, size_t& i) {
  char32_t cp;
  const size_t n = sequence_length(s, i, &cp);
  if (n == 0) {
    // Skipping a single byte lets a good character right after a broken lead still be read: E3 'A'
    // gives U+FFFD, then 'A'.
    ++i;
    return kReplacement;
  }
  i += n;
  return cp;
}

char32_t previous(std::string_view s, size_t end, size_t& start) {
  // Steps back over at most three continuation bytes to a possible lead, then decodes forwards
  // from it. With `end` at 0 this would wrap around, hence the precondition.
  size_t b = end - 1;
  while (b > 0 && end - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  size_t i = b;
  const char32_t cp = next(s, i);
  // The character found must end exactly at `end`. In 'a' 80 the decode from 'a' stops one byte
  // short, so the last byte alone is reported as ill-formed.
  if (i != end) {
    start = end - 1;
    return 0xFFFD;
  }
  start = b;
  return cp;
}

void append(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so what is appended is well-formed for any value of
  // `cp`.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append(out, cp);
  return out;
}

std::u16string to_u16(std::string_view s) {
  std::u16string out;
  // Enough for any input: a sequence of up to three bytes gives one unit, and one of four bytes
  // gives two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = next(s, i);
    if (cp >= 0x10000) {
      // For U+1F600 the offset is 0xF600: its upper bits give D83D and its low ten bits DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_u16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    // A surrogate without its partner arrives here unchanged and `append` turns it into U+FFFD.
    // Only one unit is consumed, so the next one is still judged by itself.
    append(out, u);
  }
  return out;
}

std::string sanitize(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // Each byte that `next` refuses becomes its own three-byte U+FFFD, so the cut-off pair E3 81
  // grows to six bytes and the result can outgrow the reservation.
  for (size_t i = 0; i < s.size();) append(out, next(s, i));
  return out;
}

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

size_t count_valid_code_points(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const char* p = s.data();
  // Starts from the byte count and takes away the continuation bytes, which leaves one per
  // character.
  size_t n = s.size(), i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A continuation byte (10xxxxxx) has its top bit set and the next one clear.
    const uint64_t marks = (x & ~(x << 1) & kHigh) >> 7;
    // `marks` holds a 1 in the lowest bit of each continuation byte, and the multiplication adds
    // those up in the top byte. The sum is at most 8, so it cannot overflow.
    n -= static_cast<size_t>((marks * kOnes) >> 56);
  }
  for (; i < s.size(); ++i) n -= (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return n;
}

size_t count_utf16_units(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) n += utf16_width(next(s, i));
  return n;
}

namespace {
template <bool kUtf16>
std::vector<uint32_t> offset_table(std::string_view s) {
  // One entry more than there are bytes, so the end offset can be looked up too. In code points,
  // "a第" gives 0, 1, 1, 1, 2.
  std::vector<uint32_t> table(s.size() + 1);
  uint32_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = next(s, i);
    for (size_t k = start; k < i; ++k) table[k] = units;
    units += kUtf16 ? static_cast<uint32_t>(utf16_width(cp)) : 1;
  }
  table[s.size()] = units;
  return table;
}
}  // namespace

std::vector<uint32_t> byte_to_utf16_table(std::string_view s) { return offset_table<true>(s); }
std::vector<uint32_t> byte_to_code_point_table(std::string_view s) {
  return offset_table<false>(s);
}

size_t byte_offset_of_code_point(std::string_view s, size_t cp_index) {
  size_t i = 0;
  for (size_t n = 0; n < cp_index && i < s.size(); ++n) next(s, i);
  return i;
}

std::optional<size_t> byte_offset_of_utf16(std::string_view s, size_t unit) {
  size_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    const size_t w = utf16_width(next(s, i));
    // A unit in the middle of a surrogate pair yields the start of its character: if two units
    // precede a four-byte character, units 2 and 3 both return its offset.
    if (units + w > unit) return start;
    units += w;
  }
  // The index just past the last unit is a valid end position; only larger ones have no offset.
  if (units == unit) return s.size();
  return std::nullopt;
}

std::string_view substr_code_points(std::string_view s, size_t begin, size_t end) {
  const size_t b = byte_offset_of_code_point(s, begin);
  // Counts on from `b` instead of from the start again. An empty or reversed range gives an empty
  // view, and an `end` past the text is cut to its size.
  const size_t e = end <= begin ? b : b + byte_offset_of_code_point(s.substr(b), end - begin);
  return s.substr(b, e - b);
}

}  // namespace base::utf
