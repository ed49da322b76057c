/*
 * Turns byte positions in a line of UTF-8 into character positions in its block, either by
 * counting the whole prefix or by resuming from a remembered place. The resuming counter changes
 * its own state on each query, so one instance must not be shared between threads without a lock.
 */
#include "lint/zarvi_lint_core/lint.hpp"

#include <algorithm>

#include "base/utf.hpp"

namespace zarvi_lint_core {

Span Span::from_byte_range(std::string_view line_text, Span byte_span, size_t char_offset) {
  const auto chars_before = [&](size_t byte) {
    return base::utf::count_code_points(line_text.substr(0, std::min(byte, line_text.size())));
  };
  return {byte_span.block, char_offset + chars_before(byte_span.start),
          char_offset + chars_before(byte_span.end)};
}

size_t LineChars::chars_before(size_t byte) {
  byte = std::min(byte, text_.size());
  // Going backwards, or more than 256 bytes ahead, restarts from a checkpoint; the table is built
  // only when such a jump first happens.
  if (byte < last_.byte || byte - last_.byte > kNear) {
    if (checkpoints_.empty()) {
      checkpoints_.reserve(text_.size() / kStep + 1);
      uint32_t n = 0;
      for (size_t i = 0; i < text_.size(); ++n) {
        while (checkpoints_.size() * kStep <= i) {
          checkpoints_.push_back({static_cast<uint32_t>(i), n});
        }
        base::utf::next(text_, i);
      }
      if (checkpoints_.empty()) checkpoints_.push_back({0, 0});
    }
    // With three-byte characters, checkpoint 1 is at byte 66 with 22 characters. Asking for byte
    // 65 picks k = 1, which lies past it, so the loop steps back to checkpoint 0.
    size_t k = std::min(byte / kStep, checkpoints_.size() - 1);
    while (k > 0 && checkpoints_[k].byte > byte) --k;
    last_ = checkpoints_[k];
  }
  size_t i = last_.byte;
  size_t n = last_.chars;
  // Well-formed bytes up to `byte` end on a character, which the walk would reach in as many
  // steps as they have bytes that continue none; those are counted eight at a time.
  if (const std::string_view way = text_.substr(i, byte - i); base::utf::valid(way)) {
    n += base::utf::count_valid_code_points(way);
    last_ = {static_cast<uint32_t>(byte), static_cast<uint32_t>(n)};
    return n;
  }
  while (i < byte) {
    const size_t start = i;
    base::utf::next(text_, i);
    // The character straddles `byte`: its leading bytes count one each, and `last_` stays at its
    // start so that later counts resume on a character boundary.
    if (i > byte) {
      last_ = {static_cast<uint32_t>(start), static_cast<uint32_t>(n)};
      return n + (byte - start);
    }
    ++n;
  }
  last_ = {static_cast<uint32_t>(i), static_cast<uint32_t>(n)};
  return n;
}

Span LineChars::span(Span byte_span, size_t char_offset) {
  return {byte_span.block, char_offset + chars_before(byte_span.start),
          char_offset + chars_before(byte_span.end)};
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "Error";
    case Level::Warning:
      return "Warning";
    case Level::Info:
      return "Info";
  }
  return "Info";
}

}  // namespace zarvi_lint_core
