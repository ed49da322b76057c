/*
 * Builds the client's errors and renders them as text. A factory wraps its fields in one
 * alternative of the payload variant, and message() and debug() each visit that variant with one
 * overload per alternative, so a new alternative does not compile until both handle it. kind() is
 * a cast of the variant's index, which means the enumerators and the alternatives must stay in the
 * same order. For a failed answer, api_error_from_response tries to read the body as Box's error
 * record and falls back to the raw text.
 */
#include "cloud/box_client/box_error.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"

namespace cloud::box_client {

namespace {

constexpr std::string_view kTarget = "box_client::client";

template <class N>
std::string debug_number(const std::optional<N>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

// The code wins over the stored text when it is set. Only errno-style categories get the number
// appended, as in "No such file or directory (os error 2)"; the numbers of other categories, such
// as a resolver's, are not operating system errors.
std::string io_text(const IoError& e) {
  if (!e.code) return e.message;
  if (e.code.category() == std::system_category() || e.code.category() == std::generic_category()) {
    return e.code.message() + " (os error " + std::to_string(e.code.value()) + ")";
  }
  return e.code.message();
}

// Sorts pointers to the entries by key, so the text is the same whatever order the container
// iterates in and no value is copied. The pointers are valid only while `extra` is, which covers
// this call.
std::string debug_extra(const base::json::Extra& extra) {
  std::vector<const std::pair<const std::string, base::json::Value>*> sorted;
  for (const auto& kv : extra) sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::debug_quoted(sorted[i]->first) + ": ";
    base::json::append_value(out, sorted[i]->second.tree());
  }
  return out + "}";
}

}  // namespace

BoxError BoxError::io(std::error_code code) { return BoxError(IoError{code, code.message()}); }
// The empty code makes io_text fall back to the message.
BoxError BoxError::io(std::string message) { return BoxError(IoError{{}, std::move(message)}); }
BoxError BoxError::http(std::string message) { return BoxError(HttpError{std::move(message)}); }
BoxError BoxError::api(ApiError fields) { return BoxError(std::move(fields)); }
BoxError BoxError::json(base::json::Error error) { return BoxError(JsonError{std::move(error)}); }
BoxError BoxError::url(std::string message) { return BoxError(UrlError{std::move(message)}); }
BoxError BoxError::oauth(std::string message) { return BoxError(OAuthError{std::move(message)}); }
BoxError BoxError::invalid_response(std::string message, std::string raw_body) {
  return BoxError(InvalidResponseError{std::move(message), std::move(raw_body)});
}

// Only the Api alternative yields a status; with the other kinds the result is empty, even where
// an HTTP answer was received, as for Json.
std::optional<uint16_t> BoxError::status() const {
  if (const ApiError* a = api_error()) return a->status;
  return std::nullopt;
}

std::string BoxError::message() const {
  struct Display {
    std::string operator()(const IoError& e) const { return "io error: " + io_text(e); }
    std::string operator()(const HttpError& e) const { return "http error: " + e.message; }
    std::string operator()(const ApiError& e) const {
      std::string text = "api error: status=" + std::to_string(e.status);
      if (e.code && !e.code->empty()) text += ", code=" + *e.code;
      if (e.message && !e.message->empty()) text += ", message=" + *e.message;
      return text;
    }
    std::string operator()(const JsonError& e) const {
      return "json parse error: " + e.error.text();
    }
    std::string operator()(const UrlError& e) const { return "url parse error: " + e.message; }
    std::string operator()(const OAuthError& e) const { return "oauth error: " + e.message; }
    std::string operator()(const InvalidResponseError& e) const {
      return "invalid response: " + e.message;
    }
  };
  return std::visit(Display{}, payload_);
}

// Unlike message(), this keeps an absent code (None) apart from an empty one (Some with empty
// text), and it includes the whole raw body.
std::string BoxError::debug() const {
  struct Debug {
    std::string operator()(const IoError& e) const {
      return "Io(" + base::debug_quoted(io_text(e)) + ")";
    }
    std::string operator()(const HttpError& e) const {
      return "Http(" + base::debug_quoted(e.message) + ")";
    }
    std::string operator()(const ApiError& e) const {
      return "Api { status: " + std::to_string(e.status) + ", code: " + debug_optional(e.code) +
             ", message: " + debug_optional(e.message) + ", error: " + debug_form(e.error) +
             ", raw_body: " + base::debug_quoted(e.raw_body) +
             ", retry_after_secs: " + debug_optional(e.retry_after_secs) + " }";
    }
    std::string operator()(const JsonError& e) const {
      return "Json(" + base::debug_quoted(e.error.text()) + ")";
    }
    std::string operator()(const UrlError& e) const {
      return "Url(" + base::debug_quoted(e.message) + ")";
    }
    std::string operator()(const OAuthError& e) const {
      return "OAuth(" + base::debug_quoted(e.message) + ")";
    }
    std::string operator()(const InvalidResponseError& e) const {
      return "InvalidResponse { message: " + base::debug_quoted(e.message) +
             ", raw_body: " + base::debug_quoted(e.raw_body) + " }";
    }
  };
  return std::visit(Debug{}, payload_);
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + base::debug_quoted(*text) + ")" : "None";
}
// There is one overload for each exact width because an optional of 16 bits converts equally well
// to the 32-bit and the 64-bit form; without its own overload the call would be ambiguous.
std::string debug_optional(const std::optional<uint32_t>& number) { return debug_number(number); }
std::string debug_optional(const std::optional<uint64_t>& number) { return debug_number(number); }
std::string debug_optional(const std::optional<uint16_t>& number) { return debug_number(number); }

std::string debug_form(const BoxApiErrorResponse& e) {
  return "BoxApiErrorResponse { kind: " + base::debug_quoted(e.kind) +
         ", status: " + debug_optional(e.status) + ", code: " + debug_optional(e.code) +
         ", message: " + debug_optional(e.message) + ", extra: " + debug_extra(e.extra) + " }";
}

std::optional<uint64_t> retry_after_secs(const std::vector<http::Header>& headers) {
  return http::retry_after_seconds(headers);
}

BoxError api_error_from_response(uint16_t status, std::optional<uint64_t> retry_after,
                                 std::string_view body) {
  ApiError api;
  api.status = status;
  api.retry_after_secs = retry_after;
  // The stored and logged copy is sanitized, while the parser below still reads the bytes as they
  // were received.
  api.raw_body = base::utf::sanitize(body);
  if (auto decoded = read_body<BoxApiErrorResponse>(body)) {
    // Code and message are copied because the whole record is moved into api.error afterwards;
    // moving it first would leave them empty.
    api.code = decoded->code;
    api.message = decoded->message;
    api.error = std::move(*decoded);
  } else {
    base::log::error(kTarget, "failed to parse box api error response",
                     {{"error", decoded.error().text()},
                      {"status", std::to_string(status)},
                      {"raw_body", api.raw_body}});
    // The text goes both into the top-level message and into the record, so a reader of either
    // finds it; the code stays empty. A 502 with the body "Bad Gateway" then displays as "api
    // error: status=502, message=Bad Gateway".
    api.message = api.raw_body;
    api.error.kind = "error";
    api.error.status = status;
    api.error.message = api.raw_body;
  }
  return BoxError::api(std::move(api));
}

}  // namespace cloud::box_client
