// The process-wide logging pipeline: records with a level, a target (module path such as
// "tavu_server::auth"), a message and named fields; spans that nest and carry W3C trace ids.
// A directive filter decides first; sinks (text output, trace export, error reporting) then see
// what passed. Thread-safe; install() runs once per process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
std::string_view level_name(Level level);  // "TRACE" … "ERROR"

struct Field {
  std::string name;
  std::string value;
};
using Fields = std::vector<Field>;
using Clock = std::chrono::system_clock;

using TraceId = std::array<uint8_t, 16>;
using SpanId = std::array<uint8_t, 8>;

// A parent context extracted from W3C headers.
struct TraceParent {
  TraceId trace_id{};
  SpanId span_id{};
  uint8_t flags = 0;
  std::string trace_state;
};
// Reads a `traceparent` header (version 00 form); nullopt when absent or invalid.
std::optional<TraceParent> parse_traceparent(std::string_view header, std::string_view tracestate);

struct SpanEvent {
  Clock::time_point time;
  Level level;
  std::string message;
  Fields fields;
};

struct SpanData {
  std::string name;
  std::string target;
  Level level = Level::Info;
  Fields fields;
  std::shared_ptr<const SpanData> parent;  // enclosing span in this process
  TraceId trace_id{};
  SpanId span_id{};
  SpanId parent_span_id{};  // zero for a root span
  std::string trace_state;
  uint8_t trace_flags = 0;  // W3C flags of the remote parent, inherited from a local one
  Clock::time_point start;

  const std::string* field(std::string_view name) const;

  // Filled while the span is open; read by sinks when it closes.
  mutable std::mutex mutex;
  mutable std::vector<SpanEvent> events;
  mutable Clock::time_point end;
};
using SpanRef = std::shared_ptr<const SpanData>;

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const Fields& fields;
  const SpanData* span;  // innermost enclosing span, or null
  Clock::time_point time;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void on_span_open(const SpanData&) {}
  virtual void on_record(const Record&) {}
  virtual void on_span_close(const SpanData&) {}
};

// Directives "target=level" or "level", comma-separated; levels off, error, warn, info, debug,
// trace. A target matches itself and its "::" children; the longest matching target wins.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int level;           // -1: off, else the lowest enabled Level
  };
  std::vector<Directive> directives_;
};

// Installs the pipeline; a second call stops the process with
// "failed to set global default subscriber".
void install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks);
bool installed();
bool enabled(Level level, std::string_view target);

// Cuts `text` to its first 200 characters followed by "… (N characters)", N its whole length;
// false, leaving it, when it has no more. Every record's message and field values and every
// span's fields pass through it, whatever their level.
bool shorten_for_log(std::string& text);

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void trace(std::string_view t, std::string_view m, Fields f = {}) {
  emit(Level::Trace, t, m, std::move(f));
}
inline void debug(std::string_view t, std::string_view m, Fields f = {}) {
  emit(Level::Debug, t, m, std::move(f));
}
inline void info(std::string_view t, std::string_view m, Fields f = {}) {
  emit(Level::Info, t, m, std::move(f));
}
inline void warn(std::string_view t, std::string_view m, Fields f = {}) {
  emit(Level::Warn, t, m, std::move(f));
}
inline void error(std::string_view t, std::string_view m, Fields f = {}) {
  emit(Level::Error, t, m, std::move(f));
}

// The innermost span entered on this thread, or null.
SpanRef current_span();

// An open span; it closes (and reaches the sinks) when the last Span owning it is destroyed.
// A span the filter disables is empty: entering it does nothing.
class Span {
 public:
  Span() = default;
  static Span open(Level level, std::string_view target, std::string_view name, Fields fields = {},
                   const std::optional<TraceParent>& remote_parent = std::nullopt);
  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept;
  Span(const Span&) = delete;
  ~Span();

  const SpanRef& ref() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void close();
  SpanRef data_;
};

// Makes `span` the current span of this thread until destroyed. Do not hold across co_await.
class SpanScope {
 public:
  explicit SpanScope(SpanRef span);
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  SpanRef previous_;
};

// RFC 3339 UTC time with microseconds: 2024-05-01T09:30:00.000250Z.
std::string rfc3339(std::chrono::system_clock::time_point t);

// The text form of one record: RFC 3339 UTC time with microseconds, level, the span chain
// "name{field=value …}:" from the outermost, then the message and fields.
std::string format_line(const Record& record);

// Writes format_line() of every record to standard error, one whole line per write.
std::shared_ptr<Sink> stderr_sink();

}  // namespace base::log
