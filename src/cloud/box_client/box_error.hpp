// The error of every Box client operation: seven kinds, with the display texts that reach the
// users of the /box routes and a debug form that names each field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "cloud/box_client/box_model.hpp"
#include "http/message.hpp"

namespace cloud::box_client {

// A local input/output failure (a download written to a file, the sign-in's listener).
struct IoError {
  std::error_code code;  // empty when the failure has only a text
  std::string message;
};

// A request that could not be built or sent, or a body that could not be read.
struct HttpError {
  std::string message;
};

// The service answered with a status outside 200 to 299.
struct ApiError {
  uint16_t status = 0;
  std::optional<std::string> code;
  std::optional<std::string> message;
  BoxApiErrorResponse error;
  std::string raw_body;  // the body as UTF-8, each ill-formed sequence as U+FFFD
  std::optional<uint64_t> retry_after_secs;
};

// A 2xx body that does not read as its record.
struct JsonError {
  base::json::Error error;
};

// An address the client parses itself does not parse.
struct UrlError {
  std::string message;
};

struct OAuthError {
  std::string message;
};

// A 2xx answer that reads but lacks what the operation needs.
struct InvalidResponseError {
  std::string message;
  std::string raw_body;
};

class BoxError {
 public:
  enum class Kind { Io, Http, Api, Json, Url, OAuth, InvalidResponse };
  using Payload = std::variant<IoError, HttpError, ApiError, JsonError, UrlError, OAuthError,
                               InvalidResponseError>;

  BoxError() = default;  // an empty Http error, for holders that need a default
  explicit BoxError(Payload payload) : payload_(std::move(payload)) {}

  static BoxError io(std::error_code code);
  static BoxError io(std::string message);
  static BoxError http(std::string message);
  static BoxError api(ApiError fields);
  static BoxError json(base::json::Error error);
  static BoxError url(std::string message);
  static BoxError oauth(std::string message);
  static BoxError invalid_response(std::string message, std::string raw_body);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The fields of an Api error, or null.
  const ApiError* api_error() const { return std::get_if<ApiError>(&payload_); }
  const InvalidResponseError* invalid_response_error() const {
    return std::get_if<InvalidResponseError>(&payload_);
  }
  // The HTTP status of an Api error.
  std::optional<uint16_t> status() const;

  // "api error: status=404, code=not_found, message=Not Found": a code or message that Box did
  // not give, or gave empty, is left out.
  std::string message() const;
  // Api { status: 502, code: None, … }
  std::string debug() const;

 private:
  Payload payload_{HttpError{}};
};

// "None", or "Some(" + the text in its debug form + ")".
std::string debug_optional(const std::optional<std::string>& text);
std::string debug_optional(const std::optional<uint32_t>& number);
std::string debug_optional(const std::optional<uint64_t>& number);
std::string debug_optional(const std::optional<uint16_t>& number);
// BoxApiErrorResponse { kind: "error", status: Some(502), … }
std::string debug_form(const BoxApiErrorResponse& error);

// The seconds of the first Retry-After header: visible ASCII and tabs only, trimmed, an optional
// "+" and decimal digits that fit 64 bits; none otherwise.
std::optional<uint64_t> retry_after_secs(const std::vector<http::Header>& headers);

// The Api error for a failed answer; never fails. A body that is not Box's error object is
// logged once at ERROR and becomes the message.
BoxError api_error_from_response(uint16_t status, std::optional<uint64_t> retry_after,
                                 std::string_view body);

}  // namespace cloud::box_client
