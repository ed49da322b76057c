/*
 * Filters log records and spans by level and target, then hands what passes to the installed
 * sinks. install() publishes one pipeline through an atomic pointer, and until then nothing is
 * enabled. Opening a span gives it ids and a parent, SpanScope makes it current on its thread, and
 * emit() attaches each record to that current span before calling the sinks. Closing a span stamps
 * its end and passes its data, with the events gathered meanwhile, to the same sinks. Long values
 * are cut before any sink sees them.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace base::log {
namespace {

// Not changed once published, so threads read the filter and the sink list without a lock. Sinks
// are called from whichever thread logs and must do their own locking.
struct Pipeline {
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks;
};

// Null until install(). Loads use acquire so that a thread seeing the pointer also sees the
// finished Pipeline behind it.
std::atomic<Pipeline*> g_pipeline{nullptr};
// An owning reference: the current span's data stays alive while a scope is active, even if its
// Span has been closed.
thread_local SpanRef t_current;

template <size_t N>
void random_id(std::array<uint8_t, N>& id) {
  // One generator per thread, seeded on first use, so ids need no lock. A 16-byte id takes two
  // draws and an 8-byte id one.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Draws again if every byte is zero: W3C trace context treats such an id as invalid, and a zero
  // parent_span_id here means a root span.
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t v = rng();
      for (size_t k = 0; k < 8 && i + k < N; ++k) id[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  } while (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; }));
}

// Uppercase digits give -1, because traceparent is defined in lowercase hex.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Needs exactly two digits per byte and refuses an all-zero result. `out` may be partly written
// when this returns false, so callers must drop it.
template <size_t N>
bool parse_hex(std::string_view text, std::array<uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  bool any = false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
    any |= out[i] != 0;
  }
  return any;
}

// Case does not matter. The numbers equal the Level values so that Filter::enabled can compare
// them directly; -1 lies below them all and stands for off.
std::optional<int> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "off") return -1;
  if (lower == "error") return 4;
  if (lower == "warn") return 3;
  if (lower == "info") return 2;
  if (lower == "debug") return 1;
  if (lower == "trace") return 0;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
    // be.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A plain prefix is not enough: directive "a::b" matches "a::b" and "a::b::c" but not "a::bc",
// since the rest must begin with "::".
bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) {
    return false;
  }
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The most characters of one value (a field, a message) a record carries: values come from
// requests and peers, and a line the size of a document helps no reader and fills the disk.
constexpr size_t kMaxLoggedChars = 200;

void shorten_fields(Fields& fields) {
  for (Field& f : fields) shorten_for_log(f.value);
}

// `leading_space` tells whether text already stands before the fields and needs a separator;
// inside a span's braces it is false.
void append_fields(std::string& out, const Fields& fields, bool leading_space) {
  bool first = !leading_space;
  for (const Field& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(f.name).push_back('=');
    out.append(f.value);
  }
}

// Parents are reached from the inside out, so the chain is collected first and written in reverse,
// giving for instance `outer{a=1}:inner: `. The trailing space appears when there is at least one
// span.
void append_span_chain(std::string& out, const SpanData* span) {
  std::vector<const SpanData*> chain;
  for (const SpanData* s = span; s != nullptr; s = s->parent.get()) chain.push_back(s);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out.append((*it)->name);
    if (!(*it)->fields.empty()) {
      out.push_back('{');
      append_fields(out, (*it)->fields, false);
      out.push_back('}');
    }
    out.push_back(':');
  }
  if (!chain.empty()) out.push_back(' ');
}

class StderrSink final : public Sink {
 public:
  void on_record(const Record& record) override {
    // The line is formatted before the lock is taken, so threads wait on each other just for the
    // write. The newline is part of the same buffer, which keeps lines from running into each
    // other.
    std::string line = format_line(record);
    line.push_back('\n');
    // Standard error is unbuffered: the line goes out in one write.
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached when `level` holds a number outside the enum.
  return "INFO";
}

// The fields take 2 + 32 + 16 + 2 digits plus three dashes, 55 characters, with the dashes at 2,
// 35 and 52. The length test comes first so that the fixed indexes below stay in range.
std::optional<TraceParent> parse_traceparent(std::string_view header, std::string_view tracestate) {
  header = trim(header);
  // version "-" trace-id "-" parent-id "-" flags
  if (header.size() < 55 || header[2] != '-' || header[35] != '-' || header[52] != '-')
    return std::nullopt;
  const std::string_view version = header.substr(0, 2);
  // The standard reserves version ff as invalid. Version 00 must end at 55 characters, while a
  // later version may carry more after a further dash.
  if (hex_value(version[0]) < 0 || hex_value(version[1]) < 0 || version == "ff")
    return std::nullopt;
  if (version == "00" && header.size() != 55) return std::nullopt;
  if (header.size() > 55 && header[55] != '-') return std::nullopt;
  TraceParent p;
  if (!parse_hex(header.substr(3, 32), p.trace_id)) return std::nullopt;
  if (!parse_hex(header.substr(36, 16), p.span_id)) return std::nullopt;
  const int f_hi = hex_value(header[53]);
  const int f_lo = hex_value(header[54]);
  if (f_hi < 0 || f_lo < 0) return std::nullopt;
  p.flags = static_cast<uint8_t>(f_hi * 16 + f_lo);
  p.trace_state = std::string(trim(tracestate));
  return p;
}

// Returns the first field of that name. The pointer refers into `fields` and lives no longer than
// the span data.
const std::string* SpanData::field(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// One bad item rejects the whole list, and so does a list without any directive. Empty items are
// skipped, so "info,,a=off" gives two directives.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  size_t pos = 0;
  // `<=` lets an empty text or a trailing comma yield one last empty item; after the final item
  // `pos` is size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A level name is tried before a target, so a bare "debug" sets the default level even if a
      // module has that name.
      if (auto level = parse_level(item)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(item)) {
        filter.directives_.push_back({std::string(item), 0});  // a bare target enables everything
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    const auto level = parse_level(trim(item.substr(eq + 1)));
    if (!level || !valid_target(target)) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (!d.target.empty() && !target_matches(d.target, target)) continue;
    // Matching directives of equal length name the same target, and `>=` lets the later one win:
    // "info,debug" enables debug. The empty target has length 0 and so yields to any named match.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  if (best == nullptr) return false;  // nothing matched: off, as an empty filter is
  return best->level >= 0 && static_cast<int>(level) >= best->level;
}

void install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks) {
  auto* pipeline = new Pipeline{std::move(filter), std::move(sinks)};
  Pipeline* expected = nullptr;
  // The exchange succeeds just while the pointer is null, so of two racing calls one publishes and
  // the other aborts the process.
  if (!g_pipeline.compare_exchange_strong(expected, pipeline)) {
    std::fputs("failed to set global default subscriber\n", stderr);
    std::abort();
  }
}

bool installed() { return g_pipeline.load() != nullptr; }

bool enabled(Level level, std::string_view target) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p != nullptr && p->filter.enabled(level, target);
}

// Call it once per value: a cut text still has more than 200 characters with its suffix, so a
// second pass would cut it again and report the wrong length.
bool shorten_for_log(std::string& text) {
  if (text.size() <= kMaxLoggedChars) return false;  // no more characters than bytes
  size_t chars = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For 201
    // three-byte characters `cut` becomes 600, the start of character 201, and counting goes on to
    // the end for the total.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxLoggedChars) cut = i;
    ++chars;
  }
  if (chars <= kMaxLoggedChars) return false;
  text.resize(cut);
  text += "\u2026 (" + std::to_string(chars) + " characters)";
  return true;
}

// The filter runs first, so a disabled record costs no shortening. Record holds views and
// references to this call's data; a sink that keeps anything past on_record must copy it.
void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (p == nullptr || !p->filter.enabled(level, target)) return;
  std::string shortened;
  if (message.size() > kMaxLoggedChars) {
    // `message` is redirected to this local string, which must therefore outlive the sink calls.
    shortened = message;
    if (shorten_for_log(shortened)) message = shortened;
  }
  shorten_fields(fields);
  const Record record{level, target, message, fields, t_current.get(), Clock::now()};
  if (const SpanData* span = record.span) {
    // Several threads may have the same span current, so events are appended under its mutex. The
    // lock is released before the sinks run, so they may take it themselves.
    std::lock_guard lock(span->mutex);
    span->events.push_back({record.time, level, std::string(message), fields});
  }
  for (const auto& sink : p->sinks) sink->on_record(record);
}

SpanRef current_span() { return t_current; }

// Does not make the span current; that takes a SpanScope on ref(). A remote parent decides the
// trace id, parent id, state and flags even when a local span is current. Without either parent
// the span starts a new trace.
Span Span::open(Level level, std::string_view target, std::string_view name, Fields fields,
                const std::optional<TraceParent>& remote_parent) {
  Span span;
  if (!enabled(level, target)) return span;
  auto data = std::make_shared<SpanData>();
  data->name = std::string(name);
  data->target = std::string(target);
  data->level = level;
  data->fields = std::move(fields);
  shorten_fields(data->fields);
  data->start = Clock::now();
  random_id(data->span_id);
  if (remote_parent) {
    data->trace_id = remote_parent->trace_id;
    data->parent_span_id = remote_parent->span_id;
    data->trace_state = remote_parent->trace_state;
    data->trace_flags = remote_parent->flags;
  } else if (t_current) {
    data->parent = t_current;
    data->trace_id = t_current->trace_id;
    data->parent_span_id = t_current->span_id;
    data->trace_state = t_current->trace_state;
    data->trace_flags = t_current->trace_flags;
  } else {
    random_id(data->trace_id);
  }
  // The ids follow the remote parent, but the local link is kept so that log lines still show the
  // enclosing spans.
  if (remote_parent && t_current) data->parent = t_current;
  if (const Pipeline* p = g_pipeline.load(std::memory_order_acquire)) {
    for (const auto& sink : p->sinks) sink->on_span_open(*data);
  }
  span.data_ = std::move(data);
  return span;
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // Closes the span held so far; overwriting data_ alone would drop it without telling the
    // sinks.
    close();
    data_ = std::move(other.data_);
  }
  return *this;
}

Span::~Span() { close(); }

// Scopes and child spans may still hold the data, so closing depends on the Span and not on the
// last reference. The reset makes a second call do nothing, as for a moved-from Span.
void Span::close() {
  if (!data_) return;
  data_->end = Clock::now();
  if (const Pipeline* p = g_pipeline.load(std::memory_order_acquire)) {
    for (const auto& sink : p->sinks) sink->on_span_close(*data_);
  }
  data_.reset();
}

// The old span is saved in the initialiser, before the body overwrites it. Nested scopes must end
// in reverse order on the same thread, or a wrong span is restored.
SpanScope::SpanScope(SpanRef span) : previous_(std::move(t_current)) {
  t_current = std::move(span);
}

SpanScope::~SpanScope() { t_current = std::move(previous_); }

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  const std::chrono::sys_seconds secs{std::chrono::seconds(micros / 1'000'000)};
  const auto day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{secs - day};
  const int year = static_cast<int>(date.year());
  // put() below assumes a four-digit year and non-negative values, so other times take the slower
  // formatted print.
  if (micros < 0 || year > 9999) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", year,
                  static_cast<int>(static_cast<unsigned>(date.month())),
                  static_cast<int>(static_cast<unsigned>(date.day())),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(micros % 1'000'000));
    return stamp;
  }
  // Every line carries one: digits written in place cost less than a formatted print.
  std::string stamp = "0000-00-00T00:00:00.000000Z";
  // Fills digits leftwards from just before `end`, with zeros for missing ones: put(26, 250, 6)
  // writes "000250" into the last six digits.
  auto put = [&stamp](size_t end, long long value, int digits) {
    for (int i = 1; i <= digits; ++i, value /= 10)
      stamp[end - i] = static_cast<char>('0' + value % 10);
  };
  put(4, year, 4);
  put(7, static_cast<unsigned>(date.month()), 2);
  put(10, static_cast<unsigned>(date.day()), 2);
  put(13, time.hours().count(), 2);
  put(16, time.minutes().count(), 2);
  put(19, time.seconds().count(), 2);
  put(26, micros % 1'000'000, 6);
  return stamp;
}

std::string format_line(const Record& record) {
  std::string out;
  out.reserve(128 + record.message.size());
  out.append(rfc3339(record.time));
  const std::string_view level = level_name(record.level);
  // Right-aligns the level in six columns: two spaces before WARN, one before ERROR. Names must
  // not exceed six characters, or the unsigned subtraction wraps.
  out.append(6 - level.size(), ' ');
  out.append(level).push_back(' ');
  append_span_chain(out, record.span);
  out.append(record.message);
  // With an empty message the text already ends in a space, so the first field gets none of its
  // own.
  append_fields(out, record.fields, !record.message.empty());
  return out;
}

std::shared_ptr<Sink> stderr_sink() { return std::make_shared<StderrSink>(); }

}  // namespace base::log
