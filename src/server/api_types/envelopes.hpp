// The JSON envelopes that the document routes answer with HTTP 200: `status` first, the route's
// result members in their order, `message` last; absent members are left out. Written compactly,
// straight into the response text.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace api_types {

enum class Status { kSuccess, kError, kCancelled, kStaleRules };
std::string_view status_text(Status status);  // "success", "error", "cancelled", "stale_rules"

// Appends `s` as a JSON string: quotation mark, reverse solidus and control characters escaped.
void append_json_string(std::string& out, std::string_view s);

// Builds one envelope member by member.
class Envelope {
 public:
  explicit Envelope(Status status);
  // A member whose value is JSON text written elsewhere.
  Envelope& json(std::string_view key, std::string_view json_text);
  Envelope& texts(std::string_view key, std::span<const std::string> values);
  // A member whose JSON text the caller writes straight into the returned envelope text.
  std::string& member(std::string_view key);
  // Closes the envelope, with `message` unless it is none.
  std::string finish(const std::optional<std::string>& message) &&;

 private:
  void key(std::string_view k);
  std::string out_;
};

// The lint routes' other answers: `result` when given (a value tree; null included).
std::string lint_response(Status status, const nlohmann::json* result,
                          const std::optional<std::string>& message);

// /parse-ooxml, /kirto/parse, /find-numberings, /resolve-numbering-references,
// /plan-reference-renumbering and the lint routes' successes: `result` as the JSON text its own
// writer made, when given.
std::string result_response(Status status, std::optional<std::string_view> result_json,
                            const std::optional<std::string>& message);

// /prh/initialize.
std::string prh_initialize_response(Status status, const std::optional<std::string>& message);

// /lint/notation-unify/rules.
std::string notation_unify_rules_response(
    Status status, const std::optional<std::string>& server_session_id,
    const std::optional<std::vector<std::string>>& registered_rule_ids,
    const std::optional<std::string>& message);

// One chunk of /chunk.
struct WordChunk {
  std::optional<int32_t> para_id;  // paraId, null when none
  std::string raw_text;            // rawText
};
// `chunks` is always written.
std::string chunk_response(Status status, std::span<const WordChunk> chunks,
                           const std::optional<std::string>& message);

// /search.
struct MatchResult {
  std::vector<std::string> lines;
};
struct SearchResult {
  std::string file_path;                   // filePath
  std::optional<MatchResult> first_match;  // firstMatch, null when none
  std::optional<int64_t> modified_at;      // modifiedAt, null before 1970
};
struct SearchFileError {
  std::string path;
  std::string message;
};
struct SearchResponse {
  Status status = Status::kSuccess;
  std::vector<SearchResult> results;    // left out when empty
  std::vector<SearchFileError> errors;  // left out when empty
  std::optional<std::string> message;
};
std::string search_response(const SearchResponse& response);

const base::json::Record<WordChunk>& record_of(const WordChunk*);
const base::json::Record<MatchResult>& record_of(const MatchResult*);
const base::json::Record<SearchResult>& record_of(const SearchResult*);
const base::json::Record<SearchFileError>& record_of(const SearchFileError*);

}  // namespace api_types
