// Label orders of single private-use characters that stand for bracketed labels: numbers
// (U+E524..), roman numerals (U+E468..), letters (U+E67D..) and gojuon katakana (U+E69C..).
// One owner, one thread at a time, like every LabelOrder.
#pragma once

#include "legal/tamsu/label_order.hpp"

namespace tamsu {

class TiruCharOrder : public LabelOrder {
 public:
  bool has_width() const override { return false; }
  bool has_bracket() const override { return false; }
  bool has_case() const override { return false; }
  // A char of the order reads as one char; anything else leaves the state as it was.
  uint64_t parse_at(std::u32string_view text, uint64_t index) override;
  std::string render() const override;

 protected:
  // The character of ordinal v (in range), and the ordinal of c or 0.
  virtual char32_t char_of(uint64_t v) const = 0;
  virtual uint64_t ordinal_of(char32_t c) const = 0;
  // The text written for a value outside the range.
  virtual std::string render_outside() const = 0;
};

class YovaTiruOrderKakkoNumber : public TiruCharOrder {
 public:
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 99; }

 protected:
  char32_t char_of(uint64_t v) const override;
  uint64_t ordinal_of(char32_t c) const override;
  std::string render_outside() const override;
};

class YovaTiruOrderKakkoRoman : public TiruCharOrder {
 public:
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 20; }

 protected:
  char32_t char_of(uint64_t v) const override;
  uint64_t ordinal_of(char32_t c) const override;
  std::string render_outside() const override;
};

class YovaTiruOrderKakkoAlphabet : public TiruCharOrder {
 public:
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 26; }

 protected:
  char32_t char_of(uint64_t v) const override;
  uint64_t ordinal_of(char32_t c) const override;
  std::string render_outside() const override;
};

class YovaTiruOrderKakkoGojuonKata : public TiruCharOrder {
 public:
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 48; }

 protected:
  char32_t char_of(uint64_t v) const override;
  uint64_t ordinal_of(char32_t c) const override;
  std::string render_outside() const override;
};

}  // namespace tamsu
