// List-label orders: sequences of item labels (iroha and gojuon katakana, Latin letters, roman
// numerals, numbers), bare or bracketed ('(イ)', 'ａ．', '[ⅱ]'). An order reads a label at a char
// index into an ordinal, writes an ordinal back as a label and steps between ordinals.
// An order is a small mutable state: one owner, one thread at a time. Texts are passed as
// decoded chars so that reading at many indexes of one text does not decode it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsu {

enum class LabelBracket : uint8_t {
  Paren = 0,              // (x)
  ZenkakuParen = 1,       // （x）
  CloseParen = 2,         // x)
  ZenkakuCloseParen = 3,  // x）
  Square = 4,             // [x]
  ZenkakuSquare = 5,      // ［x］
  Period = 6,             // x.
  ZenkakuPeriod = 7,      // x．
  Bare = 8,
};

struct LabelState {
  uint64_t value = 0;  // ordinal from 1; 0 before anything was read
  LabelBracket bracket = LabelBracket::Paren;
  uint8_t width = 0;        // 0 full-width, 1 half-width or ASCII, 2 Unicode roman numerals
  uint8_t letter_case = 0;  // 0 upper, 1 lower
};

class LabelOrder {
 public:
  virtual ~LabelOrder() = default;

  virtual bool has_width() const = 0;
  void set_width(uint8_t w) { state_.width = w; }
  uint8_t width() const { return state_.width; }
  virtual bool has_bracket() const = 0;
  void set_bracket(LabelBracket b) { state_.bracket = b; }
  LabelBracket bracket() const { return state_.bracket; }
  virtual bool has_case() const = 0;
  uint8_t letter_case() const { return state_.letter_case; }
  void set_letter_case(uint8_t c) { state_.letter_case = c; }

  // Each returns whether the new value is in the order's range (values wrap at 64 bits).
  bool set_value(uint64_t v);
  uint64_t value() const { return state_.value; }
  bool next() { return advance(1); }
  bool advance(uint64_t n);
  bool previous() { return retreat(1); }
  bool retreat(uint64_t n);

  virtual std::string render() const = 0;
  // Length in chars of the label that starts at char `index`, 0 when none; on success the state
  // holds the label's value, bracket, width and case.
  virtual uint64_t parse_at(std::u32string_view text, uint64_t index) = 0;
  virtual bool in_range(uint64_t v) const = 0;

 protected:
  LabelState state_;
};

// The orders that share the bracket handling: reading '(x)', 'x.', 'x）' and writing them.
class BexoAbstractOrder : public LabelOrder {
 public:
  bool has_bracket() const override { return true; }
  uint64_t parse_at(std::u32string_view text, uint64_t index) override {
    return parse_label(text, index);
  }
  std::string render() const override { return render_label(); }

 protected:
  virtual void reset() = 0;
  // Appends the glyph of the current value (ASCII digits outside the range).
  virtual void write_glyph(std::string& out) const = 0;
  // Reads the glyph at char i into the state; the index of its last char, or -1.
  virtual int64_t read_glyph(std::u32string_view text, uint64_t i) = 0;

  uint64_t parse_label(std::u32string_view text, uint64_t a);
  std::string render_label() const;
};

class BexoOrderIrohaKata : public BexoAbstractOrder {
 public:
  BexoOrderIrohaKata() { reset(); }
  bool has_width() const override { return true; }
  bool has_case() const override { return false; }
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 48; }

 protected:
  void reset() override;
  void write_glyph(std::string& out) const override;
  int64_t read_glyph(std::u32string_view text, uint64_t i) override;
};

class BexoOrderGojuonKata : public BexoAbstractOrder {
 public:
  BexoOrderGojuonKata() { reset(); }
  bool has_width() const override { return true; }
  bool has_case() const override { return false; }
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 48; }

 protected:
  void reset() override;
  void write_glyph(std::string& out) const override;
  int64_t read_glyph(std::u32string_view text, uint64_t i) override;
};

class BexoOrderAlphabet : public BexoAbstractOrder {
 public:
  BexoOrderAlphabet() { reset(); }
  bool has_width() const override { return true; }
  bool has_case() const override { return true; }
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 26; }

 protected:
  void reset() override;
  void write_glyph(std::string& out) const override;
  int64_t read_glyph(std::u32string_view text, uint64_t i) override;
};

class BexoOrderRoman : public BexoAbstractOrder {
 public:
  BexoOrderRoman() { reset(); }
  bool has_width() const override { return true; }
  bool has_case() const override { return true; }
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 3999; }

 protected:
  void reset() override;
  void write_glyph(std::string& out) const override;
  int64_t read_glyph(std::u32string_view text, uint64_t i) override;
};

// "１" to "９", then the private-use characters U+E4C6 to U+E51F for 10 to 99.
class YovaTiruOrderNumber : public BexoAbstractOrder {
 public:
  YovaTiruOrderNumber() { reset(); }
  bool has_width() const override { return false; }
  bool has_case() const override { return false; }
  bool in_range(uint64_t v) const override { return v >= 1 && v <= 99; }
  // The glyph alone: a number label is written without its brackets.
  std::string render() const override;

 protected:
  void reset() override;
  void write_glyph(std::string& out) const override;
  int64_t read_glyph(std::u32string_view text, uint64_t i) override;
};

// Appends a roman numeral of 1 to 3999 (width 0 full-width, 1 ASCII, other Unicode).
void write_roman(std::string& out, uint64_t value, uint8_t width, uint8_t letter_case);

}  // namespace tamsu
