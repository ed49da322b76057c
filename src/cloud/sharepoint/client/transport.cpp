/*
 * Carries Graph calls over the HTTP client and turns what goes wrong into SharePointError. A
 * caller builds a Call and awaits send(), which returns as soon as the answer's head is in; the
 * Answer then owns the exchange, and read_body() fetches the rest from it. Failures before or
 * during transfer arrive as ClientError and are mapped by the caller's profile, while an answer
 * with a failure status goes through parse_error_response().
 */
#include "cloud/sharepoint/client/transport.hpp"

#include <charconv>
#include <limits>

#include "base/debug_text.hpp"
#include "base/json_reader.hpp"
#include "base/utf.hpp"
#include "cloud/sharepoint/model/errors.hpp"
#include "http/url.hpp"

namespace sharepoint::client {

std::string Connection::graph_base() const {
  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

namespace detail {

namespace asio = boost::asio;
namespace log = base::log;
using http::ClientError;
using http::ClientErrorKind;

namespace {

// These names end up in GraphSdk errors and in log fields, so callers and tests may compare them
// as text.
std::string_view kind_name(ClientErrorKind kind) {
  switch (kind) {
    case ClientErrorKind::InvalidRequest:
      return "InvalidRequest";
    case ClientErrorKind::Connect:
      return "Connect";
    case ClientErrorKind::TimedOut:
      return "TimedOut";
    case ClientErrorKind::Stalled:
      return "Stalled";
    case ClientErrorKind::TooManyRedirects:
      return "TooManyRedirects";
    case ClientErrorKind::Cancelled:
      return "Cancelled";
    case ClientErrorKind::BodyTooLarge:
      return "BodyTooLarge";
    case ClientErrorKind::File:
      return "File";
    case ClientErrorKind::Transport:
      return "Transport";
  }
  // Reached only by a value that matches no case. The switch has no default, which lets a compiler
  // warn when a new kind is added.
  return "Transport";
}

}  // namespace

// Both references must stay valid until the await is over: an Asio awaitable does not start
// running until it is awaited, and call.body is only a view.
asio::awaitable<base::expected<Answer, ClientError>> send(const Connection& conn, Profile profile,
                                                          const Call& call) {
  // A bad base address matters only to authorised calls; an upload address is complete in itself
  // and doesn't use the base.
  if (call.authorize && conn.base_error) {
    co_return base::unexpected(
        ClientError{ClientErrorKind::InvalidRequest, "invalid base address: " + *conn.base_error});
  }
  if (auto parsed = http::parse_url(call.url); !parsed) {
    co_return base::unexpected(
        ClientError{ClientErrorKind::InvalidRequest, "invalid URL: " + parsed.error()});
  }
  http::ClientRequest request;
  request.method = call.method;
  request.url = call.url;
  if (call.authorize) request.headers.push_back({"Authorization", "Bearer " + conn.access_token});
  request.headers.insert(request.headers.end(), call.headers.begin(), call.headers.end());
  request.body = call.body;
  request.max_redirects = profile == Profile::kGraphLibrary ? 2 : 10;
  // Only the Graph profile can insist on https; under the plain profile this is false whatever the
  // connection says.
  request.https_only = profile == Profile::kGraphLibrary && conn.https_only;
  request.connect_timeout = conn.limits.connect;
  request.stall_timeout = conn.limits.stall;
  request.client = conn.client;
  request.transfer = call.transfer;
  http::Exchange exchange = conn.http->start(request);
  auto head = co_await exchange.head();
  if (!head) co_return base::unexpected(std::move(head).error());
  std::optional<uint64_t> length;
  if (auto text = head->header("content-length")) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    // The length counts only if the whole header text is a number that fits: "25" gives 25, while
    // "25x" or a value over 64 bits leaves it empty and the call goes on.
    if (ec == std::errc() && end == text->data() + text->size()) length = n;
  }
  co_return Answer{std::move(exchange), head->status, length,
                   http::retry_after_seconds(head->headers)};
}

asio::awaitable<base::expected<std::string, ClientError>> read_body(Answer& answer) {
  // The largest size_t means no cap of our own, so the whole body is held in memory however long
  // it is.
  co_return co_await answer.exchange.read_body(std::numeric_limits<size_t>::max());
}

std::string debug(const ClientError& error) {
  return "ClientError { kind: " + std::string(kind_name(error.kind)) +
         ", message: " + base::debug_quoted(error.message) + " }";
}

// Keeps the kind, so callers can still tell the failures apart, and replaces only the message.
ClientError without_address(const ClientError& error) {
  switch (error.kind) {
    case ClientErrorKind::InvalidRequest:
      return {error.kind, "URL using bad/illegal format or missing URL"};
    case ClientErrorKind::Connect:
      return {error.kind, "Couldn't connect to server"};
    case ClientErrorKind::TimedOut:
      return {error.kind, "Timeout was reached"};
    case ClientErrorKind::TooManyRedirects:
      return {error.kind, "Number of redirects hit maximum amount"};
    case ClientErrorKind::Transport:
      return {error.kind, "Failure when sending or receiving data"};
    case ClientErrorKind::Stalled:
    case ClientErrorKind::Cancelled:
    case ClientErrorKind::BodyTooLarge:
    case ClientErrorKind::File:
      return error;  // our own texts, which name no address
  }
  return error;
}

// The message is kept whole in both the record and the error, so a failure on an upload address
// has to go through without_address() instead.
SharePointError from_graph_failure(const ClientError& error) {
  log::error(kClientTarget, "Graph API call failed", {{"error", debug(error)}});
  return SharePointError::graph_sdk({std::string(kind_name(error.kind)), error.message});
}

std::string fault_text(const base::json::Fault& fault) { return fault.text(); }

std::string fault_debug(const base::json::Fault& fault) {
  return "Error { path: " + base::debug_quoted(fault.path) +
         ", message: " + base::debug_quoted(fault.error.message) +
         ", line: " + std::to_string(fault.error.line) +
         ", column: " + std::to_string(fault.error.column) + " }";
}

SharePointError parse_error_response(const Module& module, uint16_t status, std::string_view body) {
  log::Fields span_fields;
  if (module.status_on_span) span_fields.push_back({"status", std::to_string(status)});
  const auto span =
      log::Span::open(log::Level::Info, module.target, "parse_error_response", span_fields);
  // Makes the span current for the rest of the function, so the record logged below for an
  // unreadable body falls inside it.
  log::SpanScope scope(span.ref());
  // The cleaned text is for people to read and is kept on both paths; the JSON reader gets the raw
  // bytes.
  std::string text = base::utf::sanitize(body);
  auto parsed = base::json::read_json<GraphApiErrorResponse>(body);
  if (parsed) {
    GraphApiFailure failure;
    failure.body = std::move(text);
    // Code and message are copied out first, because the whole parsed response is moved into the
    // failure just after.
    failure.code = parsed->error.code;
    failure.message = parsed->error.message;
    failure.error_response = std::move(*parsed);
    failure.status = status;
    return SharePointError::graph_api(std::move(failure));
  }
  log::error(module.target, module.error_event,
             {{"error", fault_debug(parsed.error())}, {"status", std::to_string(status)}});
  return SharePointError::http("Failed to parse graph api error: " + fault_text(parsed.error()) +
                               "; body: " + text);
}

// A slash inside an id is encoded, so "a/b" becomes "a%2Fb" and can't split into two segments.
Result<std::string> segment(std::string_view id) {
  auto encoded = http::strict_path_segment(id);
  if (!encoded) return base::unexpected(SharePointError::http("invalid path segment"));
  return std::move(*encoded);
}

std::string debug_number(const std::optional<uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

std::string json_string(std::string_view text) {
  std::string out;
  base::json::append_string(out, text);
  return out;
}

}  // namespace detail
}  // namespace sharepoint::client
