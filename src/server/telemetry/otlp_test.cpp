/*
 * Checks the span exporter from its settings to the bytes it sends. The tests turn a list of
 * variables into Settings, build the sink with build_otlp_exporter() and, where something should
 * be sent, close hand-made spans on it and read what a local FakeReceiver got. No logging pipeline
 * is installed; on_span_close() is called directly. Bodies are read by protobuf field number, so a
 * wrong number or nesting shows up. The export runs on its own thread, hence the waits with time
 * limits and the explicit schedule delays.
 */
#include "server/telemetry/otlp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/testing/scratch.hpp"
#include "server/telemetry/fake_receiver.hpp"

namespace telemetry {
namespace {

using base::log::Level;
using base::log::SpanData;
using namespace std::chrono_literals;
using testing::FakeReceiver;
using testing::pb_all;
using testing::pb_attributes;
using testing::pb_number;
using testing::pb_one;
using testing::settings_of;

// Version, 16-byte trace id, 8-byte parent span id and flags, in hex. The final 01 marks the
// caller's trace as sampled; the variants below that end in 00 are not sampled.
constexpr char kTraceparent[] = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// Turns each pair of hex digits into one raw byte, because ids travel as bytes in the protobuf
// body: "4bf9" becomes the two bytes 0x4b and 0xf9. An odd last digit is dropped, since the loop
// needs a complete pair.
std::string bytes_of(std::string_view hex_text) {
  std::string out;
  for (size_t i = 0; i + 1 < hex_text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex_text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Builds a closed server span that continues the caller's trace, so the flags in `traceparent`
// decide the result of parent-based sampling. The text must be a valid traceparent, as the parse
// result is dereferenced directly.
std::shared_ptr<SpanData> request_span(std::string_view traceparent) {
  auto span = std::make_shared<SpanData>();
  const auto parent = base::log::parse_traceparent(traceparent, "vendor=1");
  span->name = "http.request";
  span->target = "tavu_server::trace_layer";
  // The two otel. fields are instructions to the exporter: they are expected back as the span's
  // name and kind, while the http. fields become plain attributes.
  span->fields = {{"otel.name", "POST /lint/check"},
                  {"otel.kind", "server"},
                  {"http.method", "POST"},
                  {"http.route", "/lint/check"}};
  span->trace_id = parent->trace_id;
  span->parent_span_id = parent->span_id;
  span->trace_state = parent->trace_state;
  span->trace_flags = parent->flags;
  // Every span made here has this same id, so the tests tell batches apart by counting spans.
  span->span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  // A fixed time lets the tests compare exact nanoseconds: the start is 1'700'000'000 s, and the
  // end 1500 us later adds 1'500'000 ns.
  span->start = base::log::Clock::time_point(std::chrono::seconds(1'700'000'000));
  span->end = span->start + 1500us;
  span->events.push_back(
      {span->start + 1us, Level::Info, "lint/check started", {{"lint_id", "7"}}});
  // The Error level is what should mark the span as failed, and having a second event gives an
  // event limit of 1 something to drop.
  span->events.push_back({span->start + 2us, Level::Error, "lint/check failed", {}});
  return span;
}

// The spans of every export request, after checking the envelope around them.
std::vector<std::string> exported_spans(const std::vector<testing::ReceivedRequest>& requests) {
  std::vector<std::string> spans;
  for (const auto& r : requests) {
    // Field 1 of a request holds the resource spans, field 2 of those the scope spans, and field 2
    // of those the spans. The result is flat and keeps the order of the requests.
    for (const auto& resource_spans : pb_all(r.body, 1)) {
      for (const auto& scope_spans : pb_all(resource_spans, 2)) {
        for (auto& s : pb_all(scope_spans, 2)) spans.push_back(std::move(s));
      }
    }
  }
  return spans;
}

// A setting that cannot be honoured must fail the build with a text that names the problem, not be
// ignored. No receiver is needed, because building does not contact one.
TEST(OtlpExporter, RefusesCompressionAndUnusableEndpoints) {
  struct Case {
    const char* name;
    const char* value;
    const char* error_part;
  };
  // Even "none" is refused as a compression setting. The endpoints fail for different reasons: no
  // http scheme in front of the host, another scheme, and an empty host.
  const Case cases[] = {
      {"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip", "OTEL_EXPORTER_OTLP_COMPRESSION=gzip"},
      {"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "none",
       "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION=none"},
      {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "localhost:4318", "invalid endpoint"},
      {"OTEL_EXPORTER_OTLP_ENDPOINT", "ftp://collector", "invalid endpoint"},
      {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http:///v1/traces", "invalid endpoint"},
  };
  for (const auto& c : cases) {
    const Settings env = settings_of({{c.name, c.value}});
    auto exporter = build_otlp_exporter(env.otel);
    // Stops the test here on an unexpected success, since error() below may only be read when
    // there is no value.
    ASSERT_FALSE(exporter) << c.name << "=" << c.value;
    EXPECT_NE(exporter.error().find(c.error_part), std::string::npos) << exporter.error();
  }
  const Settings env = settings_of(
      {{"OTEL_EXPORTER_OTLP_COMPRESSION", ""}, {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", ""}});
  EXPECT_TRUE(build_otlp_exporter(env.otel))
      << "empty variables are unset; the defaults build offline";
}

TEST(OtlpExporter, SendsProtobufSpanWithRemoteParentResourceAndEvents) {
  FakeReceiver collector;
  collector.start();
  // The traces endpoint must win over the general one, whose .invalid host cannot resolve, and its
  // path is used as given. A single span does not fill a batch, so the 20 ms delay is what sends
  // it.
  const Settings env =
      settings_of({{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://unused.invalid:1"},
                   {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.url("/collector/traces")},
                   {"OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=secret%20one, bad header=x,broken"},
                   {"OTEL_RESOURCE_ATTRIBUTES", "service.name=other,deployment.environment=test"},
                   {"OTEL_BSP_SCHEDULE_DELAY", "20"}});
  auto exporter = build_otlp_exporter(env.otel);
  ASSERT_TRUE(exporter) << exporter.error();

  // A caller that does not sample its trace gets no span exported (parent-based sampling).
  auto unsampled = request_span("00-11111111111111111111111111111111-2222222222222222-00");
  (*exporter)->on_span_close(*unsampled);
  (*exporter)->on_span_close(*request_span(kTraceparent));

  const auto requests = collector.wait_for(1, 5s);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/collector/traces");
  EXPECT_EQ(r.headers.at("content-type"), "application/x-protobuf");
  // Header values are percent-decoded: secret%20one arrives with a space.
  EXPECT_EQ(r.headers.at("x-api-key"), "secret one");
  // A header name cannot contain a space, so that entry is dropped without losing the valid one
  // beside it.
  EXPECT_EQ(r.headers.count("bad header"), 0u);

  const std::string resource_spans = pb_one(r.body, 1);
  const auto resource = pb_attributes(pb_one(resource_spans, 1), 1);
  // The fixed service name beats service.name=other from the variable, while the other resource
  // attribute passes through.
  EXPECT_EQ(resource.at("service.name"), "tavu-server");
  EXPECT_EQ(resource.at("deployment.environment"), "test");
  EXPECT_EQ(resource.at("telemetry.sdk.language"), "cpp");
  EXPECT_TRUE(resource.count("telemetry.sdk.name") && resource.count("telemetry.sdk.version"));
  const std::string scope_spans = pb_one(resource_spans, 2);
  const std::string scope = pb_one(scope_spans, 1);
  EXPECT_EQ(pb_one(scope, 1), "tavu-server");
  EXPECT_EQ(pb_one(scope, 2), "") << "no scope version";

  const auto spans = exported_spans(requests);
  // One span out of two closed: the unsampled one was left out, and the trace id below shows which
  // one remained.
  ASSERT_EQ(spans.size(), 1u);
  const std::string& span = spans[0];
  EXPECT_EQ(pb_one(span, 1), bytes_of("4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_EQ(pb_one(span, 2), bytes_of("0102030405060708"));
  EXPECT_EQ(pb_one(span, 3), "vendor=1");
  EXPECT_EQ(pb_one(span, 4), bytes_of("00f067aa0ba902b7"));
  EXPECT_EQ(pb_one(span, 5), "POST /lint/check");
  EXPECT_EQ(pb_number(span, 6), 2u) << "server kind";
  EXPECT_EQ(pb_number(span, 7), 1'700'000'000'000'000'000u);
  // 1500 us after the start, which is 1'500'000 ns.
  EXPECT_EQ(pb_number(span, 8), 1'700'000'000'001'500'000u);
  const auto attributes = pb_attributes(span, 9);
  // Compares the whole map, so otel.name and otel.kind must not also appear as attributes.
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"http.method", "POST"},
                                                            {"http.route", "/lint/check"}}));
  const auto events = pb_all(span, 11);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(pb_number(events[0], 1), 1'700'000'000'000'001'000u);
  EXPECT_EQ(pb_one(events[0], 2), "lint/check started");
  // The exporter adds the event's level as an attribute next to the event's own fields.
  EXPECT_EQ(pb_attributes(events[0], 3),
            (std::map<std::string, std::string>{{"level", "INFO"}, {"lint_id", "7"}}));
  EXPECT_EQ(pb_one(events[1], 2), "lint/check failed");
  // Field 15 is the span's status and field 3 its code, where 2 means error.
  EXPECT_EQ(pb_number(pb_one(span, 15), 3), 2u) << "an ERROR event marks the span as failed";

  // An independent decoder agrees that the body is a well-formed protobuf message.
  const std::string path =
      (base::testing::scratch_folder("tavu-otlp-test", "body") / "otlp_body.bin").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before protoc reads it.
  std::ofstream(path, std::ios::binary) << r.body;
  FILE* protoc = ::popen(("protoc --decode_raw < " + path).c_str(), "r");
  ASSERT_NE(protoc, nullptr);
  std::string decoded;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, protoc)) decoded.append(buf, n);
  // popen() succeeds even when the shell cannot find protoc, so the exit status is what proves
  // that it ran and accepted the body.
  EXPECT_EQ(::pclose(protoc), 0);
  EXPECT_NE(decoded.find("\"POST /lint/check\""), std::string::npos) << decoded;
}

// With a delay of 60 s only a full batch can trigger a request during the test: five spans in
// batches of two give 2 + 2 at once and leave one queued.
TEST(OtlpExporter, BatchesByConfiguredSizeAndLimitsEvents) {
  FakeReceiver collector;
  collector.start();
  // A general endpoint is a base: v1/traces is appended to it, and the trailing slash must not be
  // doubled.
  const Settings env = settings_of({{"OTEL_EXPORTER_OTLP_ENDPOINT", collector.url("/base/")},
                                    {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "2"},
                                    {"OTEL_BSP_SCHEDULE_DELAY", "60000"},
                                    {"OTEL_SPAN_EVENT_COUNT_LIMIT", "1"}});
  auto exporter = build_otlp_exporter(env.otel);
  ASSERT_TRUE(exporter) << exporter.error();
  for (int i = 0; i < 5; ++i) (*exporter)->on_span_close(*request_span(kTraceparent));

  // Full batches go out at once; the fifth span waits for the (long) schedule delay.
  auto requests = collector.wait_for(2, 5s);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/base/v1/traces");
  EXPECT_EQ(exported_spans({requests[0]}).size(), 2u);
  EXPECT_EQ(exported_spans({requests[1]}).size(), 2u);
  const std::string span = exported_spans({requests[0]})[0];
  // Of the span's two events one is kept, and the other is counted in field 12.
  EXPECT_EQ(pb_all(span, 11).size(), 1u);
  EXPECT_EQ(pb_number(span, 12), 1u) << "dropped events are counted";
  EXPECT_EQ(collector.wait_for(3, 200ms).size(), 2u);
}

TEST(OtlpExporter, SamplerSettingsDecideWhatIsExported) {
  struct Case {
    const char* sampler;
    const char* arg;
    const char* traceparent;
    bool exported;
  };
  // always_on and the ratio samplers decide without regard to the caller's flag.
  // parentbased_always_off still exports here because the caller's sampled flag decides; its "off"
  // applies to spans without a parent.
  const Case cases[] = {
      {"always_off", "", kTraceparent, false},
      {"always_on", "", "00-11111111111111111111111111111111-2222222222222222-00", true},
      {"parentbased_always_off", "", kTraceparent, true},
      {"traceidratio", "0", kTraceparent, false},
      {"traceidratio", "1", kTraceparent, true},
  };
  for (const auto& c : cases) {
    // A new receiver for each case keeps a late request from being counted in the next one.
    FakeReceiver collector;
    collector.start();
    const Settings env =
        settings_of({{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.url("/v1/traces")},
                     {"OTEL_BSP_SCHEDULE_DELAY", "1"},
                     {"OTEL_TRACES_SAMPLER", c.sampler},
                     {"OTEL_TRACES_SAMPLER_ARG", c.arg}});
    auto exporter = build_otlp_exporter(env.otel);
    ASSERT_TRUE(exporter);
    (*exporter)->on_span_close(*request_span(c.traceparent));
    // An export may take up to 5 s on a slow machine. Absence can only be shown by waiting, and
    // 150 ms is long next to the 1 ms schedule delay.
    EXPECT_EQ(collector.wait_for(1, c.exported ? 5000ms : 150ms).size(), c.exported ? 1u : 0u)
        << c.sampler << " " << c.arg;
  }
}

}  // namespace
}  // namespace telemetry
