/*
 * Connects the settings to the log sinks and to the error-reporting client. init_error_reporting()
 * publishes the client in g_client, and init_tracing() and each RequestTransaction take it from
 * there, so they do without error reporting if they run earlier. The ErrorReporting object shares
 * the client and withdraws it on destruction.
 */
#include "server/telemetry/telemetry.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "server/telemetry/error_reporting.hpp"
#include "server/telemetry/otlp.hpp"

namespace telemetry {
namespace {

constexpr std::string_view kDefaultFilter = "info,zarvi_lint=off,zarvi_lint_core=off,prh_lint=off";

// Guards g_client only; flushing and closing happen outside it.
std::mutex g_client_mutex;
std::shared_ptr<ReportingClient> g_client;

// Returns a shared copy, so the client stays alive for the caller even if g_client is reset
// meanwhile.
std::shared_ptr<ReportingClient> active_client() {
  std::lock_guard lock(g_client_mutex);
  return g_client;
}

base::log::Filter filter_of(const Settings& settings) {
  if (const auto& text = settings.log_filter) {
    if (auto filter = base::log::Filter::parse(*text)) return std::move(*filter);
  }
  // Dereferenced directly, so kDefaultFilter must always parse.
  return *base::log::Filter::parse(kDefaultFilter);
}

}  // namespace

// Leaves `other` without a client, so its destructor does not close it.
ErrorReporting::ErrorReporting(ErrorReporting&& other) noexcept
    : client_(std::move(other.client_)) {}

ErrorReporting::~ErrorReporting() {
  if (!client_) return;
  {
    std::lock_guard lock(g_client_mutex);
    // A later init_error_reporting() may have published another client, which must stay.
    if (g_client == client_) g_client.reset();
  }
  // Runs after unlocking, so a wait of up to 2 s does not block active_client().
  client_->close(std::chrono::milliseconds(2000));
}

bool ErrorReporting::flush() const {
  return !client_ || client_->flush(std::chrono::milliseconds(2000));
}

base::expected<ErrorReporting, std::string> init_error_reporting(const Settings& settings) {
  ErrorReporting reporting;
  const auto& text = settings.sentry_dsn;
  if (!text || text->empty()) return reporting;
  auto dsn = Dsn::parse(*text);
  if (!dsn) return base::unexpected("invalid value for DSN: " + dsn.error());
  ReportingOptions options;
  options.dsn = std::move(*dsn);
  options.release = settings.sentry_release;
  if (const auto& environment = settings.sentry_environment) options.environment = *environment;
  reporting.client_ = std::make_shared<ReportingClient>(std::move(options));
  {
    std::lock_guard lock(g_client_mutex);
    g_client = reporting.client_;
  }
  // A start-up failure that calls exit() skips main's destructors; its report still goes out.
  static std::once_flag at_exit;
  // Registers one handler however often this function runs; it looks up the client at exit and
  // does nothing once that is withdrawn.
  std::call_once(at_exit, [] {
    std::atexit([] {
      if (auto client = active_client()) client->flush(std::chrono::milliseconds(2000));
    });
  });
  return reporting;
}

void init_tracing(const Settings& settings) {
  base::log::Filter filter = filter_of(settings);
  std::vector<std::shared_ptr<base::log::Sink>> sinks;
  if (auto exporter = build_otlp_exporter(settings.otel)) {
    sinks.push_back(std::move(*exporter));
    std::fputs("OpenTelemetry OTLP exporter initialized\n", stderr);
  } else {
    // Not fatal: the other sinks are still installed.
    std::fprintf(stderr, "Failed to initialize OTLP exporter: %s\n", exporter.error().c_str());
  }
  sinks.push_back(base::log::stderr_sink());
  if (auto client = active_client()) sinks.push_back(error_reporting_sink(std::move(client)));
  base::log::install(std::move(filter), std::move(sinks));
}

RequestTransaction::RequestTransaction(std::string_view method, std::string_view path) {
  if (auto client = active_client()) state_ = start_transaction(std::move(client), method, path);
}

RequestTransaction::~RequestTransaction() {
  // No status means cancelled. finish() leaves state_ set, so a finished transaction passes
  // through here too.
  if (state_) finish_transaction(*state_, std::nullopt);
}

void RequestTransaction::finish(int http_status) {
  if (state_) finish_transaction(*state_, http_status);
}

}  // namespace telemetry
