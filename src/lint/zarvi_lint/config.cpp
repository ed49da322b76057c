/*
 * Turns the linter's configuration and its rules into single-line text laid out like Rust's
 * derived Debug output, with the type name, then named fields in braces. The overload for the
 * whole configuration passes its rule vectors to a list helper, which calls back into the overload
 * for each element type.
 */
#include "lint/zarvi_lint/config.hpp"

#include <cstdio>

#include "base/debug_text.hpp"

namespace zarvi_lint {
namespace {

// Spelled out because std::to_string on a bool would print 1 or 0.
std::string flag(bool b) { return b ? "true" : "false"; }

std::string pair(const std::pair<uint64_t, uint64_t>& p) {
  return "(" + std::to_string(p.first) + ", " + std::to_string(p.second) + ")";
}

// T needs a debug_string overload; the call depends on T, so it is resolved on instantiation.
template <class T>
std::string list(const std::vector<T>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    // No separator precedes the first item, so an empty vector gives "[]" and two items "[a, b]".
    if (i) out += ", ";
    out += debug_string(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string debug_string(const NotationUnifyRule& r) {
  // The parentheses are required, since + binds tighter than ?:, and the id is dereferenced only
  // when present.
  return "NotationUnifyRule { id: " + (r.id ? "Some(" + base::debug_quoted(*r.id) + ")" : "None") +
         ", from: " + base::debug_quoted(r.from) + ", to: " + base::debug_quoted(r.to) +
         ", message: " + base::debug_quoted(r.message) + " }";
}

std::string debug_string(const IgnoreTextRule& r) {
  return "IgnoreTextRule { from: " + pair(r.from) + ", to: " + pair(r.to) +
         ", text: " + base::debug_quoted(r.text) + " }";
}

// Field names are typed by hand, so a new setting stays out of this text until added here.
std::string debug_string(const LinterConfig& c) {
  return "LinterConfig { output_document: " + flag(c.output_document) +
         ", ng_word: " + flag(c.ng_word) + ", unamiously: " + flag(c.unamiously) +
         ", ignore_text_rule: " + list(c.ignore_text_rule) +
         ", oversight_ja: " + flag(c.oversight_ja) + ", oversight_en: " + flag(c.oversight_en) +
         ", reference_resolver_ja: " + flag(c.reference_resolver_ja) +
         ", reference_resolver_en: " + flag(c.reference_resolver_en) +
         ", youjiyougo: " + flag(c.youjiyougo) +
         ", notation_unify_ja: " + flag(c.notation_unify_ja) +
         ", notation_unify_en: " + flag(c.notation_unify_en) +
         ", notation_unify_rules_ja: " + list(c.notation_unify_rules_ja) +
         ", notation_unify_rules_en: " + list(c.notation_unify_rules_en) +
         ", passive_voice: " + flag(c.passive_voice) +
         ", passive_voice_aggressive: " + flag(c.passive_voice_aggressive) +
         ", active_voice: " + flag(c.active_voice) + ", law_name: " + flag(c.law_name) + " }";
}

}  // namespace zarvi_lint
