// Strict pull reader over the bytes of one JSON text: the primitives that typed readers are built
// from (whitespace and peeking, strings with escapes and surrogates, numbers in their integer
// classes, the nesting budget, iterative skipping), each fault with its exact message and the
// line and column where it was noticed. A reader belongs to one read; it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace base::json {

enum class Category {
  kSyntax,  // malformed JSON
  kEof,     // the input ended inside a value
  kData,    // well-formed JSON that does not fit what the reader wanted
};

// The reader's own faults; the message of each is fixed.
enum class Code {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};

struct Error {
  Category category = Category::kData;
  std::string message;
  size_t line = 0;  // from 1; 0 when the error has no position
  size_t column = 0;

  // The message, then " at line L column C" when the error has a position.
  std::string text() const;
};

// An unpositioned data error; Reader::fix gives it the reader's position.
Error data_error(std::string message);

// A JSON number in the class its text falls in: a non-negative integer that fits 64 bits, a
// negative one that fits 64 bits signed, or a floating-point number (a fraction, an exponent, -0
// or an integer beyond those ranges).
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// How found values are named in "invalid type" and "invalid value" messages: kPlain writes
// floats in format_float and strings JSON-escaped; kDebug writes floats in format_float_short and
// strings in debug_quoted with unprintable characters and combining marks escaped.
enum class Forms { kPlain, kDebug };
std::string describe(const Number& n,
                     Forms forms = Forms::kPlain);  // integer `5`, floating point `1.5`
std::string describe_string(std::string_view s, Forms forms = Forms::kPlain);  // string "a\"b"
// The first byte of `s` from `i` on that a JSON string cannot hold as it is: a quotation mark, a
// reverse solidus or a control character; s.size() when there is none.
size_t plain_end(std::string_view s, size_t i);
// Appends `s` as a JSON string: quotation mark, reverse solidus and control characters escaped.
void append_string(std::string& out, std::string_view s);
// Shortest round-trip digits written out without an exponent, with ".0" when integral.
std::string format_float(double v);
// Shortest round-trip digits, written plainly with at least one digit after the point for
// magnitudes from 0.00001 below 1e16, otherwise as digits, "e" and the exponent (1e16, 1e-7).
std::string format_float_short(double v);

class Reader {
 public:
  // Arrays and objects open at once, plus one; opening the 128th nested level fails.
  static constexpr int kDepthBudget = 128;

  explicit Reader(std::string_view bytes, Forms forms = Forms::kPlain) : s_(bytes), forms_(forms) {}
  Forms forms() const { return forms_; }

  // Skips whitespace and returns the next byte without consuming it; -1 at the end.
  int peek_ws();
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  void eat() { ++pos_; }
  // Bytes consumed so far.
  size_t offset() const { return pos_; }
  // The whole text being read.
  std::string_view bytes() const { return s_; }

  // An error positioned after the bytes consumed, or also covering the next byte.
  Error error(Code code) const;
  Error peek_error(Code code) const;
  // Gives an unpositioned error the position after the bytes consumed.
  Error fix(Error e) const;

  // Opens one nesting level before its bracket is eaten; leave() closes it.
  expected<void, Error> enter();
  void leave() { ++remaining_depth_; }

  // Typed reads of one value (whitespace first). A value of another JSON type is consumed when
  // it is a scalar and answered with the data error "invalid type: <found>, expected <what>".
  expected<void, Error> read_string(std::string& out, std::string_view what);
  expected<bool, Error> read_bool(std::string_view what);
  expected<Number, Error> read_number(std::string_view what);
  // null (whitespace first).
  expected<void, Error> read_null(std::string_view what);

  // After an opening quote that was eaten: the rest of the string, escapes decoded; the text
  // must be UTF-8.
  expected<void, Error> read_string_body(std::string& out);
  // After a byte that was eaten, the rest of an identifier ("ull" of null).
  expected<void, Error> read_ident(std::string_view rest);

  // The data error for the value ahead, consuming it when it is a scalar.
  Error invalid_type(std::string_view what);

  // Array and object walking; `first` starts true and is kept by the caller. next_element is
  // true when an element follows; next_key reads the key of the member that follows.
  expected<bool, Error> next_element(bool& first);
  expected<bool, Error> next_key(bool& first, std::string& key);
  expected<void, Error> colon();
  expected<void, Error> end_seq();
  expected<void, Error> end_map();
  // Only whitespace may follow the top-level value.
  expected<void, Error> end();

  // Reads one value of any shape to its end and drops it, without recursion; its arrays and
  // objects count against the nesting budget like any others unless `counted` is false.
  expected<void, Error> skip(bool counted = true);

  // After an opening bracket that was eaten: how many elements the array holds, counted up to the
  // first fault, and how many bytes they span; this reader does not move.
  struct Extent {
    size_t count = 0;
    size_t bytes = 0;
  };
  Extent count_elements() const;

 private:
  void place(Error& e, size_t index) const;
  Error at(Code code, size_t index) const;
  expected<Number, Error> parse_number(bool positive);
  // The faults of a skipped number differ in two places from those of one that is read.
  expected<void, Error> scan_number(bool skipping);
  // Where the string that starts at `start` ends (its closing quote), or the end of the input.
  size_t raw_string_end(size_t start) const;
  expected<void, Error> parse_escape(std::string& out);
  expected<uint16_t, Error> hex_escape();
  expected<void, Error> skip_string();

  std::string_view s_;
  size_t pos_ = 0;
  int remaining_depth_ = kDepthBudget;
  Forms forms_;
};

// Walks an object whose "{" is the next byte: `member(key)` reads or skips the value after each
// key's colon; the first error ends the walk.
template <class F>
expected<void, Error> read_members(Reader& r, F&& member) {
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  for (bool first = true;;) {
    std::string key;
    auto more = r.next_key(first, key);
    if (!more) return unexpected(more.error());
    if (!*more) break;
    if (auto ok = r.colon(); !ok) return ok;
    if (auto ok = member(key); !ok) return ok;
  }
  if (auto ok = r.end_map(); !ok) return ok;
  r.leave();
  return {};
}

}  // namespace base::json
