// JSON text of lint results, written straight into a string: the check output with every finding
// record, the reference resolver's definitions, notation-unify matches and proofreading findings.
// Objects have their keys in ascending byte order; text that is not UTF-8 is written with U+FFFD
// in place of each ill-formed part.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "lint/prh_lint/prh_lint.hpp"
#include "lint/zarvi_lint/config.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

namespace api_types {

using prh_lint::PrhFinding;

// All ten members, null for a family that did not run.
std::string check_output_json(const zarvi_lint::CheckOutput& output);
// The whole success answer of /lint/check, {"status":"success","result":…} with that text as
// the result, written into one buffer reserved for it.
std::string check_response(const zarvi_lint::CheckOutput& output);
// {"definitions":[...],"undefined_referrers":[...]}
std::string reference_resolver_json(const zarvi_lint_core::ReferenceResolverOutput& output);
// {"notation_unify":{"matches":[...],"serverSessionId":...}} of /lint/notation-unify.
std::string notation_unify_result(std::span<const zarvi_lint_core::NotationUnifyMatch> matches,
                                  std::string_view server_session_id);
// {"lints":[...]} of /prh/check.
std::string prh_result(std::span<const PrhFinding> findings);

// Compact text of a value tree, with the same replacement of text that is not UTF-8.
std::string dump_json(const nlohmann::json& value);

}  // namespace api_types
