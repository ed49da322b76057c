// Inside the Graph client: the two request profiles, the reading of answers and error bodies,
// path segments and the log helpers the handles share. Include only from .cpp files: it pulls
// in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "cloud/sharepoint/client/connection.hpp"
#include "http/client.hpp"

namespace sharepoint::client::detail {

inline constexpr std::string_view kClientTarget = "sharepoint::client";

// The Graph request profile (listings and the plain download): at most 2 redirects, https only
// when the base is, failures become GraphSdk. The plain profile: at most 10, failures Http.
enum class Profile { kGraphLibrary, kPlain };

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<http::Header> headers;  // besides Authorization
  std::string_view body;
  bool authorize = true;  // false for upload addresses, which carry their own authorisation
  bool transfer = false;  // a file's bytes go up or come down (http::ClientRequest::transfer)
};

// An answer whose head arrived; its body is still to be read (or dropped).
struct Answer {
  http::Exchange exchange;
  unsigned status = 0;
  std::optional<uint64_t> length;       // Content-Length, when the answer gave one
  std::optional<uint64_t> retry_after;  // Retry-After seconds, when the answer gave them
};

boost::asio::awaitable<base::expected<Answer, http::ClientError>> send(const Connection& conn,
                                                                       Profile profile,
                                                                       const Call& call);
boost::asio::awaitable<base::expected<std::string, http::ClientError>> read_body(Answer& answer);

inline bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// ClientError { kind: Connect, message: "…" }
std::string debug(const http::ClientError& error);
// The error with curl's generic text for its kind in place of the detail, which can name the
// address: for upload addresses, which authorise by themselves.
http::ClientError without_address(const http::ClientError& error);

// Logs "Graph API call failed" (target sharepoint::client) and gives GraphSdk.
SharePointError from_graph_failure(const http::ClientError& error);

// The module of a handle: its target and the event of its copy of the error-body rule.
struct Module {
  std::string_view target;
  std::string_view error_event;
  bool status_on_span = false;
};

// A status outside 200..299 with its body: GraphApi for a Graph error body, Http otherwise.
SharePointError parse_error_response(const Module& module, uint16_t status, std::string_view body);

// The error made of a failed answer, carrying that answer's Retry-After.
inline SharePointError with_retry_after(SharePointError error, const Answer& answer) {
  error.set_retry_after_secs(answer.retry_after);
  return error;
}

// `id` as one path segment; "." and ".." are refused with Http "invalid path segment".
Result<std::string> segment(std::string_view id);

// The reader's fault: its display text, and the debug form that log fields carry.
std::string fault_text(const base::json::Fault& fault);
std::string fault_debug(const base::json::Fault& fault);

// Reads a whole body as T; a fault gives Http with `prefix` and the reader's text.
template <class T>
Result<T> read_as(std::string_view body, std::string_view prefix) {
  auto r = base::json::read_json<T>(body);
  if (!r)
    return base::unexpected(SharePointError::http(std::string(prefix) + fault_text(r.error())));
  return std::move(*r);
}

// None, Some(25)
std::string debug_number(const std::optional<uint64_t>& n);

// A JSON string of `text`.
std::string json_string(std::string_view text);

// Runs `f` with `span` as the thread's current span; never across a co_await.
template <class F>
decltype(auto) in_span(const base::log::Span& span, F&& f) {
  base::log::SpanScope scope(span.ref());
  return f();
}

}  // namespace sharepoint::client::detail
