#include "server/telemetry/error_reporting.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/telemetry/fake_receiver.hpp"

namespace telemetry {
namespace {

using base::log::Level;
using base::log::Record;
using base::log::SpanData;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeReceiver;
using testing::ReceivedRequest;

struct Envelope {
  json header;
  json item;
  json payload;
};

Envelope parse_envelope(const std::string& body) {
  const size_t first = body.find('\n');
  const size_t second = body.find('\n', first + 1);
  Envelope e{json::parse(body.substr(0, first)),
             json::parse(body.substr(first + 1, second - first - 1)),
             {}};
  const std::string payload = body.substr(second + 1, e.item.at("length").get<size_t>());
  e.payload = json::parse(payload);
  return e;
}

ReportingOptions options_for(const FakeReceiver& receiver) {
  ReportingOptions o;
  o.dsn = *Dsn::parse("http://pub1c:s3cret@127.0.0.1:" + std::to_string(receiver.port()) + "/42");
  o.release = "tavu@1.2.3";
  o.environment = "staging";
  return o;
}

void log_to(base::log::Sink& sink, Level level, std::string_view target, std::string_view message,
            const base::log::Fields& fields = {}, const SpanData* span = nullptr) {
  sink.on_record(Record{level, target, message, fields, span, base::log::Clock::now()});
}

std::shared_ptr<SpanData> span_data(std::string name, Level level, std::shared_ptr<SpanData> parent,
                                    uint8_t id) {
  auto s = std::make_shared<SpanData>();
  s->name = std::move(name);
  s->level = level;
  s->parent = parent;
  s->trace_id.fill(0xab);
  s->span_id.fill(id);
  if (parent) s->parent_span_id = parent->span_id;
  s->start = base::log::Clock::now();
  s->end = s->start + 1ms;
  return s;
}

TEST(Dsn, ParsesTheServiceAddressAndRejectsAnythingElse) {
  struct Valid {
    const char* dsn;
    const char* url;
    const char* key;
    const char* secret;
  };
  const Valid valid[] = {
      {"https://abc@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/",
       "abc", ""},
      {"http://k:s@127.0.0.1:9000/sub/path/7", "http://127.0.0.1:9000/sub/path/api/7/envelope/",
       "k", "s"},
      {"https://k@[::1]:8443/3/", "https://[::1]:8443/api/3/envelope/", "k", ""},
  };
  for (const auto& v : valid) {
    const auto dsn = Dsn::parse(v.dsn);
    ASSERT_TRUE(dsn) << v.dsn << ": " << dsn.error();
    EXPECT_EQ(dsn->envelope_url(), v.url);
    EXPECT_EQ(dsn->public_key, v.key);
    EXPECT_EQ(dsn->secret_key, v.secret);
  }
  const std::pair<const char*, const char*> invalid[] = {
      {"not a dsn", "missing scheme"},
      {"ftp://k@host/1", "unsupported scheme"},
      {"https://host/1", "missing public key"},
      {"https://:secret@host/1", "missing public key"},
      {"https://k@/1", "invalid host"},
      {"https://k@host:0/1", "invalid host or port"},
      {"https://k@host:99999/1", "invalid host or port"},
      {"https://k@host", "missing project id"},
      {"https://k@host/", "missing project id"},
      {"https://k\r\nX: y@host/1", "invalid key"},
      {"https://k@host/1%0d", "invalid project id"},
  };
  for (const auto& [text, reason] : invalid) {
    const auto dsn = Dsn::parse(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_NE(dsn.error().find(reason), std::string::npos) << text << ": " << dsn.error();
  }
}

TEST(ErrorReporting, ErrorRecordBecomesEventWithTheLatestHundredBreadcrumbs) {
  FakeReceiver receiver;
  receiver.start();
  auto client = std::make_shared<ReportingClient>(options_for(receiver));
  auto sink = error_reporting_sink(client);
  for (int i = 0; i < 104; ++i) {
    log_to(*sink, Level::Info, "tavu_server", "step " + std::to_string(i));
  }
  log_to(*sink, Level::Warn, "tavu_server::auth", "tavu-server auth rejected",
         {{"reason", "missing"}});
  log_to(*sink, Level::Debug, "tavu_server", "not a breadcrumb");
  log_to(*sink, Level::Error, "tavu_server", "failed to initialize kirto",
         {{"error", "no such file"}});
  ASSERT_TRUE(client->flush(5s));

  const auto requests = receiver.wait_for(1, 5s);
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& r = requests[0];
  EXPECT_EQ(r.target, "/api/42/envelope/");
  EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
  const std::string auth = r.headers.at("x-sentry-auth");
  for (const char* part : {"Sentry sentry_version=7", "sentry_key=pub1c", "sentry_secret=s3cret",
                           "sentry_timestamp=", "sentry_client="}) {
    EXPECT_NE(auth.find(part), std::string::npos) << auth;
  }
  const Envelope e = parse_envelope(r.body);
  EXPECT_EQ(e.item.at("type"), "event");
  EXPECT_EQ(e.header.at("event_id"), e.payload.at("event_id"));
  EXPECT_EQ(e.payload.at("event_id").get<std::string>().size(), 32u);
  EXPECT_EQ(e.payload.at("level"), "error");
  EXPECT_EQ(e.payload.at("logger"), "tavu_server");
  EXPECT_EQ(e.payload.at("message").at("formatted"), "failed to initialize kirto");
  EXPECT_EQ(e.payload.at("extra").at("error"), "no such file");
  EXPECT_EQ(e.payload.at("release"), "tavu@1.2.3");
  EXPECT_EQ(e.payload.at("environment"), "staging");
  EXPECT_FALSE(e.payload.contains("contexts")) << "logged outside any span";

  const json& crumbs = e.payload.at("breadcrumbs").at("values");
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().at("message"), "step 5");
  EXPECT_EQ(crumbs.front().at("level"), "info");
  EXPECT_EQ(crumbs.back().at("message"), "tavu-server auth rejected");
  EXPECT_EQ(crumbs.back().at("level"), "warning");
  EXPECT_EQ(crumbs.back().at("category"), "tavu_server::auth");
  EXPECT_EQ(crumbs.back().at("data").at("reason"), "missing");
}

TEST(ErrorReporting, RequestSpansNestInTheRequestTransaction) {
  FakeReceiver receiver;
  receiver.start();
  auto client = std::make_shared<ReportingClient>(options_for(receiver));
  auto sink = error_reporting_sink(client);

  auto txn = start_transaction(client, "POST", "/lint/check");
  auto request = span_data("http.request", Level::Info, nullptr, 1);
  request->fields = {{"otel.name", "POST /lint/check"}, {"http.route", "/lint/check"}};
  sink->on_span_open(*request);
  auto hidden = span_data("tokenize", Level::Debug, request, 2);
  auto inner = span_data("lint", Level::Info, hidden, 3);
  sink->on_span_open(*hidden);
  sink->on_span_open(*inner);
  log_to(*sink, Level::Error, "tavu_server::routes::lint", "lint/check failed", {}, inner.get());
  sink->on_span_close(*inner);
  sink->on_span_close(*hidden);
  sink->on_span_close(*request);
  finish_transaction(*txn, 401);

  // A span outside any request is a transaction of its own.
  auto background = span_data("doc_similarity.init", Level::Info, nullptr, 4);
  sink->on_span_open(*background);
  sink->on_span_close(*background);
  ASSERT_TRUE(client->flush(5s));

  const auto requests = receiver.wait_for(3, 5s);
  ASSERT_EQ(requests.size(), 3u);
  const Envelope event = parse_envelope(requests[0].body);
  EXPECT_EQ(event.item.at("type"), "event");
  EXPECT_EQ(event.payload.at("transaction"), "POST /lint/check");
  EXPECT_EQ(event.payload.at("contexts").at("trace").at("span_id"), "0303030303030303");

  const Envelope t = parse_envelope(requests[1].body);
  EXPECT_EQ(t.item.at("type"), "transaction");
  EXPECT_EQ(t.payload.at("transaction"), "POST /lint/check");
  const json& trace = t.payload.at("contexts").at("trace");
  EXPECT_EQ(trace.at("op"), "http.server");
  EXPECT_EQ(trace.at("status"), "unauthenticated");
  EXPECT_EQ(trace.at("trace_id"), "abababababababababababababababab") << "the request span's trace";
  const json& spans = t.payload.at("spans");
  ASSERT_EQ(spans.size(), 2u) << spans.dump();
  const json& http = spans[0];
  const json& lint = spans[1];
  EXPECT_EQ(http.at("op"), "http.request");
  EXPECT_EQ(http.at("description"), "POST /lint/check");
  EXPECT_EQ(http.at("parent_span_id"), trace.at("span_id"));
  EXPECT_EQ(http.at("data").at("http.route"), "/lint/check");
  EXPECT_EQ(lint.at("op"), "lint");
  EXPECT_EQ(lint.at("parent_span_id"), "0101010101010101") << "the DEBUG span is skipped";
  EXPECT_EQ(lint.at("trace_id"), trace.at("trace_id"));

  const Envelope standalone = parse_envelope(requests[2].body);
  EXPECT_EQ(standalone.payload.at("transaction"), "doc_similarity.init");
  EXPECT_EQ(standalone.payload.at("contexts").at("trace").at("span_id"), "0404040404040404");
}

TEST(ErrorReporting, BacksOffWhenTheServiceIsRateLimiting) {
  FakeReceiver receiver;
  receiver.reply_with(429, "Retry-After: 60\r\n");
  receiver.start();
  auto client = std::make_shared<ReportingClient>(options_for(receiver));
  auto sink = error_reporting_sink(client);
  log_to(*sink, Level::Error, "tavu_server", "first");
  ASSERT_TRUE(client->flush(5s));
  log_to(*sink, Level::Error, "tavu_server", "second");
  ASSERT_TRUE(client->flush(5s));
  client->close(1s);
  log_to(*sink, Level::Error, "tavu_server", "after close");
  EXPECT_EQ(receiver.wait_for(2, 200ms).size(), 1u);
}

}  // namespace
}  // namespace telemetry
