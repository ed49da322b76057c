// The request pattern every operation follows: the address from a base, a path and ids that each
// fill one segment, the bearer header, send, the status and Retry-After from the head, then the
// body. Include only from the client's .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/client.hpp"
#include "http/client.hpp"
#include "http/url.hpp"

namespace cloud::box_client::detail {

// `id` as one path segment; "." and ".." are refused as Http, naming the id.
base::expected<std::string, BoxError> segment(std::string_view id);

struct Call {
  std::string method = "GET";
  std::string url;  // without the query
  http::QueryPairs query;
  std::vector<http::Header> headers;          // besides Authorization
  std::string_view body;                      // must outlive the exchange
  std::vector<std::string_view> body_pieces;  // or these, one after another (likewise)
  std::filesystem::path body_file;            // or this file, between the two texts below
  std::string_view body_file_prefix;
  std::string_view body_file_suffix;
  std::string content_type;  // sent when not empty
  bool transfer = false;     // a file's bytes go up or come down (http::ClientRequest::transfer)
};

// Compact JSON text of a request body; Http when it cannot be written (text that is not UTF-8).
base::expected<std::string, BoxError> json_text(const nlohmann::json& value);

// Span field values: "None", or "Some(…)" with a text quoted and escaped.
std::string debug_opt(std::optional<std::string_view> text);
std::string debug_opt(std::optional<uint32_t> number);
std::string debug_opt(std::optional<uint64_t> number);

// A JSON body as the request carries it.
Call json_call(std::string method, std::string url, const std::string& body);

struct Answer {
  uint16_t status = 0;
  std::optional<uint64_t> retry_after;
  std::string body;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Opened {
  http::Exchange exchange;
  http::ResponseHead head;
  bool success() const { return head.status >= 200 && head.status <= 299; }
};

// The exchange of `call` with its head read: Http when it cannot be built or sent.
boost::asio::awaitable<base::expected<Opened, BoxError>> open(const BoxClient& client,
                                                              const Call& call);
// The whole answer; Http when it cannot be sent or its body cannot be read.
boost::asio::awaitable<base::expected<Answer, BoxError>> send(const BoxClient& client,
                                                              const Call& call);
// The rest of an opened exchange's body as the Api error of a failed answer.
boost::asio::awaitable<BoxError> failure(Opened& opened, const base::log::SpanRef& span);

// A failed answer as its Api error; the error log line (if any) goes into `span`.
BoxError api_failure(const Answer& answer, const base::log::SpanRef& span);

// A 2xx answer read as T, any other as its Api error.
template <class T>
base::expected<T, BoxError> decode(const Answer& answer, const base::log::SpanRef& span) {
  if (!answer.success()) return base::unexpected(api_failure(answer, span));
  auto r = read_body<T>(answer.body);
  if (!r) return base::unexpected(BoxError::json(std::move(r.error())));
  return std::move(*r);
}

// Sends `call` and reads the 2xx body as T.
template <class T>
boost::asio::awaitable<base::expected<T, BoxError>> fetch(const BoxClient& client, const Call& call,
                                                          const base::log::SpanRef& span) {
  auto answer = co_await send(client, call);
  if (!answer) co_return base::unexpected(std::move(answer.error()));
  co_return decode<T>(*answer, span);
}

// A walk over pages as a whole held to the client's listing deadline: its pages are asked through
// client(), each with the time left, and it stops once its client has left or its time is spent.
class PageWalk {
 public:
  // `what` names the walk in its errors ("folder listing").
  PageWalk(const BoxClient& client, std::string what);
  const BoxClient& client() const { return client_; }
  // Before a page: Io when the client of the request has left, Http when the time is spent.
  std::optional<BoxError> stop() const;
  // A page's failure, or the walk's own when its time ran out meanwhile.
  BoxError failed(BoxError page) const;

 private:
  bool spent() const;
  BoxError spent_error() const;
  std::string what_;
  std::chrono::milliseconds deadline_;
  BoxClient client_;
};

// A span of the operation `name` under `target`, opened inside `parent` when it is given.
base::log::Span open_span(std::string_view target, std::string_view name, base::log::Fields fields,
                          const base::log::SpanRef& parent = nullptr);

// An opened 2xx answer as a ContentStream; another status read as its Api error.
inline boost::asio::awaitable<base::expected<ContentStream, BoxError>> content_stream(
    base::expected<Opened, BoxError> opened, const base::log::SpanRef& span) {
  if (!opened) co_return base::unexpected(std::move(opened.error()));
  if (!opened->success()) co_return base::unexpected(co_await failure(*opened, span));
  std::optional<uint64_t> length;
  if (auto text = opened->head.header("content-length")) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec == std::errc() && end == text->data() + text->size()) length = n;
  }
  co_return ContentStream{std::move(opened->exchange), length};
}

}  // namespace cloud::box_client::detail
