// The working records and procedures both reference resolvers share: candidate mentions of one
// line, the ordering and thinning of those mentions, and the publication of the output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lint/zarvi_lint_core/hooks.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace reference_resolver {

using zarvi_lint_core::Definition;
using zarvi_lint_core::Referee;
using zarvi_lint_core::ReferenceResolverOutput;
using zarvi_lint_core::Referrer;
using zarvi_lint_core::Span;
using zarvi_lint_core::UndefinedReferrer;

inline constexpr std::string_view kLintName = "reference_resolver";

// One candidate mention within one block.
struct Occurrence {
  enum class Kind {
    DefinitionSite,  // the referrer at its own definition: keeps it from counting as a use
    Referrer,        // a use of definitions[definition].referrer
    Referee,         // a use of definitions[definition].referee
    Undefined,       // term-like text with no definition in force
  };
  Kind kind = Kind::DefinitionSite;
  Span span;
  size_t definition = 0;  // Referrer and Referee only
  std::string text;       // Undefined only
};

// Drops definitions without a term, sorts stably by referrer span and keeps the first of equal
// spans, so the pattern that ran first wins.
void normalize_definitions(std::vector<Definition>& definitions);
void drop_unnamed_definitions(std::vector<Definition>& definitions);
void dedup_definitions(std::vector<Definition>& definitions);

// Orders the occurrences of one block by start (longer first at equal starts, stable) and drops
// each one that does not reach beyond every earlier survivor.
void resolve_overlaps(std::vector<Occurrence>& occurrences);

// Empties `occurrences` into the definitions' use lists and `undefined`.
void distribute_occurrences(std::vector<Occurrence>& occurrences,
                            std::vector<Definition>& definitions,
                            std::vector<UndefinedReferrer>& undefined);

void publish_output(zarvi_lint_core::LintContext& ctx, ReferenceResolverOutput output);

}  // namespace reference_resolver
