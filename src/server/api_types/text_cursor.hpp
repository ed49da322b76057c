// A writer of JSON text straight into a string, for the answers of the document routes.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"

namespace api_types {

// Writes into the answer text through a pointer, without a bounds check per piece: room() makes
// sure that kSlack more bytes fit, and so do text() and again() after what they write. Every
// record begins with room(), and no record writes more than kSlack bytes of its own (keys,
// punctuation, numbers) between two of these. The text is grown a step at a time, so that each
// step's bytes are still in the cache when they are written over; no step goes past the string's
// capacity while what is asked for fits in it.
class Cursor {
 public:
  explicit Cursor(std::string& out) : out_(out) { at(out_.size()); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  // Cuts the text to what was written.
  ~Cursor() { out_.resize(offset()); }

  void room(size_t n = 0) {
    if (static_cast<size_t>(end_ - p_) < n + kSlack) grow(n + kSlack);
  }
  size_t offset() const { return static_cast<size_t>(p_ - out_.data()); }

  template <size_t N>
  void lit(const char (&s)[N]) {
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void put(char c) { *p_++ = c; }
  void put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // Bytes written earlier, from `from` to `to`.
  void again(size_t from, size_t to) {
    room(to - from);
    std::memcpy(p_, out_.data() + from, to - from);
    p_ += to - from;
  }
  template <class T>
  void number(T n) {
    p_ = std::to_chars(p_, p_ + 20, n).ptr;
  }
  // `s` as a JSON string, escaped as append_json_string escapes it. A long text asks for the
  // room it takes, not for six bytes a byte, so that it stays inside a reserve sized with
  // escaped_size().
  void text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    room(s.size() < kShortText ? 6 * s.size() + 2 : escaped_size(s));
    *p_++ = '"';
    size_t run = 0;  // start of the bytes written as they are
    for (size_t i = base::json::plain_end(s, 0); i < s.size(); i = base::json::plain_end(s, run)) {
      const auto b = static_cast<unsigned char>(s[i]);
      put(s.substr(run, i - run));
      run = i + 1;
      *p_++ = '\\';
      switch (b) {
        case '"':
        case '\\':
          *p_++ = static_cast<char>(b);
          break;
        case '\n':
          *p_++ = 'n';
          break;
        case '\r':
          *p_++ = 'r';
          break;
        case '\t':
          *p_++ = 't';
          break;
        case '\b':
          *p_++ = 'b';
          break;
        case '\f':
          *p_++ = 'f';
          break;
        default:
          lit("u00");
          *p_++ = kHex[b >> 4];
          *p_++ = kHex[b & 0xF];
      }
    }
    put(s.substr(run));
    *p_++ = '"';
  }

  // Bytes text(s) writes, quotation marks included.
  static size_t escaped_size(std::string_view s) {
    size_t n = s.size() + 2;
    for (size_t i = base::json::plain_end(s, 0); i < s.size();
         i = base::json::plain_end(s, i + 1)) {
      switch (s[i]) {
        case '"':
        case '\\':
        case '\n':
        case '\r':
        case '\t':
        case '\b':
        case '\f':
          n += 1;
          break;
        default:
          n += 5;
      }
    }
    return n;
  }

  static constexpr size_t kSlack = 1024;
  // Texts shorter than this ask for six bytes a byte; a reserve covers them with
  // kReserveSlack over the escaped sizes.
  static constexpr size_t kShortText = 128;
  static constexpr size_t kReserveSlack = kSlack + 6 * kShortText;

 private:
  static constexpr size_t kStep = size_t{64} << 10;

  void at(size_t offset) {
    p_ = out_.data() + offset;
    end_ = out_.data() + out_.size();
  }
  void grow(size_t n) {
    const size_t used = offset();
    out_.resize(used + std::max(n, std::min(kStep, out_.capacity() - used)));
    at(used);
  }

  std::string& out_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// The writers a Cursor (or anything with its members) shares between answers.

// `items` as a JSON array, `write(out, item)` each; each item begins with room(), so that no item
// writes more than Cursor::kSlack bytes of its own.
template <class Out, class Items, class Write>
void array(Out& out, const Items& items, Write write) {
  out.room();
  out.put('[');
  bool first = true;
  for (const auto& item : items) {
    out.room();
    if (!first) out.put(',');
    first = false;
    write(out, item);
  }
  out.room();
  out.put(']');
}

// `write(out, *v)`, or null when `v` (a std::optional or a base::Boxed) has nothing.
template <class Out, class Optional, class Write>
void or_null(Out& out, const Optional& v, Write write) {
  if (v) {
    write(out, *v);
  } else {
    out.lit("null");
  }
}

}  // namespace api_types
