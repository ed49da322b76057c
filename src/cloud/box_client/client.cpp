/*
 * Provides the Box client value and the request plumbing its handles share. A BoxClient passes
 * itself to the handles it makes, and its copies point to one http::Client that must outlive them.
 * In `detail`, build() turns a Call and the client's settings into an HTTP request; send() then
 * reads the whole answer, while open() stops after the head and leaves the body to be read later,
 * by failure() when an error is to be made of it. PageWalk puts one common deadline over the
 * requests of a listing.
 */
#include "cloud/box_client/client.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "cloud/box_client/box_file.hpp"
#include "cloud/box_client/box_file_version.hpp"
#include "cloud/box_client/box_folder.hpp"
#include "cloud/box_client/box_representation.hpp"
#include "cloud/box_client/box_search.hpp"
#include "cloud/box_client/box_upload.hpp"
#include "cloud/box_client/box_user.hpp"
#include "cloud/box_client/request.hpp"
#include "http/message.hpp"

namespace cloud::box_client {

namespace log = base::log;

namespace {

constexpr std::string_view kClientTarget = "box_client::client";

// Callers append paths that begin with a slash, so "base//" becomes "base" and "/users/me" does
// not follow a double slash. A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The handle-making span with its one DEBUG line.
void log_handle(std::string_view method, std::string_view type) {
  log::Span span = log::Span::open(log::Level::Info, kClientTarget, method);
  // Entered so that the debug line falls inside the span. The scope is declared after the span and
  // so is left before the span ends.
  log::SpanScope scope(span.ref());
  log::debug(kClientTarget, "creating " + std::string(type) + " handle");
}

}  // namespace

// The bases are passed apart from `endpoints` because they may differ from the ones in it; the
// timeouts and the listing deadline still come from `endpoints`. The HTTP client is kept as a
// pointer and not owned.
BoxClient::BoxClient(http::Client& http, const Endpoints& endpoints, std::string access_token,
                     std::string api_base, std::string upload_base)
    : access_token_(std::move(access_token)),
      api_base_(std::move(api_base)),
      upload_base_(std::move(upload_base)),
      endpoints_(endpoints),
      http_(&http) {}

// Changes a copy, so this client and the handles already made from it keep their own watch.
BoxClient BoxClient::watched_by(std::shared_ptr<const http::ClientWatch> watch) const {
  BoxClient copy = *this;
  copy.watch_ = std::move(watch);
  return copy;
}

// A client without a watch never counts as abandoned.
bool BoxClient::abandoned() const { return watch_ && watch_->gone(); }

// `end` is a point in time, not a duration: requests made one after another through the copy share
// what is left until then.
BoxClient BoxClient::held_until(std::chrono::steady_clock::time_point end) const {
  BoxClient copy = *this;
  copy.until_ = end;
  return copy;
}

BoxClient BoxClient::new_with_access_token(http::Client& http, const Endpoints& endpoints,
                                           std::string access_token) {
  // Records the two bases but not the token.
  log::Span span =
      log::Span::open(log::Level::Info, kClientTarget, "new_with_access_token",
                      {{"api_base", endpoints.api_base}, {"upload_base", endpoints.upload_base}});
  return BoxClient(http, endpoints, std::move(access_token), endpoints.api_base,
                   endpoints.upload_base);
}

BoxClient BoxClient::new_with_base_urls(http::Client& http, const Endpoints& endpoints,
                                        std::string access_token, std::string_view api_base,
                                        std::string_view upload_base) {
  log::Span span = log::Span::open(log::Level::Info, kClientTarget, "new_with_base_urls");
  // The given bases are trimmed here, whereas new_with_access_token takes those in `endpoints` as
  // they stand.
  return BoxClient(http, endpoints, std::move(access_token), without_trailing_slashes(api_base),
                   without_trailing_slashes(upload_base));
}

BoxFolder BoxClient::folder() const {
  log_handle("folder", "BoxFolder");
  return BoxFolder(*this);
}
BoxFile BoxClient::file() const {
  log_handle("file", "BoxFile");
  return BoxFile(*this);
}
BoxFileVersion BoxClient::file_version() const {
  log_handle("file_version", "BoxFileVersion");
  return BoxFileVersion(*this);
}
BoxSearch BoxClient::search() const {
  log_handle("search", "BoxSearch");
  return BoxSearch(*this);
}
BoxUpload BoxClient::upload() const {
  log_handle("upload", "BoxUpload");
  return BoxUpload(*this);
}
box_user::BoxUser BoxClient::user() const {
  log_handle("user", "BoxUser");
  return box_user::BoxUser(*this);
}
BoxRepresentation BoxClient::representation() const {
  log_handle("representation", "BoxRepresentation");
  return BoxRepresentation(*this);
}

namespace detail {

// A refused id becomes an Http error that quotes it, before a request is built from it.
base::expected<std::string, BoxError> segment(std::string_view id) {
  auto s = http::path_segment(id);
  if (!s)
    return base::unexpected(BoxError::http("id " + base::debug_quoted(id) + ": " + s.error()));
  return std::move(*s);
}

// dump() throws on a string that is not valid UTF-8. Catching that here gives callers an error
// value like their other failures, instead of an exception out of a coroutine.
base::expected<std::string, BoxError> json_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::unexpected(
        BoxError::http(std::string("request body cannot be written: ") + e.what()));
  }
}

// With its two overloads, writes a missing value as None and a present one as, say, Some(5), so an
// absent text stays distinct from an empty one.
std::string debug_opt(std::optional<std::string_view> text) {
  return text ? "Some(" + base::debug_quoted(*text) + ")" : "None";
}
std::string debug_opt(std::optional<uint32_t> number) {
  return number ? "Some(" + std::to_string(*number) + ")" : "None";
}
std::string debug_opt(std::optional<uint64_t> number) {
  return number ? "Some(" + std::to_string(*number) + ")" : "None";
}

Call json_call(std::string method, std::string url, const std::string& body) {
  Call call;
  call.method = std::move(method);
  call.url = std::move(url);
  call.body = body;
  call.content_type = "application/json";
  return call;
}

namespace {

// Gathers what one request needs from the client (token, timeouts, watch, deadline) and from the
// call. The several body forms are copied through as they are; the caller fills the one it means.
http::ClientRequest build(const BoxClient& client, const Call& call) {
  http::ClientRequest r;
  r.method = call.method;
  r.url = http::with_query(call.url, call.query);
  r.headers.push_back({"Authorization", "Bearer " + client.access_token()});
  for (const http::Header& h : call.headers) r.headers.push_back(h);
  // A call without a content type sends no such header, rather than an empty one.
  if (!call.content_type.empty()) r.headers.push_back({"Content-Type", call.content_type});
  r.body = call.body;
  r.body_pieces = call.body_pieces;
  r.body_file = call.body_file;
  r.body_file_prefix = call.body_file_prefix;
  r.body_file_suffix = call.body_file_suffix;
  r.connect_timeout = client.endpoints().connect_timeout;
  r.stall_timeout = client.endpoints().stall_timeout;
  r.client = client.watch();
  r.transfer = call.transfer;
  if (client.until()) {
    // Turns the fixed end into the time left at this moment. Rounding up makes 1.2 ms into 2, and
    // the lower bound below makes an end that passed 250 ms ago into 1, so the deadline is never
    // zero or negative.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *client.until() - std::chrono::steady_clock::now());
    r.deadline = std::max(left, std::chrono::milliseconds(1));
  }
  return r;
}

// The largest size_t, which in effect sets no limit on the body.
constexpr size_t kWholeBody = std::numeric_limits<size_t>::max();

}  // namespace

// Returns once the head is there, whatever its status, so the caller has to check that. The
// exchange moves into Opened because the body is still to be read from it.
boost::asio::awaitable<base::expected<Opened, BoxError>> open(const BoxClient& client,
                                                              const Call& call) {
  http::Exchange exchange = client.http().start(build(client, call));
  auto head = co_await exchange.head();
  if (!head) co_return base::unexpected(BoxError::http(std::move(head.error().message)));
  co_return Opened{std::move(exchange), std::move(*head)};
}

// An error here means that the exchange itself failed. A 404 or 409 is an ordinary Answer, which
// is why callers test success() afterwards.
boost::asio::awaitable<base::expected<Answer, BoxError>> send(const BoxClient& client,
                                                              const Call& call) {
  http::Exchange exchange = client.http().start(build(client, call));
  auto head = co_await exchange.head();
  if (!head) co_return base::unexpected(BoxError::http(std::move(head.error().message)));
  Answer answer;
  answer.status = static_cast<uint16_t>(head->status);
  answer.retry_after = retry_after_secs(head->headers);
  auto body = co_await exchange.read_body(kWholeBody);
  // If the body breaks off, the status already received is dropped and the caller sees an Http
  // error.
  if (!body) co_return base::unexpected(BoxError::http(std::move(body.error().message)));
  answer.body = std::move(*body);
  co_return answer;
}

// Reads the rest of the body from `opened`, which must outlive the task. If that read fails, the
// result is an Http error in place of the one the status would have given.
boost::asio::awaitable<BoxError> failure(Opened& opened, const log::SpanRef& span) {
  Answer answer;
  answer.status = static_cast<uint16_t>(opened.head.status);
  answer.retry_after = retry_after_secs(opened.head.headers);
  auto body = co_await opened.exchange.read_body(kWholeBody);
  if (!body) co_return BoxError::http(std::move(body.error().message));
  answer.body = std::move(*body);
  co_return api_failure(answer, span);
}

BoxError api_failure(const Answer& answer, const log::SpanRef& span) {
  // Entered so that what is logged while the error is built falls under the caller's span.
  log::SpanScope scope(span);
  return api_error_from_response(answer.status, answer.retry_after, answer.body);
}

// The end is fixed once, for the whole walk: with a deadline of 30000 ms, a page requested after
// 29000 ms has 1000 left. `client_` is computed from `deadline_`, so `deadline_` must be declared
// before it.
PageWalk::PageWalk(const BoxClient& client, std::string what)
    : what_(std::move(what)),
      deadline_(client.endpoints().listing_deadline),
      client_(client.held_until(std::chrono::steady_clock::now() + deadline_)) {}

std::optional<BoxError> PageWalk::stop() const {
  // Checked before the deadline, so a walk that is both abandoned and late reports the
  // abandonment, as an Io error.
  if (client_.abandoned()) return BoxError::io(what_ + " abandoned by the client");
  if (spent()) return spent_error();
  return std::nullopt;
}

// An Http error after the end has passed is replaced by the walk's own message, as the shared
// deadline bounds the page's request too. Errors of other kinds, such as an Api error, are passed
// on even then.
BoxError PageWalk::failed(BoxError page) const {
  return page.kind() == BoxError::Kind::Http && spent() ? spent_error() : std::move(page);
}

// Dereferences without a check, which relies on the constructor having set the end through
// held_until.
bool PageWalk::spent() const { return std::chrono::steady_clock::now() >= *client_.until(); }

BoxError PageWalk::spent_error() const {
  return BoxError::http(what_ + " not done within " + std::to_string(deadline_.count()) + " ms");
}

// A given parent is entered just while the new span is opened; the scope ends on return, and the
// span lives on with the caller. Without a parent the span opens in whatever context is current.
log::Span open_span(std::string_view target, std::string_view name, log::Fields fields,
                    const log::SpanRef& parent) {
  if (parent) {
    log::SpanScope scope(parent);
    return log::Span::open(log::Level::Info, target, name, std::move(fields));
  }
  return log::Span::open(log::Level::Info, target, name, std::move(fields));
}

}  // namespace detail

}  // namespace cloud::box_client
