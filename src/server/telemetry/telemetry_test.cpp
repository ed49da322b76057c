/*
 * Runs start-up, logging and shutdown as a real process would and checks what reaches standard
 * error, the collector and the report service. A test that installs the pipeline does so in a
 * forked Child, while the parent serves the FakeReceivers whose addresses went into the settings
 * before the fork. The parent then joins the child and compares its exit status, its output files
 * and the received bodies. Failures inside a child show only as exit codes, because its test
 * assertions would not reach the parent.
 */
#include "server/telemetry/telemetry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.hpp"
#include "server/telemetry/fake_receiver.hpp"

namespace telemetry {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeReceiver;
using testing::pb_all;
using testing::pb_number;
using testing::pb_one;
using testing::settings_of;

// The caller's trace: its trace id must turn up in the exported span, the error event and the
// transaction alike. The final 01 marks it as sampled.
constexpr char kParentTraceparent[] = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// Gives an empty string when the file cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The logging pipeline installs once per process, so each case runs in a forked child with
// its standard output and error in files. The child may wait for the parent's go-ahead, which
// keeps it alive until the receivers (served by the parent) have what they expect.
class Child {
 public:
  // The paths and the pipe are made before the fork so that both processes share them. The paths
  // contain the parent's process id, so two Child objects alive at once in one process would write
  // to the same files.
  explicit Child(std::function<int(Child&)> body) {
    const std::string dir = ::testing::TempDir();
    out_path_ = dir + "telemetry_child_" + std::to_string(::getpid()) + ".out";
    err_path_ = dir + "telemetry_child_" + std::to_string(::getpid()) + ".err";
    if (::pipe(go_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go_[1]);
      const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      // Leaves without running the exit handlers and static destructors inherited from the test
      // program. Objects local to `body` are already destroyed by then; a body that calls
      // std::exit() does run the handlers.
      std::_Exit(body(*this));
    }
    ::close(go_[0]);
  }
  // Deletes the output files, so out() and err() must be read before this.
  ~Child() {
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // In the child: waits up to 10 s for release().
  void wait_for_parent() {
    // No byte is ever written: poll() wakes on the hang-up when the parent closes the write end.
    // That works only because the child closed its own copy of that end first.
    pollfd p{go_[0], POLLIN, 0};
    ::poll(&p, 1, 10000);
  }

  void release() {
    if (go_[1] >= 0) ::close(go_[1]);
    // Makes a second call harmless, as join() releases again; without it a reused descriptor
    // number could be closed.
    go_[1] = -1;
  }

  // Releases the child, waits for it and returns its exit status.
  int join() {
    // Comes before waiting, or a child in wait_for_parent() would hold up the join until its 10 s
    // run out.
    release();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, as in a shell: SIGABRT, 6,
    // gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Complete only after join(), since the child may still be writing.
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  std::string out_path_;
  std::string err_path_;
};

std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not give a negative index. 0x4b gives '4' and then
  // 'b'.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Reads the first item of an envelope: a header line, an item header line, then a payload whose
// size is the item header's "length". Cutting by length leaves out whatever follows the payload.
// The item's type is added to the result as "item_type", so one object carries both.
json envelope_payload(const std::string& body) {
  const size_t first = body.find('\n');
  const size_t second = body.find('\n', first + 1);
  const json item = json::parse(body.substr(first + 1, second - first - 1));
  json payload = json::parse(body.substr(second + 1, item.at("length").get<size_t>()));
  payload["item_type"] = item.at("type");
  return payload;
}

// Follows one request through all outputs: the text line, the exported span, the error event and
// the transaction.
TEST(Telemetry, RequestReachesCollectorAndErrorReportService) {
  FakeReceiver collector;
  FakeReceiver reports;
  const Settings env =
      settings_of({{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.url("/v1/traces")},
                   {"OTEL_BSP_SCHEDULE_DELAY", "10"},
                   {"SENTRY_DSN", "http://key@127.0.0.1:" + std::to_string(reports.port()) + "/5"},
                   {"SENTRY_RELEASE", "tavu-server@test"}});
  Child child([&env](Child& self) {
    auto reporting = init_error_reporting(env);
    // The codes 10 and 11 tell the parent which step failed.
    if (!reporting || !reporting->enabled()) return 10;
    init_tracing(env);
    {
      // Opened before the span, so that the span becomes its child. The inner block closes the
      // span before finish() sends the transaction.
      RequestTransaction txn("POST", "/lint/check");
      {
        auto span = base::log::Span::open(base::log::Level::Info, "tavu_server::trace_layer",
                                          "http.request",
                                          {{"otel.name", "POST /lint/check"},
                                           {"otel.kind", "server"},
                                           {"http.method", "POST"},
                                           {"http.route", "/lint/check"}},
                                          base::log::parse_traceparent(kParentTraceparent, ""));
        // Makes the span current, so the messages below are recorded as its events.
        base::log::SpanScope scope(span.ref());
        base::log::info("tavu_server::routes::lint", "lint/check started", {{"lint_id", "9"}});
        base::log::info("zarvi_lint", "filtered out by default");
        base::log::error("tavu_server::routes::lint", "lint/check failed", {{"error", "boom"}});
      }
      txn.finish(401);
    }
    if (!reporting->flush()) return 11;
    // flush() covers only the error reports. Staying alive here gives the exporter's thread time
    // to send the span, which destroying the sink would drop.
    self.wait_for_parent();
    return 0;
  });
  // Started after the fork, so the child does not inherit running receivers. Their addresses are
  // already in `env`.
  collector.start();
  reports.start();

  const auto traces = collector.wait_for(1, 10s);
  // Two envelopes are expected: the error event, then the transaction.
  const auto envelopes = reports.wait_for(2, 10s);
  EXPECT_EQ(child.join(), 0);
  EXPECT_EQ(child.out(), "") << "nothing but the nonce lines may reach standard output";
  const std::string err = child.err();
  EXPECT_NE(err.find("OpenTelemetry OTLP exporter initialized\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" INFO http.request{otel.name=POST /lint/check otel.kind=server "
                     "http.method=POST http.route=/lint/check}: lint/check started lint_id=9\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("filtered out"), std::string::npos) << err;

  ASSERT_EQ(traces.size(), 1u);
  const std::string span = pb_one(pb_one(pb_one(traces[0].body, 1), 2), 2);
  EXPECT_EQ(hex_bytes(pb_one(span, 1)), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(hex_bytes(pb_one(span, 4)), "00f067aa0ba902b7");
  EXPECT_EQ(pb_one(span, 5), "POST /lint/check");
  EXPECT_EQ(pb_number(span, 6), 2u);
  // The info and the error message; the zarvi_lint one was filtered out before it reached the
  // span.
  EXPECT_EQ(pb_all(span, 11).size(), 2u) << "the span's two events";

  ASSERT_EQ(envelopes.size(), 2u);
  const json event = envelope_payload(envelopes[0].body);
  EXPECT_EQ(event.at("item_type"), "event");
  EXPECT_EQ(event.at("message").at("formatted"), "lint/check failed");
  EXPECT_EQ(event.at("release"), "tavu-server@test");
  // The default that remains when SENTRY_ENVIRONMENT is not set.
  EXPECT_EQ(event.at("environment"), "production");
  EXPECT_EQ(event.at("contexts").at("trace").at("trace_id"), "4bf92f3577b34da6a3ce929d0e0e4736");
  // The earlier info message becomes a breadcrumb of the error event; the error itself and the
  // filtered message do not.
  ASSERT_EQ(event.at("breadcrumbs").at("values").size(), 1u);
  EXPECT_EQ(event.at("breadcrumbs").at("values")[0].at("message"), "lint/check started");
  const json txn = envelope_payload(envelopes[1].body);
  EXPECT_EQ(txn.at("item_type"), "transaction");
  EXPECT_EQ(txn.at("transaction"), "POST /lint/check");
  // Derived from the 401 given to finish().
  EXPECT_EQ(txn.at("contexts").at("trace").at("status"), "unauthenticated");
  EXPECT_EQ(txn.at("contexts").at("trace").at("trace_id"), "4bf92f3577b34da6a3ce929d0e0e4736");
  ASSERT_EQ(txn.at("spans").size(), 1u);
  EXPECT_EQ(txn.at("spans")[0].at("op"), "http.request");
}

// The gzip setting keeps the span exporter from being built, so only error reporting is at work.
// The guard's destructor never runs, which leaves the exit handler as the only thing that waits
// for the queued reports.
TEST(Telemetry, ExitAfterAnErrorStillDeliversItsReport) {
  FakeReceiver reports;
  const Settings env =
      settings_of({{"SENTRY_DSN", "http://key@127.0.0.1:" + std::to_string(reports.port()) + "/5"},
                   {"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"}});
  Child child([&env](Child&) -> int {
    // Never destroyed, like the guard in main's frame that exit() skips.
    using Guard = decltype(init_error_reporting(env));
    // Raw static storage has no destructor for exit() to call, unlike a static Guard object.
    alignas(Guard) static unsigned char storage[sizeof(Guard)];
    new (storage) Guard(init_error_reporting(env));
    init_tracing(env);
    base::log::error("tavu_server", "first failure");
    base::log::error("tavu_server", "binding the listener failed", {{"error", "address in use"}});
    std::exit(3);
  });
  // A slow service keeps the second report queued while the child is already exiting.
  reports.reply_with(200, {}, 200ms);
  reports.start();
  // The wait in the exit handler must not change the status passed to exit().
  EXPECT_EQ(child.join(), 3);
  // A short wait is enough, because the child flushed its reports before it ended.
  const auto envelopes = reports.wait_for(2, 1s);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelope_payload(envelopes[1].body).at("extra").at("error"), "address in use");
}

TEST(Telemetry, CompressionSettingLeavesTextOutputOnly) {
  FakeReceiver collector;
  // The filter has a usable first part, but the text as a whole does not parse, so all of it is
  // replaced. Keeping just "info" would let the prh_lint warning through.
  const Settings env =
      settings_of({{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.url("/v1/traces")},
                   {"OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"},
                   {"OTEL_BSP_SCHEDULE_DELAY", "10"},
                   {"TAVU_SERVER_LOG", "info,=nonsense"}});
  Child child([&env](Child&) {
    auto reporting = init_error_reporting(env);
    // No DSN is set, so start-up must succeed with reporting off.
    if (!reporting || reporting->enabled()) return 10;
    init_tracing(env);
    auto span = base::log::Span::open(base::log::Level::Info, "tavu_server", "http.request");
    base::log::SpanScope scope(span.ref());
    base::log::info("tavu_server", "tavu-server listening on 127.0.0.1:50051");
    base::log::warn("prh_lint", "silenced by the default filter");
    return 0;
  });
  collector.start();
  EXPECT_EQ(child.join(), 0);
  const std::string err = child.err();
  // rfind() from position 0 can only match at the start, so this line must be the first output on
  // standard error.
  EXPECT_EQ(err.rfind("Failed to initialize OTLP exporter: compression is not available "
                      "(OTEL_EXPORTER_OTLP_COMPRESSION=gzip)\n",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("tavu-server listening on 127.0.0.1:50051\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("silenced"), std::string::npos)
      << "an unusable filter falls back to the default";
  EXPECT_EQ(collector.wait_for(1, 100ms).size(), 0u);
}

// Needs no child process: neither case installs the pipeline or creates a client.
TEST(Telemetry, InvalidDsnIsAStartUpErrorAndAnEmptyOneTurnsReportingOff) {
  {
    // Has a key and a host but no path, and the project id is read from the path.
    const Settings env = settings_of({{"SENTRY_DSN", "https://no-project@example.com"}});
    const auto reporting = init_error_reporting(env);
    ASSERT_FALSE(reporting);
    EXPECT_EQ(reporting.error(), "invalid value for DSN: missing project id");
  }
  {
    const Settings env = settings_of({{"SENTRY_DSN", ""}});
    const auto reporting = init_error_reporting(env);
    ASSERT_TRUE(reporting);
    EXPECT_FALSE(reporting->enabled());
    RequestTransaction ignored("GET", "/health");  // a no-op without a client
  }
}

}  // namespace
}  // namespace telemetry
