// Line, field and number reading shared by the dictionary source readers. Everything works on
// views into the source text; nothing is copied.
#pragma once

#include <limits>
#include <string_view>
#include <type_traits>

#include "lint/analyser/dictionary.hpp"

namespace analyser {

// Calls f(line) for every line (cut at LF) trimmed of spaces, tabs and CRs at both ends, skipping
// lines that are then empty. Stops at the first error f returns.
template <class F>
Result<void> for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t' || line[b] == '\r')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    if (b == e) continue;
    Result<void> r = f(line.substr(b, e - b));
    if (!r) return r;
  }
  return {};
}

// Fields separated by one delimiter byte; adjacent delimiters make empty fields.
class FieldSplitter {
 public:
  FieldSplitter(std::string_view line, char delim) : rest_(line), delim_(delim) {}
  bool next(std::string_view& field) {
    if (done_) return false;
    const size_t p = rest_.find(delim_);
    if (p == std::string_view::npos) {
      field = rest_;
      done_ = true;
    } else {
      field = rest_.substr(0, p);
      rest_.remove_prefix(p + 1);
    }
    return true;
  }
  // Whatever follows the fields taken so far, delimiters included; empty when none is left.
  std::string_view rest() const { return done_ ? std::string_view() : rest_; }

 private:
  std::string_view rest_;
  char delim_;
  bool done_ = false;
};

// Fields separated by runs of spaces and tabs.
class WordSplitter {
 public:
  explicit WordSplitter(std::string_view line) : rest_(line) {}
  bool next(std::string_view& field) {
    size_t b = 0;
    while (b < rest_.size() && (rest_[b] == ' ' || rest_[b] == '\t')) ++b;
    if (b == rest_.size()) return false;
    size_t e = b;
    while (e < rest_.size() && rest_[e] != ' ' && rest_[e] != '\t') ++e;
    field = rest_.substr(b, e - b);
    rest_.remove_prefix(e);
    return true;
  }

 private:
  std::string_view rest_;
};

// Reads an integer: optional sign, digits of `base` with single or repeated underscores between
// them (not first, not last). InvalidCharacter for anything else, Overflow outside T (a minus
// sign is accepted on an unsigned type only before zero).
template <class T>
Result<T> parse_number(std::string_view s, unsigned base = 10) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
  bool negative = false;
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', i = 1;
  if (i == s.size() || s[i] == '_' || s.back() == '_') {
    return base::unexpected(Error::InvalidCharacter);
  }
  uint64_t limit;
  if constexpr (std::is_signed_v<T>) {
    limit = negative ? uint64_t{std::numeric_limits<T>::max()} + 1
                     : uint64_t{std::numeric_limits<T>::max()};
  } else {
    limit = negative ? 0 : uint64_t{std::numeric_limits<T>::max()};
  }
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') continue;
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return base::unexpected(Error::InvalidCharacter);
    }
    if (d >= base) return base::unexpected(Error::InvalidCharacter);
    if (d > limit || value > (limit - d) / base) return base::unexpected(Error::Overflow);
    value = value * base + d;
  }
  if constexpr (std::is_signed_v<T>) {
    if (negative) return static_cast<T>(-static_cast<int64_t>(value - 1) - 1);
  }
  return static_cast<T>(value);
}

// Reads surface, left id, right id and cost from the next four fields; the feature is the rest of
// the line, delimiters included (a reader whose delimiter is not the comma turns them into commas
// when it copies the feature). The surface and feature are views into the line.
inline Result<LexiconEntry> parse_lexicon_row(FieldSplitter& fields) {
  LexiconEntry e;
  std::string_view f;
  if (!fields.next(e.surface)) return base::unexpected(Error::InvalidDictionary);
  if (!fields.next(f)) return base::unexpected(Error::InvalidDictionary);
  auto left = parse_number<uint16_t>(f);
  if (!left) return base::unexpected(left.error());
  if (!fields.next(f)) return base::unexpected(Error::InvalidDictionary);
  auto right = parse_number<uint16_t>(f);
  if (!right) return base::unexpected(right.error());
  if (!fields.next(f)) return base::unexpected(Error::InvalidDictionary);
  auto cost = parse_number<int32_t>(f);
  if (!cost) return base::unexpected(cost.error());
  e.left_id = *left;
  e.right_id = *right;
  e.cost = *cost;
  e.feature = fields.rest();
  return e;
}

}  // namespace analyser
