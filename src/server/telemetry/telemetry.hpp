// Process-wide telemetry: the logging pipeline (text on standard error, span export to an OTLP
// collector, error reporting) and the per-request error-reporting transaction.
//
// In main, before anything else:
//   auto reporting = telemetry::init_error_reporting(settings);
//   if (!reporting) { write reporting.error() to stderr; exit non-zero }
//   ... build the runtime, then as the first step of async_main: telemetry::init_tracing(settings);
// Keep `reporting` alive until main returns; its destructor sends what is still pending, and a
// process that ends through exit() first waits (2 s at most) for its queued reports.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace telemetry {

class ReportingClient;
struct TransactionState;

// The telemetry settings as the start-up read them, each present when set.
struct Settings {
  std::optional<std::string> log_filter;          // TAVU_SERVER_LOG
  std::optional<std::string> sentry_dsn;          // SENTRY_DSN
  std::optional<std::string> sentry_release;      // SENTRY_RELEASE
  std::optional<std::string> sentry_environment;  // SENTRY_ENVIRONMENT
  // The OTEL_ variables by name; an empty value counts as unset.
  std::map<std::string, std::string, std::less<>> otel;
};

// The process's error-reporting client; off (and free) when SENTRY_DSN is unset or empty.
class ErrorReporting {
 public:
  ErrorReporting() = default;
  ErrorReporting(ErrorReporting&& other) noexcept;
  ErrorReporting& operator=(ErrorReporting&&) = delete;
  ErrorReporting(const ErrorReporting&) = delete;
  ~ErrorReporting();  // flushes for at most 2 s, then closes the client

  bool enabled() const { return client_ != nullptr; }
  // Waits up to 2 s until pending reports are sent; true when nothing is left.
  bool flush() const;

 private:
  friend base::expected<ErrorReporting, std::string> init_error_reporting(const Settings&);
  std::shared_ptr<ReportingClient> client_;
};

// Starts error reporting from `settings`. The error is "invalid value for DSN: <reason>" when
// SENTRY_DSN holds a non-empty text that is not a DSN; the process must then stop.
base::expected<ErrorReporting, std::string> init_error_reporting(const Settings& settings);

// Builds and installs the logging pipeline (filter from TAVU_SERVER_LOG, OTLP exporter when it
// can be built, text output on standard error, error reporting when it is on) and writes the
// exporter's start-up line to standard error. Once per process, after init_error_reporting().
void init_tracing(const Settings& settings);

// The error-reporting transaction of one request, named "<method> <path>". Spans opened on
// the constructing thread before it next yields (the request's "http.request" span) become its
// children. finish() sends it with the response status; destroying it unfinished sends it as
// cancelled. Does nothing when error reporting is off.
class RequestTransaction {
 public:
  RequestTransaction(std::string_view method, std::string_view path);
  RequestTransaction(RequestTransaction&&) noexcept = default;
  RequestTransaction& operator=(RequestTransaction&&) = delete;
  RequestTransaction(const RequestTransaction&) = delete;
  ~RequestTransaction();

  void finish(int http_status);

 private:
  std::shared_ptr<TransactionState> state_;
};

}  // namespace telemetry
