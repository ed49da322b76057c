// JSON value trees of lint results: the check output with every finding record, the token
// document, notation-unify matches and proofreading findings. Objects of these trees keep their
// keys in ascending byte order, so that is the order on the wire.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "lint/prh_lint/prh_lint.hpp"
#include "lint/zarvi_lint/config.hpp"
#include "lint/zarvi_lint_core/document.hpp"
#include "lint/zarvi_lint_core/lint.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace api_types {

using prh_lint::PrhFinding;

// All ten members, null for a family that did not run.
nlohmann::json check_output_to_json(const zarvi_lint::CheckOutput& output);
// {"blocks":[{"lines":[{"tokens":[{"features":[...],"surface":...}]}]}]}
nlohmann::json document_to_json(const zarvi_lint_core::Document& document);
nlohmann::json reference_resolver_to_json(const zarvi_lint_core::ReferenceResolverOutput& output);
nlohmann::json notation_unify_matches_to_json(
    std::span<const zarvi_lint_core::NotationUnifyMatch> matches);
nlohmann::json lints_to_json(std::span<const PrhFinding> findings);

// Compact text of a value tree; text that is not UTF-8 is written with U+FFFD in its place.
std::string dump_json(const nlohmann::json& value);

}  // namespace api_types
