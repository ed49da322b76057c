#include "server/api_types/envelopes.hpp"

#include <nlohmann/json.hpp>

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
  return "";
}

void append_json_string(std::string& out, std::string_view s) { base::json::append_string(out, s); }

Envelope::Envelope(Status status) {
  out_.reserve(128);
  out_ = "{\"status\":";
  append_json_string(out_, status_text(status));
}

void Envelope::key(std::string_view k) {
  out_.push_back(',');
  append_json_string(out_, k);
  out_.push_back(':');
}

Envelope& Envelope::json(std::string_view k, std::string_view json_text) {
  key(k);
  out_ += json_text;
  return *this;
}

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

std::string Envelope::finish(const std::optional<std::string>& message) && {
  if (message) {
    key("message");
    append_json_string(out_, *message);
  }
  out_.push_back('}');
  return std::move(out_);
}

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
  if (server_session_id) {
    std::string id;
    append_json_string(id, *server_session_id);
    e.json("serverSessionId", id);
  }
  if (registered_rule_ids) e.texts("registeredRuleIds", *registered_rule_ids);
  return std::move(e).finish(message);
}

std::string chunk_response(Status status, std::span<const WordChunk> chunks,
                           const std::optional<std::string>& message) {
  std::string list = "[";
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) list.push_back(',');
    list += "{\"paraId\":";
    list += chunks[i].para_id ? std::to_string(*chunks[i].para_id) : "null";
    list += ",\"rawText\":";
    append_json_string(list, chunks[i].raw_text);
    list.push_back('}');
  }
  list.push_back(']');
  return std::move(Envelope(status).json("chunks", list)).finish(message);
}

std::string search_response(const SearchResponse& r) {
  Envelope e(r.status);
  if (!r.results.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < r.results.size(); ++i) {
      const SearchResult& item = r.results[i];
      if (i > 0) list.push_back(',');
      list += "{\"filePath\":";
      append_json_string(list, item.file_path);
      list += ",\"firstMatch\":";
      if (item.first_match) {
        list += "{\"lines\":[";
        for (size_t k = 0; k < item.first_match->lines.size(); ++k) {
          if (k > 0) list.push_back(',');
          append_json_string(list, item.first_match->lines[k]);
        }
        list += "]}";
      } else {
        list += "null";
      }
      list += ",\"modifiedAt\":";
      list += item.modified_at ? std::to_string(*item.modified_at) : "null";
      list.push_back('}');
    }
    list.push_back(']');
    e.json("results", list);
  }
  if (!r.errors.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < r.errors.size(); ++i) {
      if (i > 0) list.push_back(',');
      list += "{\"path\":";
      append_json_string(list, r.errors[i].path);
      list += ",\"message\":";
      append_json_string(list, r.errors[i].message);
      list.push_back('}');
    }
    list.push_back(']');
    e.json("errors", list);
  }
  return std::move(e).finish(r.message);
}

}  // namespace api_types
