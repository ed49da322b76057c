// Paragraph indentation as WordprocessingML writes it (w:ind), numbers kept in the document's
// units: twentieths of a point for edges, first-line and hanging values; hundredths of a
// character for the *_chars members.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ooxml_resources {

enum class SpecialIndentKind { FirstLine, Hanging };

struct SpecialIndent {
  SpecialIndentKind kind = SpecialIndentKind::FirstLine;
  std::optional<int32_t> value;
  std::optional<int32_t> chars;
  bool operator==(const SpecialIndent&) const = default;
};

struct Indentation {
  std::optional<int32_t> start;
  std::optional<int32_t> start_chars;
  std::optional<int32_t> end;
  std::optional<int32_t> end_chars;
  std::optional<SpecialIndent> special;
  bool operator==(const Indentation&) const = default;
  bool empty() const { return !start && !start_chars && !end && !end_chars && !special; }
};

// Lays `top` over `base`: members that `top` has replace those of `base` (`special` as a
// whole); an empty `top` leaves `base` unchanged.
void lay_over(std::optional<Indentation>& base, const Indentation& top);

// Fills only the members that `base` lacks from `older` (`special` as a whole).
void fill_missing(std::optional<Indentation>& base, const Indentation& older);

// A signed 32-bit decimal after trimming white space: optional sign, ASCII digits, in range.
std::optional<int32_t> parse_i32_trimmed(std::string_view s);
// An unsigned 32-bit decimal: optional "+", then ASCII digits only, in range.
std::optional<uint32_t> parse_u32(std::string_view s);

}  // namespace ooxml_resources
