// Refusals of request reading: what a route answers, before its handler runs, when the request's
// input cannot be read into its payload. The HTTP layer sends a Rejection as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace api_types {

struct Rejection {
  int status = 400;
  std::string content_type;  // always "text/plain; charset=utf-8"
  std::string body;
};

using Fault = base::json::Fault;

// True for a header value that is visible ASCII (tabs allowed) and parses as a media type
// application/json or application/<anything>+json, parameters allowed, in any letter case.
bool is_json_content_type(std::optional<std::string_view> header);

Rejection reject_content_type();                      // 415
Rejection reject_body_too_large();                    // 413
Rejection reject_unbuffered(std::string_view cause);  // 400, the transport's reason
// 422 for data errors, 400 for syntax errors and an input that ended early.
Rejection reject_fault(const Fault& fault);
// 400, for a query string that does not fit its payload.
Rejection reject_query(std::string_view fault_text);

// The message with which /kirto/parse answers a body that cannot be read, instead of refusing it.
std::string invalid_request_message(const Rejection& rejection);

}  // namespace api_types
