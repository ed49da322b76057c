// A finding of a lint and its position. Offsets count Unicode characters from the start of the
// block (one block per checked text), each line break counting as one character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Span::from_byte_range for many spans of one line: the line is counted once, at the first span,
// into checkpoints every kStep bytes, and a span is counted on from the checkpoint before it.
class LineChars {
 public:
  explicit LineChars(std::string_view line_text) : text_(line_text) {}
  Span span(Span byte_span, size_t char_offset);

 private:
  static constexpr size_t kStep = 64;
  // The first character start at or after a multiple of kStep, and the characters before it.
  struct Checkpoint {
    uint32_t byte;
    uint32_t chars;
  };
  size_t chars_before(size_t byte);
  std::string_view text_;
  std::vector<Checkpoint> checkpoints_;  // one per kStep bytes once made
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
