// The IPADIC token tests and the shared walks of the voice lints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace voice_lint {

using zarvi_lint_core::Token;

// Slot `i` of the token's features, or nothing when the token lacks it.
inline const std::string* slot(const Token& t, size_t i) {
  return t.features && i < t.features->size() ? &(*t.features)[i] : nullptr;
}
inline bool slot_is(const Token& t, size_t i, std::string_view v) {
  const std::string* s = slot(t, i);
  return s && *s == v;
}

bool is_passive_auxiliary(const Token& t);
bool is_suru_verb(const Token& t);
bool is_independent_verb(const Token& t);
bool is_sahen_noun(const Token& t);
bool is_agent_marker(const Token& t);
bool is_object_marker(const Token& t);

// The last position of the verb group that starts at `p`.
size_t group_end(std::span<const Token> tokens, size_t p);

// The walks of one line, each read once from the line's start, so that a check stays linear in
// the line's tokens however long its sentences and groups. Positions asked for never fall.
class LineWalk {
 public:
  LineWalk(std::span<const Token> tokens, bool (*marks)(const Token&))
      : tokens_(tokens), marks_(marks) {}
  // Whether a token that `marks` stands in the sentence of position `p`, before it.
  bool marked_before(size_t p);
  // group_end(tokens, p).
  size_t group_end(size_t p);

 private:
  std::span<const Token> tokens_;
  bool (*marks_)(const Token&);
  size_t read_ = 0;               // the tokens before it are read
  size_t sentence_ = 0;           // where the sentence of position `read_` starts
  size_t marked_ = SIZE_MAX;      // the last marking token read, if any
  size_t group_from_ = SIZE_MAX;  // the group last measured: its start and end
  size_t group_to_ = 0;
};

// Adds a finding over tokens `s` to `e` (inclusive) of the line that `chars` counts to the record
// under `lint_name`; fails when that name holds a record of another type.
zarvi_lint_core::HookResult report(zarvi_lint_core::LintContext& ctx, std::string_view lint_name,
                                   std::span<const Token> tokens, zarvi_lint_core::LineChars& chars,
                                   size_t s, size_t e, std::string_view message_format,
                                   std::string_view proposal);

}  // namespace voice_lint
