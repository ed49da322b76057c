#include "server/telemetry/otlp.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "http/client.hpp"
#include "platform/platform.hpp"
#include "server/telemetry/http_post.hpp"
#include "server/telemetry/sdk_info.hpp"

namespace telemetry {
namespace {

using base::log::SpanData;
using std::chrono::milliseconds;

// --- settings ----------------------------------------------------------------------------------

// An OTEL_ variable that is set but empty counts as unset.
std::optional<std::string> otel_env(const OtelVariables& vars, const char* name) {
  auto found = vars.find(name);
  if (found == vars.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// The traces-specific variable wins over the general one.
std::optional<std::string> otlp_env(const OtelVariables& vars, const char* traces_name,
                                    const char* general_name) {
  if (auto v = otel_env(vars, traces_name)) return v;
  return otel_env(vars, general_name);
}

std::optional<uint64_t> parse_unsigned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

uint64_t env_unsigned(const OtelVariables& vars, const char* name, uint64_t fallback) {
  return parse_unsigned(otel_env(vars, name)).value_or(fallback);
}

// Durations in milliseconds, capped at a day so that deadlines cannot overflow.
milliseconds to_millis(uint64_t ms) { return milliseconds(std::min<uint64_t>(ms, 86'400'000)); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      unsigned value = 0;
      const auto [ptr, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16);
      if (ec == std::errc() && ptr == s.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "key=value,key=value" with percent-encoded values; entries without "=" or key are skipped.
std::vector<std::pair<std::string, std::string>> parse_key_values(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const size_t comma = std::min(text.find(','), text.size());
    const std::string_view item = text.substr(0, comma);
    text.remove_prefix(std::min(comma + 1, text.size()));
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(item.substr(0, eq));
    if (key.empty()) continue;
    out.emplace_back(std::string(key), percent_decode(trim(item.substr(eq + 1))));
  }
  return out;
}

bool header_name_ok(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

enum class RootSampler { AlwaysOn, AlwaysOff, Ratio };

struct Sampler {
  bool parent_based = true;
  RootSampler root = RootSampler::AlwaysOn;
  double ratio = 1.0;
};

Sampler sampler_of(const OtelVariables& vars) {
  Sampler s;
  const std::string name = otel_env(vars, "OTEL_TRACES_SAMPLER").value_or("parentbased_always_on");
  if (name == "always_on" || name == "always_off" || name == "traceidratio") s.parent_based = false;
  if (name == "always_off" || name == "parentbased_always_off") s.root = RootSampler::AlwaysOff;
  if (name == "traceidratio" || name == "parentbased_traceidratio") {
    s.root = RootSampler::Ratio;
    const std::string arg = otel_env(vars, "OTEL_TRACES_SAMPLER_ARG").value_or("1.0");
    char* end = nullptr;
    const double ratio = std::strtod(arg.c_str(), &end);
    if (end != arg.c_str() && *end == '\0' && ratio >= 0.0 && ratio <= 1.0) s.ratio = ratio;
  }
  return s;
}

bool is_zero(const base::log::SpanId& id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

// The decision is taken where the trace enters this process (a root span or a span with a
// remote parent), so every span of one trace gets the same answer.
bool sampled(const Sampler& sampler, const SpanData& span) {
  const SpanData* entry = &span;
  while (entry->parent && entry->parent->span_id == entry->parent_span_id) {
    entry = entry->parent.get();
  }
  if (sampler.parent_based && !is_zero(entry->parent_span_id)) return (entry->trace_flags & 1) != 0;
  switch (sampler.root) {
    case RootSampler::AlwaysOn:
      return true;
    case RootSampler::AlwaysOff:
      return false;
    case RootSampler::Ratio: {
      if (sampler.ratio >= 1.0) return true;
      uint64_t low = 0;
      for (size_t i = 8; i < 16; ++i) low = (low << 8) | entry->trace_id[i];
      const auto bound = static_cast<uint64_t>(sampler.ratio * static_cast<double>(1ULL << 63));
      return (low >> 1) < bound;
    }
  }
  return true;
}

struct SpanLimits {
  explicit SpanLimits(const OtelVariables& vars)
      : attributes(env_unsigned(vars, "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", 128)),
        events(env_unsigned(vars, "OTEL_SPAN_EVENT_COUNT_LIMIT", 128)),
        event_attributes(env_unsigned(vars, "OTEL_EVENT_ATTRIBUTE_COUNT_LIMIT", 128)) {}
  size_t attributes;
  size_t events;
  size_t event_attributes;
};

struct BatchSettings {
  explicit BatchSettings(const OtelVariables& vars)
      : max_queue(env_unsigned(vars, "OTEL_BSP_MAX_QUEUE_SIZE", 2048)),
        delay(to_millis(env_unsigned(vars, "OTEL_BSP_SCHEDULE_DELAY", 5000))),
        max_batch(env_unsigned(vars, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", 512)),
        export_timeout(to_millis(env_unsigned(vars, "OTEL_BSP_EXPORT_TIMEOUT", 30000))) {}
  size_t max_queue;
  milliseconds delay;
  size_t max_batch;
  milliseconds export_timeout;
};

// --- protobuf encoding of the trace protocol subset --------------------------------------------

class Proto {
 public:
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void tag(uint32_t field, uint32_t wire) { varint((field << 3) | wire); }
  void bytes(uint32_t field, std::string_view data) {
    tag(field, 2);
    varint(data.size());
    out_.append(data);
  }
  void uint(uint32_t field, uint64_t v) {
    if (v == 0) return;
    tag(field, 0);
    varint(v);
  }
  void fixed64(uint32_t field, uint64_t v) {
    tag(field, 1);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  template <size_t N>
  void id(uint32_t field, const std::array<uint8_t, N>& id) {
    bytes(field, std::string_view(reinterpret_cast<const char*>(id.data()), N));
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// KeyValue { key = 1; AnyValue value = 2 { string_value = 1 } }
void key_value(Proto& p, uint32_t field, std::string_view key, std::string_view value) {
  Proto any;
  any.bytes(1, value);
  Proto kv;
  kv.bytes(1, key);
  kv.bytes(2, any.str());
  p.bytes(field, kv.str());
}

uint64_t unix_nanos(base::log::Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Span.kind: SPAN_KIND_INTERNAL = 1, SERVER = 2, CLIENT = 3, PRODUCER = 4, CONSUMER = 5.
uint64_t span_kind(const std::string* kind) {
  if (kind == nullptr) return 1;
  std::string k = *kind;
  std::transform(k.begin(), k.end(), k.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (k == "server") return 2;
  if (k == "client") return 3;
  if (k == "producer") return 4;
  if (k == "consumer") return 5;
  return 1;
}

std::string encode_span(const SpanData& span, const SpanLimits& limits) {
  Proto p;
  p.id(1, span.trace_id);
  p.id(2, span.span_id);
  if (!span.trace_state.empty()) p.bytes(3, span.trace_state);
  if (!is_zero(span.parent_span_id)) p.id(4, span.parent_span_id);
  const std::string* name = span.field("otel.name");
  p.bytes(5, name != nullptr ? *name : span.name);
  p.uint(6, span_kind(span.field("otel.kind")));
  p.fixed64(7, unix_nanos(span.start));
  p.fixed64(8, unix_nanos(span.end));
  size_t attributes = 0;
  size_t dropped = 0;
  for (const auto& f : span.fields) {
    if (f.name.starts_with("otel.")) continue;
    if (attributes++ < limits.attributes) {
      key_value(p, 9, f.name, f.value);
    } else {
      ++dropped;
    }
  }
  p.uint(10, dropped);
  std::lock_guard lock(span.mutex);
  bool error = false;
  for (size_t i = 0; i < span.events.size() && i < limits.events; ++i) {
    const auto& e = span.events[i];
    Proto event;
    event.fixed64(1, unix_nanos(e.time));
    event.bytes(2, e.message.empty() ? std::string_view("event") : std::string_view(e.message));
    // The level counts as the event's first attribute.
    const size_t budget = limits.event_attributes;
    if (budget > 0) key_value(event, 3, "level", base::log::level_name(e.level));
    const size_t kept = std::min(e.fields.size(), budget > 0 ? budget - 1 : 0);
    for (size_t k = 0; k < kept; ++k) key_value(event, 3, e.fields[k].name, e.fields[k].value);
    event.uint(4, e.fields.size() + 1 - kept - (budget > 0 ? 1 : 0));
    p.bytes(11, event.str());
  }
  for (const auto& e : span.events) error |= e.level == base::log::Level::Error;
  p.uint(12, span.events.size() - std::min(span.events.size(), limits.events));
  if (error) {
    Proto status;
    status.uint(3, 2);  // STATUS_CODE_ERROR
    p.bytes(15, status.str());
  }
  return std::move(p.str());
}

// Resource { attributes = 1 }: our service name over whatever the resource variables say.
std::string encode_resource(const OtelVariables& vars) {
  std::vector<std::pair<std::string, std::string>> attrs = {
      {"service.name", "tavu-server"},
      {"telemetry.sdk.language", "cpp"},
      {"telemetry.sdk.name", std::string(kSdkName)},
      {"telemetry.sdk.version", std::string(kSdkVersion)},
  };
  for (auto& [key, value] :
       parse_key_values(otel_env(vars, "OTEL_RESOURCE_ATTRIBUTES").value_or(""))) {
    if (key == "service.name") continue;
    auto same =
        std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == key; });
    if (same != attrs.end()) {
      same->second = std::move(value);
    } else {
      attrs.emplace_back(std::move(key), std::move(value));
    }
  }
  Proto resource;
  for (const auto& [key, value] : attrs) key_value(resource, 1, key, value);
  return std::move(resource.str());
}

// --- the exporter with its batch processor -----------------------------------------------------

struct ExporterSettings {
  std::string endpoint;
  Headers headers;
  milliseconds timeout{10000};
};

class OtlpExporter final : public base::log::Sink {
 public:
  OtlpExporter(ExporterSettings settings, const OtelVariables& vars)
      : settings_(std::move(settings)),
        sampler_(sampler_of(vars)),
        limits_(vars),
        batch_(vars),
        resource_(encode_resource(vars)) {
    batch_.max_batch = std::max<size_t>(1, std::min(batch_.max_batch, batch_.max_queue));
    settings_.headers.insert(settings_.headers.begin(), {"Content-Type", "application/x-protobuf"});
    Proto scope;
    scope.bytes(1, "tavu-server");
    scope_ = std::move(scope.str());
    http::init_client();
    thread_ = std::thread([this] { run(); });
  }

  ~OtlpExporter() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cancel_.cancel();
    wake_.notify_all();
    thread_.join();
  }

  void on_span_close(const SpanData& span) override {
    if (!sampled(sampler_, span)) return;
    std::string encoded = encode_span(span, limits_);
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= batch_.max_queue) return;  // full: the span is dropped
      queue_.push_back(std::move(encoded));
      if (queue_.size() != 1 && queue_.size() < batch_.max_batch) return;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    HttpPoster poster(cancel_);
    std::unique_lock lock(mutex_);
    // Spans queued before this thread first runs wait their delay too, not go out one by one.
    auto deadline = std::chrono::steady_clock::now() + batch_.delay;
    while (!stop_) {
      if (queue_.empty()) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        deadline = std::chrono::steady_clock::now() + batch_.delay;
        continue;
      }
      wake_.wait_until(lock, deadline, [&] { return stop_ || queue_.size() >= batch_.max_batch; });
      if (stop_) break;
      std::vector<std::string> spans;
      while (!queue_.empty() && spans.size() < batch_.max_batch) {
        spans.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      export_batch(poster, spans);
      lock.lock();
      deadline = std::chrono::steady_clock::now() + batch_.delay;
    }
  }

  // ExportTraceServiceRequest { ResourceSpans resource_spans = 1 { resource = 1;
  //   ScopeSpans scope_spans = 2 { scope = 1; spans = 2 } } }
  void export_batch(HttpPoster& poster, const std::vector<std::string>& spans) {
    Proto scope_spans;
    scope_spans.bytes(1, scope_);
    for (const auto& s : spans) scope_spans.bytes(2, s);
    Proto resource_spans;
    resource_spans.bytes(1, resource_);
    resource_spans.bytes(2, scope_spans.str());
    Proto request;
    request.bytes(1, resource_spans.str());
    const auto reply = poster.post(settings_.endpoint, settings_.headers, request.str(),
                                   std::min(settings_.timeout, batch_.export_timeout));
    if (cancel_.cancelled()) return;  // shutting down: the batch is dropped on purpose
    std::string failure;
    if (!reply) {
      failure = reply.error();
    } else if (reply->status < 200 || reply->status > 299) {
      failure = "HTTP status " + std::to_string(reply->status);
    }
    // One line when exports start failing, not one per batch while the collector is away.
    if (!failure.empty() && !failing_) {
      std::fprintf(stderr, "OpenTelemetry trace export failed: %s\n", failure.c_str());
    }
    failing_ = !failure.empty();
  }

  ExporterSettings settings_;
  const Sampler sampler_;
  const SpanLimits limits_;
  BatchSettings batch_;
  const std::string resource_;
  std::string scope_;
  bool failing_ = false;  // export thread only

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  const base::CancelFlag cancel_ = base::CancelFlag::make();
  std::thread thread_;
};

base::expected<ExporterSettings, std::string> exporter_settings(const OtelVariables& vars) {
  for (const char* name :
       {"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "OTEL_EXPORTER_OTLP_COMPRESSION"}) {
    if (auto v = otel_env(vars, name)) {
      return base::unexpected("compression is not available (" + std::string(name) + "=" + *v +
                              ")");
    }
  }
  ExporterSettings s;
  if (auto v = otel_env(vars, "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT")) {
    s.endpoint = *v;
  } else if (auto base = otel_env(vars, "OTEL_EXPORTER_OTLP_ENDPOINT")) {
    std::string_view b = *base;
    while (b.ends_with('/')) b.remove_suffix(1);
    s.endpoint = std::string(b) + "/v1/traces";
  } else {
    s.endpoint = "http://localhost:4318/v1/traces";
  }
  const std::string_view e = s.endpoint;
  const size_t authority = e.starts_with("http://") ? 7 : e.starts_with("https://") ? 8 : 0;
  if (authority == 0 || e.size() == authority || e[authority] == '/' || !header_value_ok(e) ||
      e.find(' ') != std::string_view::npos) {
    return base::unexpected("invalid endpoint \"" + s.endpoint +
                            "\": expected an http or https URL");
  }
  if (auto ms = parse_unsigned(
          otlp_env(vars, "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"))) {
    s.timeout = to_millis(*ms);
  }
  for (auto& [name, value] : parse_key_values(
           otlp_env(vars, "OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS")
               .value_or(""))) {
    if (header_name_ok(name) && header_value_ok(value)) s.headers.emplace_back(name, value);
  }
  return s;
}

}  // namespace

base::expected<std::shared_ptr<base::log::Sink>, std::string> build_otlp_exporter(
    const OtelVariables& variables) {
  auto settings = exporter_settings(variables);
  if (!settings) return base::unexpected(std::move(settings).error());
  return std::shared_ptr<base::log::Sink>(
      std::make_shared<OtlpExporter>(std::move(*settings), variables));
}

}  // namespace telemetry
