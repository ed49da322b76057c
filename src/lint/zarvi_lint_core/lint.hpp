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

// Span::from_byte_range for many spans of one line, and the characters before a byte of it (a
// token's place in characters). An offset a little past the one asked before is counted on from
// there; any other from a checkpoint: the line is then counted once into checkpoints every kStep
// bytes. Offsets asked in text order, token after token, so cost the line's length once.
class LineChars {
 public:
  explicit LineChars(std::string_view line_text) : text_(line_text) {}
  Span span(Span byte_span, size_t char_offset);
  // As counting the prefix: the bytes of a sequence cut by the prefix count one each.
  size_t chars_before(size_t byte);

 private:
  static constexpr size_t kStep = 64;
  // How far past the last offset asked a count goes on from there.
  static constexpr size_t kNear = 4 * kStep;
  // A character start and the characters before it; in `checkpoints_`, the first start at or
  // after a multiple of kStep.
  struct Checkpoint {
    uint32_t byte;
    uint32_t chars;
  };
  std::string_view text_;
  Checkpoint last_{0, 0};                // the character start last counted to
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
