// The IPADIC token tests and the shared walks of the voice lints.
#pragma once

#include <cstddef>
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
// The first position of the sentence that holds position `p`.
size_t sentence_start(std::span<const Token> tokens, size_t p);

// Adds a finding over tokens `s` to `e` (inclusive) to the record under `lint_name`; fails when
// that name holds a record of another type.
zarvi_lint_core::HookResult report(zarvi_lint_core::LintContext& ctx, std::string_view lint_name,
                                   std::span<const Token> tokens, size_t s, size_t e,
                                   std::string_view message_format, std::string_view proposal);

}  // namespace voice_lint
