/*
 * Reads JSON by pulling one value at a time from a text view, moving a single cursor, `pos_`,
 * forward as bytes are accepted. For a container, the caller consumes the opening bracket, calls
 * `next_element` or `next_key` before each item (with `colon` after a key), and closes with
 * `end_seq` or `end_map`. Failures come back as `Error` values whose line and column are worked
 * out from the cursor only when an error is built. Type mismatches are described by reading the
 * value actually found, and unwanted values are passed over without being stored. The same scan
 * for bytes that need no escaping serves reading, skipping and writing strings.
 */
#include "base/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/debug_text.hpp"
#include "base/hex.hpp"
#include "base/utf.hpp"
#include "base/utf8_avx2.hpp"

namespace base::json {
namespace {

std::string_view message_of(Code code) {
  switch (code) {
    case Code::kEofWhileParsingList:
      return "EOF while parsing a list";
    case Code::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case Code::kEofWhileParsingString:
      return "EOF while parsing a string";
    case Code::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case Code::kExpectedColon:
      return "expected `:`";
    case Code::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Code::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Code::kExpectedSomeIdent:
      return "expected ident";
    case Code::kExpectedSomeValue:
      return "expected value";
    case Code::kInvalidEscape:
      return "invalid escape";
    case Code::kInvalidNumber:
      return "invalid number";
    case Code::kNumberOutOfRange:
      return "number out of range";
    case Code::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Code::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::kKeyMustBeAString:
      return "key must be a string";
    case Code::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Code::kTrailingComma:
      return "trailing comma";
    case Code::kTrailingCharacters:
      return "trailing characters";
    case Code::kUnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Code::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // Reached only by a value outside the listed codes; with no `default` above, a compiler can warn
  // when a new code has no text.
  return "";
}

// A code that reports early end of input must be listed here, or it falls into the syntax
// category. Data errors do not pass through this function; `data_error` sets their category
// itself.
Category category_of(Code code) {
  switch (code) {
    case Code::kEofWhileParsingList:
    case Code::kEofWhileParsingObject:
    case Code::kEofWhileParsingString:
    case Code::kEofWhileParsingValue:
      return Category::kEof;
    default:
      return Category::kSyntax;
  }
}

// Takes an int so that the -1 from `peek_ws` at the end of input simply counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The unsigned parameter matters: bytes of 0x80 and above, which make up multi-byte UTF-8, must
// count as plain and not as negative values below 0x20.
bool is_plain(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20; }

std::string invalid_type_message(std::string_view found, std::string_view what) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(what);
  return m;
}

// Converts the text of a JSON number that has a fraction, an exponent or too many digits.
// Values too small for a double become zero (or a subnormal); too large ones are refused.
bool to_double(std::string_view text, double& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc()) return std::isfinite(out);
  // Out of range covers both directions, and `from_chars` does not say which. `strtod` tells them
  // apart: 1e-400 becomes 0 and is accepted, 1e400 becomes infinity and is refused.
  if (ec != std::errc::result_out_of_range) return false;
  // `strtod` needs a terminating null, which a view into the middle of the input lacks.
  std::string copy(text);
  out = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(out);
}

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The zero line marks the error as unplaced; `Reader::fix` recognises it and fills in the
// position.
Error data_error(std::string message) { return Error{Category::kData, std::move(message), 0, 0}; }

// Writes the shortest digits that read back as the same double, without an exponent and with at
// least one digit after the point. It takes the digits and exponent from the scientific form and
// places the point itself.
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::array<char, 64> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
  std::string out;
  // The sign is moved out first so that the loop below collects digits only. Negative zero keeps
  // its sign and comes out as -0.0.
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // digits d0 d1 ... with the decimal point after d0, shifted by exp.
  int point = 1 + exp;
  // For 1.5e-07 the digits are 15 and `point` is -6, giving 0. followed by six zeros and 15. For
  // 1e+21 `point` is 22, so 21 zeros and .0 follow the 1. For 1.25e+01 `point` is 2, which splits
  // 125 into 12.5.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Uses plain notation from 1e-5 up to but not including 1e16, and an exponent outside that range.
// The exponent loses its plus sign and leading zeros: 1e+16 becomes 1e16 and 1.5e-07 becomes
// 1.5e-7.
std::string format_float_short(double v) {
  double magnitude = std::fabs(v);
  // Zero and non-finite values need their own tests: zero would fail the range check, and the text
  // for infinity or NaN has no exponent to split off.
  if (v == 0 || !std::isfinite(v) || (magnitude >= 1e-5 && magnitude < 1e16)) {
    return format_float(v);
  }
  std::array<char, 64> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
  size_t e = sci.find('e');
  std::string out(sci.substr(0, e));
  std::string_view exp = sci.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  bool negative = exp.front() == '-';
  if (negative) exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += negative ? "e-" : "e";
  out += exp;
  return out;
}

// `forms` affects floating-point numbers only; integers read the same in both forms.
std::string describe(const Number& n, Forms forms) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::kFloat:
      return "floating point `" +
             (forms == Forms::kDebug ? format_float_short(n.f) : format_float(n.f)) + "`";
  }
  return "";
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
// Thirty-two bytes at a time while none of them ends the run.
__attribute__((target("avx2"))) size_t plain_end_wide(std::string_view s, size_t i) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i solidus = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  for (; i + 32 <= s.size(); i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i));
    // Below 0x20 exactly where the unsigned maximum with 0x20 differs from the byte.
    const __m256i special =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, solidus)),
                        _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, space), v),
                                         _mm256_set1_epi8(static_cast<char>(0xFF))));
    // Bit k of the mask stands for byte k, so the count of trailing zeros is the offset of the
    // first special byte. The zero test must come first because `__builtin_ctz` is undefined for
    // 0.
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(special));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i;
}
}  // namespace
#endif

// Eight bytes at a time while none of them ends the run, thirty-two where the processor has
// AVX2.
size_t plain_end(std::string_view s, size_t i) {
#if defined(__x86_64__) && defined(__GNUC__)
  // The subtraction is unsigned, so `i` must not exceed `s.size()`.
  if (s.size() - i >= 32 && utf::avx2::supported()) {
    i = plain_end_wide(s, i);
    // With 32 bytes still left, the wide loop can only have stopped on a special byte, so `i` is
    // the answer. Otherwise it either ran out of full blocks or hit something near the end; the
    // narrower loops settle both, stopping at once if `i` is already on a special byte.
    if (i + 32 <= s.size()) return i;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Nonzero exactly when some byte of `v` is zero. A borrow may also flag a higher byte, so the
  // result tells whether a zero byte exists but not reliably where.
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i + 8 <= s.size()) {
    uint64_t v;
    std::memcpy(&v, s.data() + i, 8);
    // XOR with a repeated character turns matching bytes into zero. The last term flags bytes
    // below 0x20, while `~v` drops those of 0x80 and above. Only the fact of a hit is used; the
    // byte loop below finds its exact place.
    uint64_t special = has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) |
                       ((v - kOnes * 0x20) & ~v & kHigh);
    if (special != 0) break;
    i += 8;
  }
  while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Appends `s` as a quoted JSON string. Bytes that need no escape are copied in whole runs, so
// non-ASCII text goes through unchanged and is not checked for valid UTF-8.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes written as they are
  for (size_t i = plain_end(s, 0); i < s.size(); i = plain_end(s, plain)) {
    const char c = s[i];
    out.append(s.data() + plain, i - plain);
    // The special byte is left out of the next run because its escape is written below.
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[(c >> 4) & 0xF]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

std::string describe_string(std::string_view s, Forms forms) {
  std::string out = "string ";
  if (forms == Forms::kDebug) return out + debug_quoted(s, DebugEscapes::kUnprintableAndMarks);
  append_string(out, s);
  return out;
}

void Reader::place(Error& e, size_t index) const {
  size_t start_of_line = 0;
  e.line = 1;
  for (size_t i = 0; i < index; ++i) {
    if (s_[i] == '\n') {
      ++e.line;
      start_of_line = i + 1;
    }
  }
  e.column = index - start_of_line;
}

Error Reader::at(Code code, size_t index) const {
  Error e{category_of(code), std::string(message_of(code))};
  place(e, index);
  return e;
}

// For errors found after the offending byte was consumed: `pos_` is already one past it.
Error Reader::error(Code code) const { return at(code, pos_); }

// For errors about the byte at `pos_` that has not been consumed. Adding one makes the column
// point at it, and the cap keeps the position within the text at the end of input.
Error Reader::peek_error(Code code) const { return at(code, std::min(s_.size(), pos_ + 1)); }

// Gives the current position to an error that has none; one that is already placed keeps its own.
Error Reader::fix(Error e) const {
  if (e.line == 0) place(e, pos_);
  return e;
}

// Skips JSON whitespace and returns the next byte without consuming it, or -1 at the end. The
// unsigned cast keeps byte 0xFF from looking like that -1.
int Reader::peek_ws() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

// The counter drops before the test, so a budget of n allows n - 1 open levels and the nth fails.
// A successful call must be matched by `leave`.
expected<void, Error> Reader::enter() {
  if (--remaining_depth_ == 0) return unexpected(peek_error(Code::kRecursionLimitExceeded));
  return {};
}

// Expects the first letter to be consumed already and matches the rest. A wrong byte is consumed
// before the error so that the column points at it. What follows the word is not examined: in
// "nullx" the x is left for the next call.
expected<void, Error> Reader::read_ident(std::string_view rest) {
  for (char expected_byte : rest) {
    if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingValue));
    char c = s_[pos_++];
    if (c != expected_byte) return unexpected(error(Code::kExpectedSomeIdent));
  }
  return {};
}

expected<uint16_t, Error> Reader::hex_escape() {
  // With fewer than four bytes left the cursor jumps to the end, so the error is placed at the end
  // of the text.
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    return unexpected(error(Code::kEofWhileParsingString));
  }
  uint16_t v = 0;
  // A bad digit does not stop the loop; all four bytes are consumed first, so the error position
  // is the same whichever digit was wrong.
  bool ok = true;
  for (size_t k = 0; k < 4; ++k) {
    int h = hex_value(s_[pos_ + k]);
    ok = ok && h >= 0;
    v = static_cast<uint16_t>((v << 4) | (h & 0xF));
  }
  pos_ += 4;
  if (!ok) return unexpected(error(Code::kInvalidEscape));
  return v;
}

// Decodes one escape into `out`, with the cursor just past the backslash. On success the cursor is
// just past the whole escape, including the second half of a surrogate pair.
expected<void, Error> Reader::parse_escape(std::string& out) {
  if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingString));
  char c = s_[pos_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return unexpected(error(Code::kInvalidEscape));
  }
  auto n = hex_escape();
  if (!n) return unexpected(n.error());
  // A trailing surrogate cannot come first, so it is refused before the check for a leading one.
  if (*n >= 0xDC00 && *n <= 0xDFFF)
    return unexpected(error(Code::kLoneLeadingSurrogateInHexEscape));
  if (*n < 0xD800 || *n > 0xDBFF) {
    utf::append(out, *n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingString));
    bool match = s_[pos_] == want;
    ++pos_;
    if (!match) return unexpected(error(Code::kUnexpectedEndOfHexEscape));
  }
  auto n2 = hex_escape();
  if (!n2) return unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF)
    return unexpected(error(Code::kLoneLeadingSurrogateInHexEscape));
  utf::append(out, 0x10000 + ((static_cast<char32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00)));
  return {};
}

// Finds the closing quote without decoding, given the first byte after the opening one. A quote
// closes the string only after an even number of backslashes: after two it does, after one it is
// escaped and the search goes on. With no closing quote the end of the text is returned, which
// still serves as an upper bound.
size_t Reader::raw_string_end(size_t start) const {
  for (size_t end = start;; ++end) {
    end = s_.find('"', end);
    if (end == std::string_view::npos) return s_.size();
    size_t b = end;
    while (b > start && s_[b - 1] == '\\') --b;
    if ((end - b) % 2 == 0) return end;
  }
}

// Decodes a string whose opening quote is consumed and leaves the cursor past the closing one.
// `out` is replaced, though its buffer is reused when large enough. `start` marks the raw bytes
// not yet copied. After a failure `out` may hold part of the text.
expected<void, Error> Reader::read_string_body(std::string& out) {
  out.clear();
  size_t start = pos_;
  while (true) {
    pos_ = plain_end(s_, pos_);
    if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingString));
    char c = s_[pos_];
    if (c == '"') {
      std::string_view plain = s_.substr(start, pos_ - start);
      ++pos_;
      if (out.empty()) {
        // Without escapes the raw bytes are the text: checked where the scan has just read them.
        if (!utf::valid(plain)) return unexpected(error(Code::kInvalidUnicodeCodePoint));
        if (plain.size() > out.capacity()) {
          // A fresh buffer of the exact length: growing the cleared one would round its capacity
          // up to twice the old one, and a read record keeps that slack in every text.
          out = std::string(plain);
        } else {
          out.append(plain);
        }
        return {};
      }
      out.append(plain);
      // Escapes decode to well-formed UTF-8, so checking the whole text checks the raw bytes.
      if (!utf::valid(out)) return unexpected(error(Code::kInvalidUnicodeCodePoint));
      return {};
    }
    if (c == '\\') {
      if (out.empty()) {
        // The decoded text is never longer than the rest of the raw string; sized exactly, as
        // above.
        size_t raw = raw_string_end(start) - start;
        if (raw > out.capacity()) {
          std::string exact(raw, '\0');
          exact.clear();
          out = std::move(exact);
        }
      }
      // The raw bytes before the backslash must be copied before the escape is decoded, to keep
      // the text in order; `start` then moves past the escape so that it is not copied raw.
      out.append(s_.substr(start, pos_ - start));
      ++pos_;
      if (auto r = parse_escape(out); !r) return r;
      start = pos_;
      continue;
    }
    // Consuming the control byte makes the error column point at it.
    ++pos_;
    return unexpected(error(Code::kControlCharacterWhileParsingString));
  }
}

expected<void, Error> Reader::skip_string() {
  while (true) {
    pos_ = plain_end(s_, pos_);
    if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingString));
    char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return unexpected(error(Code::kControlCharacterWhileParsingString));
    ++pos_;
    if (pos_ == s_.size()) return unexpected(error(Code::kEofWhileParsingString));
    char e = s_[pos_++];
    if (e == 'u') {
      if (auto h = hex_escape(); !h) return unexpected(h.error());
    } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
               e != 't') {
      return unexpected(error(Code::kInvalidEscape));
    }
  }
}

// Checks the number grammar and moves past it without computing a value. A minus sign must already
// be consumed. `skipping` only changes which code is reported when the text ends in the middle of
// a number.
expected<void, Error> Reader::scan_number(bool skipping) {
  if (pos_ == s_.size()) {
    return unexpected(error(skipping ? Code::kInvalidNumber : Code::kEofWhileParsingValue));
  }
  char first = s_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone: 01 is refused with the column at the 1, while 0, 0.5 and
    // 0e1 go on.
    if (is_digit(peek())) return unexpected(peek_error(Code::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return unexpected(error(Code::kInvalidNumber));
  }
  if (peek() == '.') {
    ++pos_;
    bool any = false;
    while (is_digit(peek())) {
      ++pos_;
      any = true;
    }
    // At least one digit must follow the point, so 1. and 1.e5 are both refused.
    if (!any) {
      bool eof = pos_ == s_.size();
      return unexpected(
          peek_error(eof && !skipping ? Code::kEofWhileParsingValue : Code::kInvalidNumber));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ == s_.size()) {
      return unexpected(error(skipping ? Code::kInvalidNumber : Code::kEofWhileParsingValue));
    }
    if (!is_digit(peek())) {
      ++pos_;
      return unexpected(error(Code::kInvalidNumber));
    }
    while (is_digit(peek())) ++pos_;
  }
  return {};
}

// `positive` is false when the caller has consumed a minus sign. Integers stay exact where they
// fit in 64 bits: unsigned when positive, signed when negative. The rest becomes a double.
expected<Number, Error> Reader::parse_number(bool positive) {
  size_t start = pos_;
  if (auto r = scan_number(false); !r) return unexpected(r.error());
  std::string_view text = s_.substr(start, pos_ - start);
  Number n;
  bool integral = text.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // An integer above the 64-bit range fails here and falls through to the conversion to double,
    // so 18446744073709551616 is read as a float and not refused.
    if (ec == std::errc() && ptr == text.data() + text.size()) {
      if (positive) {
        n.kind = Number::Kind::kUnsigned;
        n.u = v;
        return n;
      }
      // -0 and magnitudes beyond the signed range are floating-point numbers.
      if (v != 0 && v <= static_cast<uint64_t>(INT64_MAX) + 1) {
        n.kind = Number::Kind::kSigned;
        // Negating in unsigned arithmetic avoids signed overflow at the limit: a magnitude of 2^63
        // becomes INT64_MIN.
        n.i = static_cast<int64_t>(0 - v);
        return n;
      }
    }
  }
  n.kind = Number::Kind::kFloat;
  if (!to_double(text, n.f)) return unexpected(error(Code::kNumberOutOfRange));
  // The text excludes the minus sign, so the sign is applied here; -0 becomes negative zero.
  if (!positive) n.f = -n.f;
  return n;
}

// Builds the error for a value of the wrong kind; whitespace must already be skipped. Scalars are
// read in full, so a malformed one yields its own syntax error instead, and a well-formed one is
// placed at its end: 12 where a boolean is wanted gives "integer `12`" at column 2. Arrays and
// objects are named by their bracket, which stays unread.
Error Reader::invalid_type(std::string_view what) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = read_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = read_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto r = read_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool positive = c != '-';
      if (!positive) ++pos_;
      auto n = parse_number(positive);
      if (!n) return n.error();
      found = describe(*n, forms_);
      break;
    }
    case '"': {
      ++pos_;
      std::string s;
      if (auto r = read_string_body(s); !r) return r.error();
      found = describe_string(s, forms_);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(Code::kExpectedSomeValue);
  }
  return fix(data_error(invalid_type_message(found, what)));
}

// Like the other typed readers, reports end of input first and hands a value of another kind to
// `invalid_type`, with `what` naming the expectation.
expected<void, Error> Reader::read_string(std::string& out, std::string_view what) {
  int c = peek_ws();
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  if (c != '"') return unexpected(invalid_type(what));
  ++pos_;
  return read_string_body(out);
}

expected<bool, Error> Reader::read_bool(std::string_view what) {
  int c = peek_ws();
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  if (c == 't' || c == 'f') {
    ++pos_;
    if (auto r = read_ident(c == 't' ? "rue" : "alse"); !r) return unexpected(r.error());
    return c == 't';
  }
  return unexpected(invalid_type(what));
}

expected<Number, Error> Reader::read_number(std::string_view what) {
  int c = peek_ws();
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  if (c == '-') {
    // `parse_number` expects to start on a digit, so the sign is consumed here and passed on as
    // the flag.
    ++pos_;
    return parse_number(false);
  }
  if (is_digit(c)) return parse_number(true);
  return unexpected(invalid_type(what));
}

expected<void, Error> Reader::read_null(std::string_view what) {
  int c = peek_ws();
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  if (c != 'n') return unexpected(invalid_type(what));
  ++pos_;
  return read_ident("ull");
}

// Moves to the next array element; `first` must be true before the first call. True means a value
// must now be read, false that a closing bracket is next, left unread for `end_seq`. For "1,2]"
// the calls stop at 1, consume the comma and stop at 2, then return false.
expected<bool, Error> Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    // After the first element only a comma or the closing bracket may follow. A comma before the
    // first element also takes this branch, is left in place and returns true, so the value reader
    // refuses it.
    if (!first) return unexpected(peek_error(Code::kExpectedListCommaOrEnd));
    first = false;
  } else {
    return unexpected(peek_error(Code::kEofWhileParsingList));
  }
  // A bracket met here can only follow a comma, since one without a comma returned false above.
  if (c == ']') return unexpected(peek_error(Code::kTrailingComma));
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  return true;
}

// Works as `next_element` does, but also reads the key into `key`. After true the caller must call
// `colon` before reading the value; after false the brace is left for `end_map`.
expected<bool, Error> Reader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return unexpected(peek_error(Code::kExpectedObjectCommaOrEnd));
    first = false;
  } else {
    return unexpected(peek_error(Code::kEofWhileParsingObject));
  }
  if (c == '"') {
    ++pos_;
    if (auto r = read_string_body(key); !r) return unexpected(r.error());
    return true;
  }
  if (c == '}') return unexpected(peek_error(Code::kTrailingComma));
  if (c < 0) return unexpected(peek_error(Code::kEofWhileParsingValue));
  return unexpected(peek_error(Code::kKeyMustBeAString));
}

expected<void, Error> Reader::colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return unexpected(peek_error(c < 0 ? Code::kEofWhileParsingObject : Code::kExpectedColon));
}

// Consumes the closing bracket. A comma means the caller stopped early or the list ends badly, so
// the byte after it decides between trailing characters and a trailing comma.
expected<void, Error> Reader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    return unexpected(
        peek_error(peek_ws() == ']' ? Code::kTrailingComma : Code::kTrailingCharacters));
  }
  return unexpected(peek_error(c < 0 ? Code::kEofWhileParsingList : Code::kExpectedListCommaOrEnd));
}

expected<void, Error> Reader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return {};
  }
  // Unlike `end_seq`, this does not look past the comma: the code is the same whether a brace or
  // another key follows.
  if (c == ',') return unexpected(peek_error(Code::kTrailingComma));
  return unexpected(peek_error(c < 0 ? Code::kEofWhileParsingObject : Code::kTrailingCharacters));
}

// Only whitespace may remain after the top-level value.
expected<void, Error> Reader::end() {
  if (peek_ws() >= 0) return unexpected(peek_error(Code::kTrailingCharacters));
  return {};
}

// Passes over one whole value of any kind. Nesting is held in a heap-allocated stack instead of
// recursion, so deep input does not use up the call stack. With `counted` each container also
// draws on the shared depth budget; without it no depth limit applies here.
expected<void, Error> Reader::skip(bool counted) {
  // The open containers, innermost last.
  std::vector<char> open;
  // Kept apart from `open.size()` because closing a container only lowers `depth`; the vector
  // keeps its slots for later siblings.
  size_t depth = 0;
  const int depth_on_entry = remaining_depth_;
  // A failure can leave several containers entered without a matching `leave`, so the budget is
  // put back to its value on entry.
  auto fail = [&](Error e) -> expected<void, Error> {
    remaining_depth_ = depth_on_entry;
    return unexpected(std::move(e));
  };
  while (true) {
    // A value starts here.
    int c = peek_ws();
    bool opened = false;
    if (c < 0) return fail(peek_error(Code::kEofWhileParsingValue));
    switch (c) {
      case 'n':
        ++pos_;
        if (auto r = read_ident("ull"); !r) return fail(r.error());
        break;
      case 't':
        ++pos_;
        if (auto r = read_ident("rue"); !r) return fail(r.error());
        break;
      case 'f':
        ++pos_;
        if (auto r = read_ident("alse"); !r) return fail(r.error());
        break;
      case '"':
        ++pos_;
        if (auto r = skip_string(); !r) return fail(r.error());
        break;
      case '[':
      case '{':
        if (counted) {
          // Runs before the bracket is consumed, so that `peek_error` inside `enter` points at the
          // bracket.
          if (auto r = enter(); !r) return fail(r.error());
        }
        ++pos_;
        if (depth == open.size()) open.push_back(0);
        open[depth++] = static_cast<char>(c);
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (c == '-') ++pos_;
          if (auto r = scan_number(true); !r) return fail(r.error());
          break;
        }
        return fail(peek_error(Code::kExpectedSomeValue));
    }
    // Close what ends here, then move to the next value.
    bool accept_comma = !opened;
    while (true) {
      // With no container open, the value that began the call is complete.
      if (depth == 0) return {};
      char frame = open[depth - 1];
      int d = peek_ws();
      if (d < 0) {
        return fail(
            peek_error(frame == '[' ? Code::kEofWhileParsingList : Code::kEofWhileParsingObject));
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        --depth;
        if (counted) leave();
        accept_comma = true;
        continue;
      }
      // A comma is required after a finished value but not right after an opening bracket. In
      // "[[],1]" the inner bracket closes at once, which sets the flag, and the comma before 1 is
      // then consumed. In "[1,]" the comma is consumed too, and the bracket fails where a value
      // must start.
      if (accept_comma) {
        if (d != ',') {
          return fail(peek_error(frame == '[' ? Code::kExpectedListCommaOrEnd
                                              : Code::kExpectedObjectCommaOrEnd));
        }
        ++pos_;
      }
      break;
    }
    // Inside an object the key and colon are consumed here, so the next pass of the outer loop
    // starts at a value, as it does in an array.
    if (open[depth - 1] == '{') {
      int k = peek_ws();
      if (k < 0) return fail(peek_error(Code::kEofWhileParsingObject));
      if (k != '"') return fail(peek_error(Code::kKeyMustBeAString));
      ++pos_;
      if (auto r = skip_string(); !r) return fail(r.error());
      if (auto r = colon(); !r) return fail(r.error());
    }
  }
}

// Looks ahead over an array whose opening bracket is consumed, using a copy so that this reader
// does not move. Malformed text just ends the count, leaving the error for the real read to
// report.
Reader::Extent Reader::count_elements() const {
  Reader probe = *this;
  bool first = true;
  Extent e;
  while (true) {
    auto more = probe.next_element(first);
    if (!more || !*more || !probe.skip()) return e;
    ++e.count;
    // Updated only after a complete element, so it spans from the cursor to the end of the last
    // good one: "1, 2]" gives a count of 2 and 4 bytes.
    e.bytes = probe.pos_ - pos_;
  }
}

}  // namespace base::json
