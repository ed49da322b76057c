// The parts of a generation run that need no model: fitting the prompt into the context,
// finding the cached prefix, decoding token bytes into text, holding back what may begin a stop
// string, and deciding when to release text to the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit::llm_llamacpp {

using Token = int32_t;

// How a prompt of n tokens is cut to fit a context of n_ctx with room for max_tokens.
struct Truncation {
  uint64_t reserve = 0;  // max_tokens + 64
  uint64_t budget = 0;   // at least 64
  size_t head = 0;
  size_t tail = 0;
  size_t middle_drop = 0;  // tokens removed after the first `head`; 0 when none
  size_t head_drop = 0;    // tokens then removed from the start; 0 when none
};
Truncation plan_truncation(size_t n, uint32_t n_ctx, uint32_t max_tokens);
void apply_truncation(std::vector<Token>& tokens, const Truncation& plan);

size_t common_prefix(std::span<const Token> a, std::span<const Token> b);

// What the choice of a sequence sees of one: the prompt whose entries it holds, when it last
// served and whether a run is decoding into it.
struct SequenceView {
  std::span<const Token> tokens;
  uint64_t last_use = 0;
  bool busy = false;
};
// Prompts of different kinds share no more than their chat markup: a shared prefix this long
// marks a prompt of the kind a sequence holds.
inline constexpr size_t kSharedHead = 64;
// Whether a prompt of `prompt` tokens sharing `common` with the `held` tokens of a sequence is of
// the kind that sequence holds.
bool same_kind(size_t common, size_t prompt, size_t held);
// The sequence a prompt runs in: the idle one sharing the longest prefix with it when that prefix
// is kSharedHead tokens or at least half of the prompt or of what the sequence holds, so that
// each kind of prompt keeps to its own sequence; else an empty one; else the one idle longest.
// None when all are busy.
std::optional<size_t> choose_sequence(std::span<const SequenceView> sequences,
                                      std::span<const Token> prompt);

// Turns the bytes of successive tokens into UTF-8 text. A character whose bytes are split over
// tokens is completed from the following ones; bytes that cannot start or continue a character
// become U+FFFD.
class Utf8Assembler {
 public:
  // Appends the complete characters of `bytes` (with what was left over before) to `out`.
  void push(std::string_view bytes, std::string& out);
  // Appends U+FFFD for an unfinished character left at the end.
  void finish(std::string& out);

 private:
  std::string pending_;
};

struct StopScan {
  size_t end = 0;      // output bytes that may be released
  bool found = false;  // a stop string starts at `end`
};
// The earliest occurrence of a stop string in `output`; otherwise the output less the longest
// tail that begins a stop string at a character boundary.
StopScan scan_stops(std::string_view output, std::span<const std::string> stops);

// Whether text up to `end` is released now: after 24 pending bytes, at a stop string, or when
// 25 ms have passed since the last release.
bool release_due(size_t released, size_t end, bool stop_found,
                 std::chrono::steady_clock::duration since_release);

}  // namespace toolkit::llm_llamacpp
