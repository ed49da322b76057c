// Outbound HTTP(S) on libcurl: `Client`, whose requests are awaitables on the server's
// io_context, and `BlockingClient` for threads outside it. Both set up every transfer the same
// way: http and https only (redirects too), a custom Authorization never carried to another
// host, port or scheme, the path sent as given, no 100-continue, loopback never through a proxy.
// Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "http/message.hpp"

namespace http {

// The outbound connections' settings for the process.
struct ClientSettings {
  std::string ca_bundle;  // a file of trusted TLS roots; empty: the system's
  std::string no_proxy;   // hosts reached without a proxy, as curl reads it; loopback is added
  // Every exchange ends as TimedOut when not done this long after it was sent, unless it is a
  // transfer (ClientRequest::transfer) that still moves at least kMinTransferRate.
  std::chrono::milliseconds deadline{120'000};
};

// Past its deadline, a transfer goes on while each kTransferRateWindow moves at least this many
// bytes a second on average (a paused one, waiting for its reader, is not counted); a slower one
// ends as Stalled.
inline constexpr uint64_t kMinTransferRate = 1024;
inline constexpr std::chrono::seconds kTransferRateWindow{30};

// Sets up libcurl for the process (OpenSSL without exit-time clean-up, since sender threads
// outlive main) with `settings`. Call it at start-up before other threads exist; the clients
// call it too. The first call's settings hold; later calls do nothing.
void init_client(ClientSettings settings = {});

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string_view body;            // sent as is; must outlive the exchange
  std::filesystem::path body_file;  // or, when set, streamed from this file
  // With body_file: sent right before and after the file's bytes (each must outlive the
  // exchange), so that a framed file needs no copy of its own.
  std::string_view body_file_prefix;
  std::string_view body_file_suffix;
  // Or, when not empty, these pieces one after another, read where they lie (each must outlive
  // the exchange): a large body framed by small texts is sent without joining it into one.
  std::vector<std::string_view> body_pieces;
  long max_redirects = 10;  // 0: a 3xx is the answer
  bool https_only = false;  // refuse http, for the request and its redirects
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};    // no byte moved either way for this long
  std::optional<std::chrono::milliseconds> timeout;   // the whole exchange; none by default
  std::optional<std::chrono::milliseconds> deadline;  // none: ClientSettings::deadline
  // The bytes of a file go up or come down: past the deadline the exchange goes on while it
  // moves at least kMinTransferRate. A body from a file or in pieces, or one read with next_chunk
  // or save_body, makes the exchange a transfer too.
  bool transfer = false;
  base::CancelFlag cancel;  // once set, the exchange ends as Cancelled
  // The client of the request this exchange serves: once it has left, the exchange ends as
  // Cancelled and its connection closes.
  std::shared_ptr<const ClientWatch> client;
};

enum class ClientErrorKind {
  InvalidRequest,  // refused before anything was sent
  Connect,
  TimedOut,
  Stalled,
  TooManyRedirects,
  Cancelled,
  BodyTooLarge,
  File,
  Transport,
};

struct ClientError {
  ClientErrorKind kind;
  std::string message;  // never holds a header value or a URL
};

struct ResponseHead {
  unsigned status = 0;
  std::vector<Header> headers;  // of the final answer, in order

  // First header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientResponse {
  ResponseHead head;
  std::string body;
};

class Exchange;

namespace detail {
struct ClientCore;
struct Transfer;
}  // namespace detail

// One connection pool on one io_context. Destroy it after its exchanges, while the io_context
// still exists.
class Client {
 public:
  explicit Client(boost::asio::io_context& io);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Prepares `request` (copied; a body by view is not); nothing is sent before the exchange's
  // first await.
  Exchange start(const ClientRequest& request);
  // The whole answer, its body capped at `max_body` bytes.
  boost::asio::awaitable<base::expected<ClientResponse, ClientError>> fetch(
      const ClientRequest& request, size_t max_body);

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

// One request and its answer: the head first, then the body in one of three ways. Destroying an
// unfinished exchange, or cancelling an await on it, removes its transfer.
class Exchange {
 public:
  // Largest piece next_chunk() hands out; the transfer pauses while that much waits.
  static constexpr size_t kChunkSize = 256 * 1024;

  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  boost::asio::awaitable<base::expected<ResponseHead, ClientError>> head();
  // The next piece of the body; empty at its end.
  boost::asio::awaitable<base::expected<std::string, ClientError>> next_chunk();
  // The rest of the body; BodyTooLarge once it passes `max_body` bytes.
  boost::asio::awaitable<base::expected<std::string, ClientError>> read_body(size_t max_body);
  // Writes the rest of the body to `path` through a temporary file beside it, which replaces
  // `path` at the end; after a failure neither the temporary nor a new `path` remains. Returns
  // the number of bytes written.
  boost::asio::awaitable<base::expected<uint64_t, ClientError>> save_body(
      const std::filesystem::path& path);

 private:
  friend class Client;
  explicit Exchange(std::shared_ptr<detail::Transfer> transfer);
  boost::asio::awaitable<base::expected<std::string, ClientError>> take_chunk();
  std::shared_ptr<detail::Transfer> transfer_;
};

// The rest of `exchange`'s body as the body of an answer, passed on piece by piece as it
// arrives; `length` when the answer announced one.
std::shared_ptr<BodySource> body_source(Exchange exchange, std::optional<uint64_t> length);

// The same transfers for a thread outside the runtime; keeps its connection between requests.
// Used by one thread at a time.
class BlockingClient {
 public:
  BlockingClient();
  ~BlockingClient();
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  base::expected<ClientResponse, ClientError> perform(const ClientRequest& request,
                                                      size_t max_body);

 private:
  void* curl_;
};

}  // namespace http
