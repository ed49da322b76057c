// The error-reporting client: events and transactions sent as envelopes to the service that a
// DSN names, and the log sink that feeds it (ERROR records become events, INFO and WARN records
// breadcrumbs, INFO-and-above spans transaction spans). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/log.hpp"

namespace telemetry {

// scheme://public_key[:secret_key]@host[:port]/[path/]project_id
struct Dsn {
  std::string text;
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;
  std::string host_port;    // as written, brackets of an IPv6 address included
  std::string path_prefix;  // "/" or "/some/path/"
  std::string project_id;

  // The error text is the reason, without the "invalid value for DSN" prefix.
  static base::expected<Dsn, std::string> parse(std::string_view text);
  std::string envelope_url() const;
};

struct ReportingOptions {
  Dsn dsn;
  std::optional<std::string> release;
  std::string environment = "production";
  size_t max_breadcrumbs = 100;
};

struct TransactionState;

class ReportingClient {
 public:
  explicit ReportingClient(ReportingOptions options);
  ~ReportingClient();  // close(2 s)
  ReportingClient(const ReportingClient&) = delete;
  ReportingClient& operator=(const ReportingClient&) = delete;

  const ReportingOptions& options() const { return options_; }

  // Queues one envelope item ("event" or "transaction") with its JSON payload; dropped when the
  // queue is full, the client is closed, or the service asked us to back off.
  void send(std::string_view item_type, const std::string& event_id, std::string payload);
  // Waits until everything queued has been sent or `timeout` passed; true when all went out.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes, then stops the sender; later sends are dropped.
  void close(std::chrono::milliseconds timeout);

 private:
  struct Sender;
  const ReportingOptions options_;
  std::unique_ptr<Sender> sender_;
};

// The sink that turns records and spans into reports through `client`.
std::shared_ptr<base::log::Sink> error_reporting_sink(std::shared_ptr<ReportingClient> client);

// One request's performance transaction ("http.server"); spans of the request's trace that
// open on the starting thread before it yields become its child spans.
std::shared_ptr<TransactionState> start_transaction(std::shared_ptr<ReportingClient> client,
                                                    std::string_view method, std::string_view path);
void finish_transaction(TransactionState& txn, std::optional<int> http_status);

// A random 32-digit lowercase hex identifier (event ids).
std::string new_event_id();

}  // namespace telemetry
