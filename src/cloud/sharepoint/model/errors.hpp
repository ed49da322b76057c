// The error body of a failed Graph request. Only read: the client takes `code` and `message`
// for its own error and keeps the rest in the parsed copy.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace sharepoint {

struct GraphApiInnerError {
  std::optional<std::string> request_id;
  std::optional<std::string> client_request_id;
  std::optional<std::string> date;  // as Graph sent it
  base::json::Extra extra;

  friend bool operator==(const GraphApiInnerError&, const GraphApiInnerError&) = default;
};

struct GraphApiError {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<GraphApiInnerError> inner_error;
  base::json::Extra extra;

  friend bool operator==(const GraphApiError&, const GraphApiError&) = default;
};

// Members beside `error` are skipped.
struct GraphApiErrorResponse {
  GraphApiError error;

  friend bool operator==(const GraphApiErrorResponse&, const GraphApiErrorResponse&) = default;
};

const base::json::Record<GraphApiInnerError>& record_of(const GraphApiInnerError*);
const base::json::Record<GraphApiError>& record_of(const GraphApiError*);
const base::json::Record<GraphApiErrorResponse>& record_of(const GraphApiErrorResponse*);

}  // namespace sharepoint
