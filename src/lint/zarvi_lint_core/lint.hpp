// A finding of a lint and its position. Offsets count Unicode characters from the start of the
// block (one block per checked text), each line break counting as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvi_lint_core {

struct Span {
  size_t block = 0;
  size_t start = 0;
  size_t end = 0;  // exclusive

  // `byte_span` holds byte offsets into `line_text` (on character boundaries); the result holds
  // the same block with both offsets as characters of the block, `char_offset` being the line's
  // own offset in it (the context's `char_offset`).
  static Span from_byte_range(std::string_view line_text, Span byte_span, size_t char_offset);

  auto operator<=>(const Span&) const = default;
};

enum class Level { Error, Warning, Info };
std::string_view level_name(Level level);  // "Error", "Warning", "Info"

struct Lint {
  std::string name;
  std::string message;
  std::string word;
  Span span;
  Level level = Level::Warning;

  bool operator==(const Lint&) const = default;
};

}  // namespace zarvi_lint_core
