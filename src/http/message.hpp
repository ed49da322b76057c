// Requests and responses as the handlers see them: plain values, independent of the wire library.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// Set when the client closes its connection while a watched handler runs. Callbacks run once,
// on the connection's thread; one registered after the close runs at once.
class ClientWatch {
 public:
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  void on_gone(std::function<void()> callback);
  void mark_gone();

 private:
  std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> callbacks_;
};

struct Response;
class EventChannel;

// The body of a route with RouteOptions::stream_body, read by its handler in pieces as it
// arrives. Valid while the handler runs.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The announced Content-Length; none for a chunked body.
  virtual std::optional<uint64_t> length() const = 0;
  // The whole body has been read.
  virtual bool ended() const = 0;
  // Appends the body's next bytes to `out` until it holds `up_to` bytes or the body ends; it
  // never appends past `up_to`, so `out` keeps its buffer when its capacity suffices. A failure
  // (the client broke off or stalled, the body passed the route's limit) is the response to
  // send; the connection then closes.
  virtual boost::asio::awaitable<std::optional<Response>> read(std::string& out, size_t up_to) = 0;
};

// The body of an answer that is sent as it is produced, without being held whole.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Sent as Content-Length when known; otherwise the body goes chunked.
  virtual std::optional<uint64_t> length() const = 0;
  // The next piece; empty at the end. None when the body cannot be completed: the connection is
  // then closed, so that the client sees the answer cut short.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

class Request {
 public:
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query; "/" when empty
  std::string query;
  std::vector<Header> headers;
  std::string body;                                     // filled by read_body()
  BodyStream* body_stream = nullptr;                    // instead, for a streamed route
  std::unordered_map<std::string, std::string> params;  // path parameters of the matched route
  // The request's span ("http.request"), set by the trace layer. Handlers enter it around their
  // synchronous steps (never across co_await) so that their spans and records nest under it.
  base::log::SpanRef span;
  std::shared_ptr<ClientWatch> client = std::make_shared<ClientWatch>();

  // First header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;

  // Reads the body under the route's limit; a failure is the response to send (413, 400).
  // The router calls this after the route layers, right before the handler.
  std::function<boost::asio::awaitable<std::optional<Response>>()> read_body;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // Set for a server-sent-event answer: the body is the channel's events, sent chunked and
  // flushed per event, with a keep-alive comment after `keep_alive` without an event.
  std::shared_ptr<EventChannel> events;
  std::chrono::steady_clock::duration keep_alive{};
  // Set for an answer whose body is produced piece by piece (`body` stays empty).
  std::shared_ptr<BodySource> source;

  static Response json(unsigned status, std::string body);
  // 200 with Content-Type "text/event-stream" and Cache-Control "no-cache".
  static Response event_stream(std::shared_ptr<EventChannel> channel,
                               std::chrono::steady_clock::duration keep_alive);
  static Response text(unsigned status, std::string body);
  static Response bytes(unsigned status, std::string content_type, std::string body);
  Response& with_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
using Next = std::function<boost::asio::awaitable<Response>(Request&)>;
// Layers take the rest of the chain by reference: it lives in the router for the process.
using Layer = std::function<boost::asio::awaitable<Response>(Request&, const Next&)>;

bool iequals(std::string_view a, std::string_view b);

// The seconds of the first Retry-After header: visible ASCII and tabs only, trimmed, an optional
// "+" and decimal digits that fit 64 bits; anything else (an HTTP date among them) gives none.
std::optional<uint64_t> retry_after_seconds(const std::vector<Header>& headers);

}  // namespace http
