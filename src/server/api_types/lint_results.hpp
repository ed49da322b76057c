// JSON text of lint results, written straight into a string: the check output with every finding
// record, the reference resolver's definitions, notation-unify matches and proofreading findings.
// Objects have their keys in ascending byte order; text that is not UTF-8 is written with U+FFFD
// in place of each ill-formed part.
#pragma once

#include <memory>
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

// An answer with more youjiyougo findings than this is sent in pieces, as a CheckAnswer.
constexpr size_t kPiecewiseFindings = 8192;
bool answer_in_pieces(const zarvi_lint::CheckOutput& output);

// The same answer written a piece at a time, for one too big to hold whole beside the findings:
// its exact size first, then its bytes in pieces of about the size asked for. Only the
// youjiyougo findings are split over pieces; the rest of the answer is held as text.
class CheckAnswer {
 public:
  explicit CheckAnswer(std::shared_ptr<const zarvi_lint::CheckOutput> output);
  size_t size() const { return size_; }
  // Appends the next bytes to `out` until it holds about `bytes`; false when all were written.
  bool next(std::string& out, size_t bytes);

 private:
  std::shared_ptr<const zarvi_lint::CheckOutput> output_;
  std::string head_, tail_;  // before and after the youjiyougo findings
  size_t size_ = 0;
  size_t next_ = 0;  // the next finding to write
  enum class Stage { Head, Findings, Tail, Done } stage_ = Stage::Head;
};
// {"definitions":[...],"undefined_referrers":[...]}
std::string reference_resolver_json(const zarvi_lint_core::ReferenceResolverOutput& output);
// {"notation_unify":{"matches":[...],"serverSessionId":...}} of /lint/notation-unify.
std::string notation_unify_result(std::span<const zarvi_lint_core::NotationUnifyMatch> matches,
                                  std::string_view server_session_id);
// {"lints":[...]} of /prh/check.
std::string prh_result(std::span<const PrhFinding> findings);
// The /prh/check answer of `findings`: the envelope with prh_result as its result.
std::string prh_response(std::span<const PrhFinding> findings);

// Compact text of a value tree, with the same replacement of text that is not UTF-8.
std::string dump_json(const nlohmann::json& value);

}  // namespace api_types
