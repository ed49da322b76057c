/*
 * Builds the compact JSON answers of the document routes by appending to one string, with no value
 * tree for the envelope itself. An Envelope starts with the status, takes members in call order
 * and is spent by finish, which adds the message and the closing brace. The response functions
 * below drive one Envelope each through those steps. The record_of tables give
 * base::json::write_json the keys and members of the chunk and search structs.
 */
#include "server/api_types/envelopes.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "server/api_types/lint_results.hpp"

namespace api_types {

std::string_view status_text(Status status) {
  switch (status) {
    case Status::kSuccess:
      return "success";
    case Status::kError:
      return "error";
    case Status::kCancelled:
      return "cancelled";
    case Status::kStaleRules:
      return "stale_rules";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

void append_json_string(std::string& out, std::string_view s) { base::json::append_string(out, s); }

// Leaves the object open after the status, so out_ is not valid JSON until finish has run.
Envelope::Envelope(Status status) {
  out_.reserve(128);
  out_ = "{\"status\":";
  append_json_string(out_, status_text(status));
}

// The comma needs no test for a first member, because the constructor has already written the
// status.
void Envelope::key(std::string_view k) {
  out_.push_back(',');
  append_json_string(out_, k);
  out_.push_back(':');
}

// json_text goes in verbatim, so a plain string must be quoted and escaped before it is passed.
Envelope& Envelope::json(std::string_view k, std::string_view json_text) {
  key(k);
  out_ += json_text;
  return *this;
}

// The key and colon are already written on return: the caller must append exactly one JSON value
// before adding another member or calling finish. The reference is to out_ itself and must not
// outlive the envelope.
std::string& Envelope::member(std::string_view k) {
  key(k);
  return out_;
}

Envelope& Envelope::texts(std::string_view k, std::span<const std::string> values) {
  key(k);
  out_.push_back('[');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.push_back(',');
    append_json_string(out_, values[i]);
  }
  out_.push_back(']');
  return *this;
}

// Moves the text out, hence the rvalue qualifier. A present but empty message is still written, as
// "message":"".
std::string Envelope::finish(const std::optional<std::string>& message) && {
  if (message) {
    key("message");
    append_json_string(out_, *message);
  }
  out_.push_back('}');
  return std::move(out_);
}

// A null pointer leaves `result` out, while a pointer to a JSON null writes "result":null.
std::string lint_response(Status status, const nlohmann::json* result,
                          const std::optional<std::string>& message) {
  Envelope e(status);
  if (result) e.json("result", dump_json(*result));
  return std::move(e).finish(message);
}

std::string result_response(Status status, std::optional<std::string_view> result_json,
                            const std::optional<std::string>& message) {
  Envelope e(status);
  if (result_json) e.json("result", *result_json);
  return std::move(e).finish(message);
}

std::string prh_initialize_response(Status status, const std::optional<std::string>& message) {
  return Envelope(status).finish(message);
}

std::string notation_unify_rules_response(
    Status status, const std::optional<std::string>& server_session_id,
    const std::optional<std::vector<std::string>>& registered_rule_ids,
    const std::optional<std::string>& message) {
  Envelope e(status);
  // Encoded into a string of its own first, because json() neither quotes nor escapes.
  if (server_session_id) {
    std::string id;
    append_json_string(id, *server_session_id);
    e.json("serverSessionId", id);
  }
  // A present but empty list is written as [], and only std::nullopt drops the key.
  if (registered_rule_ids) e.texts("registeredRuleIds", *registered_rule_ids);
  return std::move(e).finish(message);
}

namespace {

using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;

}  // namespace

// The pointer parameter only selects the overload by type and is not read. The table is static, so
// the returned reference stays valid after the call.
const Record<WordChunk>& record_of(const WordChunk*) {
  static constexpr Member<WordChunk> kMembers[] = {
      member<&WordChunk::para_id>("paraId", P::kOptional),
      member<&WordChunk::raw_text>("rawText", P::kRequired),
  };
  static constexpr Record<WordChunk> r{"WordChunk", kMembers};
  return r;
}

const Record<MatchResult>& record_of(const MatchResult*) {
  static constexpr Member<MatchResult> kMembers[] = {
      member<&MatchResult::lines>("lines", P::kRequired),
  };
  static constexpr Record<MatchResult> r{"MatchResult", kMembers};
  return r;
}

const Record<SearchResult>& record_of(const SearchResult*) {
  static constexpr Member<SearchResult> kMembers[] = {
      member<&SearchResult::file_path>("filePath", P::kRequired),
      member<&SearchResult::first_match>("firstMatch", P::kOptional),
      member<&SearchResult::modified_at>("modifiedAt", P::kOptional),
  };
  static constexpr Record<SearchResult> r{"SearchResult", kMembers};
  return r;
}

const Record<SearchFileError>& record_of(const SearchFileError*) {
  static constexpr Member<SearchFileError> kMembers[] = {
      member<&SearchFileError::path>("path", P::kRequired),
      member<&SearchFileError::message>("message", P::kRequired),
  };
  static constexpr Record<SearchFileError> r{"SearchFileError", kMembers};
  return r;
}

std::string chunk_response(Status status, std::span<const WordChunk> chunks,
                           const std::optional<std::string>& message) {
  Envelope e(status);
  std::string& out = e.member("chunks");
  out.push_back('[');
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out.push_back(',');
    base::json::write_json(out, chunks[i]);
  }
  out.push_back(']');
  return std::move(e).finish(message);
}

std::string search_response(const SearchResponse& r) {
  Envelope e(r.status);
  // The test comes before member(), which would otherwise leave a key without a value.
  if (!r.results.empty()) base::json::write_json(e.member("results"), r.results);
  if (!r.errors.empty()) base::json::write_json(e.member("errors"), r.errors);
  return std::move(e).finish(r.message);
}

}  // namespace api_types
