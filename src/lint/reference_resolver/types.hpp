// The working records and procedures both reference resolvers share: candidate mentions of one
// line, the ordering and thinning of those mentions, and the publication of the output.
#pragma once

#include <cstddef>
#include <cstdint>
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

// One candidate mention within one block. A long line has a few for every definition it makes:
// they are kept small, an undefined term's text standing in a list of the resolver's.
struct Occurrence {
  enum class Kind : uint8_t {
    DefinitionSite,  // the referrer at its own definition: keeps it from counting as a use
    Referrer,        // a use of definitions[what].referrer
    Referee,         // a use of definitions[what].referee
    Undefined,       // term-like text with no definition in force, the resolver's text `what`
  };
  Span span;
  uint32_t what = 0;  // the definition, or the text; DefinitionSite none
  Kind kind = Kind::DefinitionSite;
};

// Drops definitions without a term, sorts stably by referrer span and keeps the first of equal
// spans, so the pattern that ran first wins.
void normalize_definitions(std::vector<Definition>& definitions);
void drop_unnamed_definitions(std::vector<Definition>& definitions);
void dedup_definitions(std::vector<Definition>& definitions);

// Orders the occurrences of one block by start (longer first at equal starts, stable) and drops
// each one that does not reach beyond every earlier survivor.
void resolve_overlaps(std::vector<Occurrence>& occurrences);

// Empties `occurrences` into the definitions' use lists; the undefined terms are the caller's.
void distribute_occurrences(std::vector<Occurrence>& occurrences,
                            std::vector<Definition>& definitions);

void publish_output(zarvi_lint_core::LintContext& ctx, ReferenceResolverOutput output);

}  // namespace reference_resolver
