/*
 * Turns bytes of unknown encoding into UTF-8 and judges whether decoded text is text at all. A
 * byte order mark settles the encoding; without one UTF-8 is tried first, and if it is malformed
 * the same bytes are read as Shift_JIS. That last reading uses a table built from ICU on first use
 * and reports no failure, but leaves U+FFFD where it finds no character. not_text_reason is a
 * separate step that counts such marks and stray control characters.
 */
#include "toolkit/parsers/text_decode.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/utf.hpp"

namespace toolkit::parsers {
namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be };

struct Sniffed {
  Encoding encoding = Encoding::Utf8;
  std::string_view rest;
};

Sniffed sniff(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) return {Encoding::Utf8, b.substr(3)};
  if (b.starts_with("\xFF\xFE")) return {Encoding::Utf16Le, b.substr(2)};
  if (b.starts_with("\xFE\xFF")) return {Encoding::Utf16Be, b.substr(2)};
  return {Encoding::Utf8, b};
}

// Unpaired surrogates and an odd last byte become U+FFFD and set `malformed`.
std::string decode_utf16(std::string_view b, bool big_endian, bool& malformed) {
  std::string out;
  out.reserve(b.size());
  // Needs two bytes from `i` on, which both callers check first.
  auto unit = [&](size_t i) -> char16_t {
    const auto hi = static_cast<unsigned char>(b[big_endian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(b[big_endian ? i + 1 : i]);
    return static_cast<char16_t>(hi << 8 | lo);
  };
  size_t i = 0;
  while (i + 1 < b.size()) {
    const char16_t u = unit(i);
    i += 2;
    // The second unit is consumed only when it completes the pair. Otherwise the first becomes
    // U+FFFD and the second is read again as a unit of its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < b.size()) {
      const char16_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        base::utf::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      malformed = true;
      base::utf::append(out, 0xFFFD);
      continue;
    }
    base::utf::append(out, u);
  }
  if (i < b.size()) {
    malformed = true;
    base::utf::append(out, 0xFFFD);
  }
  return out;
}

std::string decode_as(Encoding encoding, std::string_view b, bool& malformed) {
  if (encoding == Encoding::Utf8) {
    if (base::utf::valid(b)) return std::string(b);
    malformed = true;
    return base::utf::sanitize(b);
  }
  return decode_utf16(b, encoding == Encoding::Utf16Be, malformed);
}

// Two-byte sequences: lead 0x81..0x9F or 0xE0..0xFC, trail 0x40..0x7E or 0x80..0xFC.
constexpr size_t kLeads = 0x1F + 0x1D;
// 189 columns, counting the one for 0x7F, which is no trail byte and stays 0.
constexpr size_t kTrails = 0xFC - 0x40 + 1;

// Closes the gap between the two lead ranges: 0x9F gives 30, 0xE0 gives 31 and 0xFC gives 59, the
// last row.
size_t lead_index(unsigned lead) { return lead < 0xA0 ? lead - 0x81 : lead - 0xE0 + 0x1F; }

// The code points of every two-byte sequence as ICU's windows-31j converter maps them, 0 where it
// has none; built once.
using DoubleByteTable = std::array<char32_t, kLeads * kTrails>;

DoubleByteTable build_double_byte_table() {
  DoubleByteTable t{};
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-31j", &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no windows-31j converter");
  // With the stop callback an unmapped sequence fails instead of yielding a substitute character,
  // so its cell stays 0.
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      // ICU calls do nothing when handed a failed status, so one unmapped pair would otherwise
      // blank the rest of the table.
      status = U_ZERO_ERROR;
      ucnv_reset(cnv);
      const int32_t n = ucnv_toUChars(cnv, out, 4, in, 2, &status);
      if (U_SUCCESS(status) && n == 1) {
        t[lead_index(lead) * kTrails + (trail - 0x40)] = out[0];
      }
    }
  }
  ucnv_close(cnv);
  return t;
}

const DoubleByteTable& double_byte_table() {
  // C++ runs this initialiser once even when threads arrive together; if it throws, the next call
  // tries again.
  static const DoubleByteTable table = build_double_byte_table();
  return table;
}

}  // namespace

std::string decode_shift_jis(std::string_view b) {
  const auto& table = double_byte_table();
  std::string out;
  out.reserve(b.size() * 3 / 2);
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i++]);
    if (c <= 0x80) {
      out.push_back(static_cast<char>(c));
      if (c == 0x80) {
        out.back() = '\xC2';
        out.push_back('\x80');
      }
      continue;
    }
    if (c >= 0xA1 && c <= 0xDF) {
      base::utf::append(out, 0xFF61 + (c - 0xA1));
      continue;
    }
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    // A lead byte at the very end has no trail to read, so it becomes U+FFFD like a byte that
    // cannot start a character.
    if (!lead || i == b.size()) {
      base::utf::append(out, 0xFFFD);
      continue;
    }
    const auto t = static_cast<unsigned char>(b[i]);
    char32_t cp = 0;
    if (t >= 0x40 && t <= 0xFC && t != 0x7F) {
      cp = table[lead_index(c) * kTrails + (t - 0x40)];
      // The user-defined area F040..F9FC: the WHATWG standard maps it onto the Private Use Area.
      if (cp == 0 && c >= 0xF0 && c <= 0xF9) {
        // Rows have 188 usable trails, and those above 0x7F move down by one to skip it. F0 40
        // gives 47 * 188 + 0 = 8836 and so U+E000; F0 80 gives 8836 + 63 and so U+E03F.
        const unsigned pointer = (c - 0xC1) * 188 + t - (t < 0x7F ? 0x40 : 0x41);
        cp = 0xE000 - 8836 + pointer;
      }
    }
    if (cp != 0) {
      ++i;
      base::utf::append(out, cp);
      continue;
    }
    base::utf::append(out, 0xFFFD);
    if (t >= 0x80) ++i;  // an ASCII trail byte is read again on its own
  }
  return out;
}

std::string decode_text(std::string_view bytes) {
  const Sniffed first = sniff(bytes);
  bool malformed = false;
  std::string text = decode_as(first.encoding, first.rest, malformed);
  if (!malformed) return text;
  const bool has_bom = first.rest.size() != bytes.size();
  if (has_bom) return text;  // the second reading would choose the same encoding
  // Comes last because this decoder accepts any bytes and has no way to report a wrong guess.
  return decode_shift_jis(bytes);
}

std::optional<std::string_view> not_text_reason(std::string_view text) {
  size_t total = 0;
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = base::utf::next(text, i);
    ++total;
    if (c == 0) return "it holds NUL bytes";
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool allowed =
        c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\b' || c == 0x1B;
    if (c == 0xFFFD || (control && !allowed)) ++bad;
  }
  // One bad character in ten is enough to refuse: 1 of 10 fails, 1 of 11 passes. The test for `bad
  // > 0` lets empty text through, where both sides are 0.
  if (bad * 10 >= total && bad > 0) return "it is not text in UTF-8, UTF-16 or Shift_JIS";
  return std::nullopt;
}

}  // namespace toolkit::parsers
