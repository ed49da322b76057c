/*
 * Turns log records and spans into JSON events and transactions and posts them as Sentry
 * envelopes. The log sink makes an event of an error record and gathers closed spans under their
 * outermost reported span. A request's transaction takes those spans over and is sent when the
 * request finishes; a root span outside a request is sent as it closes. Both paths end in a
 * bounded queue emptied by one background thread, so callers don't wait for the network. A
 * transaction must be started on the thread that then opens its request span, because a
 * thread-local links the two.
 */
#include "server/telemetry/error_reporting.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/client.hpp"
#include "platform/platform.hpp"
#include "server/telemetry/http_post.hpp"
#include "server/telemetry/sdk_info.hpp"

namespace telemetry {
namespace {

using base::log::Level;
using base::log::rfc3339;
using base::log::SpanData;
using json = nlohmann::json;
using std::chrono::milliseconds;

// Counts waiting envelopes only. The one being posted has already left the queue, so up to 65 can
// be held at once.
constexpr size_t kMaxQueuedEnvelopes = 64;
constexpr size_t kMaxTransactionSpans = 1000;
constexpr milliseconds kRequestTimeout{30000};
constexpr std::chrono::seconds kDefaultBackOff{60};

// The cast is needed because std::isalnum has undefined behaviour for a negative char, which a
// non-ASCII byte can be.
bool unreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

// Also true for an empty string, so a caller that needs a value has to test for emptiness itself;
// an empty secret key passes on purpose of this rule.
bool all_unreserved(std::string_view s) { return std::all_of(s.begin(), s.end(), unreserved); }

// Accepts a host name or a bracketed IP address, with an optional port from 1 to 65535. A colon
// with nothing after it is refused in both forms.
bool valid_host_port(std::string_view hp) {
  std::string_view port;
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view ip = hp.substr(1, close - 1);
    if (!std::all_of(ip.begin(), ip.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
      return false;
    }
    const std::string_view rest = hp.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
    if (rest == ":") return false;
  } else {
    const size_t colon = hp.find(':');
    const std::string_view host = hp.substr(0, colon);
    if (host.empty() || !all_unreserved(host)) return false;
    if (colon != std::string_view::npos) {
      port = hp.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (!port.empty()) {
    unsigned value = 0;
    // from_chars stops at the first character that is not a digit, so comparing ptr with the end
    // is what refuses "80x"; "70000" parses fully and fails the range test instead.
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      return false;
    }
  }
  return true;
}

// Writes two digits per byte, high half first: the bytes 0x0a 0xff give "0aff".
std::string hex(const uint8_t* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

template <size_t N>
std::string hex(const std::array<uint8_t, N>& id) {
  return hex(id.data(), N);
}

// Returns 2 * bytes digits. If the platform's random source fails, a generator kept per thread
// fills the buffer, so an id is still produced and no lock is needed.
std::string random_hex(size_t bytes) {
  std::vector<uint8_t> buf(bytes);
  if (!platform::random_bytes(buf)) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
  }
  return hex(buf.data(), buf.size());
}

json fields_json(const base::log::Fields& fields) {
  json out = json::object();
  // Assignment by name means that of two fields with the same name the later one wins.
  for (const auto& f : fields) out[f.name] = f.value;
  return out;
}

json sdk_json() { return {{"name", kSdkName}, {"version", kSdkVersion}}; }

void add_common(json& payload, const ReportingOptions& options) {
  payload["platform"] = "native";
  if (options.release) payload["release"] = *options.release;
  payload["environment"] = options.environment;
  payload["sdk"] = sdk_json();
}

// Span statuses of the report protocol for an HTTP response status.
std::string_view status_for_http(int status) {
  // Codes without a case of their own fall to the range tests after the switch: 302 gives "ok",
  // 422 gives "invalid_argument" and 502 gives "internal_error".
  switch (status) {
    case 400:
      return "invalid_argument";
    case 401:
      return "unauthenticated";
    case 403:
      return "permission_denied";
    case 404:
      return "not_found";
    case 409:
      return "already_exists";
    case 429:
      return "resource_exhausted";
    case 499:
      return "cancelled";
    case 500:
      return "internal_error";
    case 501:
      return "unimplemented";
    case 503:
      return "unavailable";
    case 504:
      return "deadline_exceeded";
    default:
      break;
  }
  if (status < 400) return "ok";
  if (status < 500) return "invalid_argument";
  return "internal_error";
}

// Relies on Level being ordered by rising severity. The sink applies this test on both open and
// close, so a span is either tracked at both ends or ignored at both.
bool reported(const SpanData& span) { return span.level >= Level::Info; }

// The nearest enclosing span that is reported, or null.
const SpanData* reported_parent(const SpanData& span) {
  // Skips unreported spans in between. With an Info span A around a Debug span B around an Info
  // span C, the parent of C is A, so the sent tree has no link to a span that was left out.
  for (const SpanData* p = span.parent.get(); p != nullptr; p = p->parent.get()) {
    if (reported(*p)) return p;
  }
  return nullptr;
}

const SpanData* reported_root(const SpanData& span) {
  // Starts from the span itself, so a span without a reported ancestor is its own root. Callers
  // pass reported spans only, which makes the result a valid key into the sink's roots_.
  const SpanData* root = &span;
  while (const SpanData* p = reported_parent(*root)) root = p;
  return root;
}

std::string description(const SpanData& span) {
  // The request layer sets this field to method and path, which tells requests apart although
  // their spans share one name.
  const std::string* name = span.field("otel.name");
  return name != nullptr ? *name : span.name;
}

json span_json(const SpanData& span, const std::string& trace_id, const std::string& parent_id) {
  json out = {{"trace_id", trace_id},
              {"span_id", hex(span.span_id)},
              {"op", span.name},
              {"description", description(span)},
              {"start_timestamp", rfc3339(span.start)},
              {"timestamp", rfc3339(span.end)}};
  if (!parent_id.empty()) out["parent_span_id"] = parent_id;
  if (!span.fields.empty()) out["data"] = fields_json(span.fields);
  return out;
}

}  // namespace

// --- DSN -----------------------------------------------------------------------------------------

base::expected<Dsn, std::string> Dsn::parse(std::string_view text) {
  Dsn dsn;
  dsn.text = std::string(text);
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return base::unexpected(std::string("missing scheme"));
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return base::unexpected("unsupported scheme \"" + dsn.scheme + "\"");
  }
  std::string_view rest = text.substr(sep + 3);
  // Without a slash, find returns npos and min turns it into the full length: the authority takes
  // everything and the path is empty, which fails below as a missing project id.
  const size_t path_start = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);
  // Splits at the last '@', so an earlier one stays in the key part and is refused there by the
  // character check.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0)
    return base::unexpected(std::string("missing public key"));
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  dsn.public_key = std::string(userinfo.substr(0, colon));
  if (colon != std::string_view::npos) dsn.secret_key = std::string(userinfo.substr(colon + 1));
  if (dsn.public_key.empty()) return base::unexpected(std::string("missing public key"));
  if (!all_unreserved(dsn.public_key) || !all_unreserved(dsn.secret_key)) {
    return base::unexpected(std::string("invalid key"));
  }
  dsn.host_port = std::string(authority.substr(at + 1));
  if (!valid_host_port(dsn.host_port)) return base::unexpected(std::string("invalid host or port"));
  // The path is cut at the query, stripped of trailing slashes and split at its last slash:
  // "/a/b/42/?x=1" becomes "/a/b/42", giving project id "42" and prefix "/a/b/". A lone "/" is
  // kept by the loop and then refused, as nothing follows its slash.
  const size_t query = std::min(path.find_first_of("?#"), path.size());
  path = path.substr(0, query);
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t last = path.rfind('/');
  if (last == std::string_view::npos || last + 1 == path.size()) {
    return base::unexpected(std::string("missing project id"));
  }
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path_prefix = std::string(path.substr(0, last + 1));
  if (!all_unreserved(dsn.project_id)) return base::unexpected(std::string("invalid project id"));
  for (char c : dsn.path_prefix) {
    if (c != '/' && !unreserved(c)) return base::unexpected(std::string("invalid path"));
  }
  return dsn;
}

// The prefix begins and ends with a slash, so the parts join without adding one: prefix "/a/b/"
// and project "42" give the path "/a/b/api/42/envelope/".
std::string Dsn::envelope_url() const {
  return scheme + "://" + host_port + path_prefix + "api/" + project_id + "/envelope/";
}

std::string new_event_id() { return random_hex(16); }

// --- the sender thread ---------------------------------------------------------------------------

struct ReportingClient::Sender {
  // Copies what it needs out of the options into url and auth. The thread starts last, when
  // everything run() reads has been set.
  explicit Sender(const ReportingOptions& options) : url(options.dsn.envelope_url()) {
    auth = "Sentry sentry_version=7, sentry_client=" + std::string(kSdkName) + "/" +
           std::string(kSdkVersion) + ", sentry_key=" + options.dsn.public_key;
    if (!options.dsn.secret_key.empty()) auth += ", sentry_secret=" + options.dsn.secret_key;
    http::init_client();
    thread = std::thread([this] { run(); });
  }

  // Holds the lock except while posting, so enqueue() and flush() are not blocked by a slow
  // request. A stop does not end the loop while envelopes remain; close() empties the queue itself
  // when it will not wait for them.
  void run() {
    HttpPoster poster(cancel);
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;  // stopping with nothing left
      std::string body = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop. Otherwise flush() could see an empty queue and report
      // success while this envelope is still on its way.
      busy = true;
      lock.unlock();
      post(poster, body);
      lock.lock();
      busy = false;
      idle.notify_all();
    }
  }

  void post(HttpPoster& poster, const std::string& body) {
    const auto now = std::chrono::system_clock::now();
    // During a back-off the envelope is dropped, not put back, since run() has already taken it
    // off the queue.
    if (now < backoff_until) return;
    const Headers headers = {
        {"Content-Type", "application/x-sentry-envelope"},
        {"X-Sentry-Auth",
         auth + ", sentry_timestamp=" +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch())
                                .count())}};
    const auto reply = poster.post(url, headers, body, kRequestTimeout);
    if (reply && reply->status == 429) {
      uint64_t secs = 0;
      const std::string& ra = reply->retry_after;
      const auto [ptr, ec] = std::from_chars(ra.data(), ra.data() + ra.size(), secs);
      // Retry-After counts only as a whole number of seconds up to one day: "120" pauses for 120
      // seconds, while an empty value, a date or "90000" gives the default of 60.
      const bool ok = ec == std::errc() && ptr == ra.data() + ra.size() && secs <= 86400;
      backoff_until = now + (ok ? std::chrono::seconds(secs) : kDefaultBackOff);
    }
  }

  void enqueue(std::string body) {
    {
      std::lock_guard lock(mutex);
      // A full queue drops the new envelope and keeps the older ones. Neither this nor a stopped
      // sender is reported to the caller.
      if (stop || queue.size() >= kMaxQueuedEnvelopes) return;
      queue.push_back(std::move(body));
    }
    wake.notify_all();
  }

  // True once nothing is queued or being posted, false when the timeout passes first. Envelopes
  // queued during the wait extend it.
  bool flush(milliseconds timeout) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout, [&] { return queue.empty() && !busy; });
  }

  // Gives queued envelopes up to the timeout, then discards the rest and cancels a post in
  // progress so that join() need not wait for the request timeout. A later call finds stop set and
  // returns, so an explicit close followed by the destructor joins only once.
  void close(milliseconds timeout) {
    const bool drained = flush(timeout);
    {
      std::lock_guard lock(mutex);
      if (stop) return;
      stop = true;
      if (!drained) queue.clear();
    }
    cancel.cancel();
    wake.notify_all();
    thread.join();
  }

  const std::string url;
  std::string auth;
  std::chrono::system_clock::time_point backoff_until;  // sender thread only

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::string> queue;
  bool busy = false;
  bool stop = false;
  const base::CancelFlag cancel = base::CancelFlag::make();
  std::thread thread;
};

// The sender is built from options_ because the parameter has been moved from by then; options_
// therefore has to be declared before sender_.
ReportingClient::ReportingClient(ReportingOptions options)
    : options_(std::move(options)), sender_(std::make_unique<Sender>(options_)) {}

ReportingClient::~ReportingClient() { close(milliseconds(2000)); }

void ReportingClient::send(std::string_view item_type, const std::string& event_id,
                           std::string payload) {
  const json header = {{"event_id", event_id},
                       {"dsn", options_.dsn.text},
                       {"sent_at", rfc3339(std::chrono::system_clock::now())},
                       {"sdk", sdk_json()}};
  const json item = {
      {"type", item_type}, {"length", payload.size()}, {"content_type", "application/json"}};
  // An envelope is three lines: header, item header and payload. dump() without indentation
  // escapes line breaks within strings, so each JSON text stays on one line. The length counts the
  // payload's bytes without the final newline.
  std::string body = header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
  sender_->enqueue(std::move(body));
}

bool ReportingClient::flush(milliseconds timeout) { return sender_->flush(timeout); }

void ReportingClient::close(milliseconds timeout) { sender_->close(timeout); }

// --- transactions --------------------------------------------------------------------------------

struct TransactionState {
  std::shared_ptr<ReportingClient> client;
  std::string name;
  std::string method;
  std::string span_id = random_hex(8);
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();

  // Guards trace_id, spans and finished. The fields above are set before the transaction is shared
  // and don't change afterwards, so they are read without it.
  std::mutex mutex;
  std::string trace_id;  // the request span's trace once it opens; random otherwise
  std::vector<json> spans;
  bool finished = false;
};

namespace {

// The transaction started last on this thread, until a request span claims it.
thread_local std::weak_ptr<TransactionState> t_pending_transaction;

void send_transaction(ReportingClient& client, json payload) {
  const std::string event_id = new_event_id();
  payload["type"] = "transaction";
  payload["event_id"] = event_id;
  add_common(payload, client.options());
  client.send("transaction", event_id, payload.dump());
}

}  // namespace

std::shared_ptr<TransactionState> start_transaction(std::shared_ptr<ReportingClient> client,
                                                    std::string_view method,
                                                    std::string_view path) {
  auto txn = std::make_shared<TransactionState>();
  txn->client = std::move(client);
  txn->method = std::string(method);
  txn->name = std::string(method) + " " + std::string(path);
  // Only a weak reference is left for the sink, so a transaction abandoned by its owner expires
  // and is not picked up. A second start on this thread replaces the first as the pending one.
  t_pending_transaction = txn;
  return txn;
}

// Sends the transaction once; later calls return at the finished flag. Spans are moved out here,
// so a request span has to close before this call to be included. Without an HTTP status the
// request counts as cancelled.
void finish_transaction(TransactionState& txn, std::optional<int> http_status) {
  json payload;
  {
    std::lock_guard lock(txn.mutex);
    if (txn.finished) return;
    txn.finished = true;
    if (txn.trace_id.empty()) txn.trace_id = random_hex(16);
    json trace = {{"trace_id", txn.trace_id},
                  {"span_id", txn.span_id},
                  {"op", "http.server"},
                  {"status", http_status ? status_for_http(*http_status) : "cancelled"}};
    if (http_status) trace["data"] = {{"http.response.status_code", *http_status}};
    payload = {{"transaction", txn.name},
               {"transaction_info", {{"source", "url"}}},
               {"start_timestamp", rfc3339(txn.start)},
               {"timestamp", rfc3339(std::chrono::system_clock::now())},
               {"contexts", {{"trace", std::move(trace)}}},
               {"request", {{"method", txn.method}}},
               {"spans", std::move(txn.spans)}};
  }
  // A transaction that no span claimed would otherwise still be pending here, and the next
  // unrelated root span on this thread would find it.
  if (auto pending = t_pending_transaction.lock(); pending.get() == &txn)
    t_pending_transaction.reset();
  send_transaction(*txn.client, std::move(payload));
}

// --- the log sink --------------------------------------------------------------------------------

namespace {

// Keeps one entry per open root span and a ring of recent breadcrumbs, both under mutex_. That
// mutex and a transaction's own are never held together, so their order can't deadlock.
class ErrorReportingSink final : public base::log::Sink {
 public:
  explicit ErrorReportingSink(std::shared_ptr<ReportingClient> client)
      : client_(std::move(client)) {}

  void on_record(const base::log::Record& record) override {
    if (record.level == Level::Error) {
      capture_event(record);
    } else if (record.level == Level::Warn || record.level == Level::Info) {
      json crumb = {{"timestamp", rfc3339(record.time)},
                    {"type", "default"},
                    {"category", record.target},
                    {"level", record.level == Level::Warn ? "warning" : "info"},
                    {"message", record.message}};
      if (!record.fields.empty()) crumb["data"] = fields_json(record.fields);
      const size_t max = client_->options().max_breadcrumbs;
      std::lock_guard lock(mutex_);
      // Must come before the size test: with a limit of 0 that test would be true for an empty
      // deque, and pop_front() on it is undefined.
      if (max == 0) return;
      if (breadcrumbs_.size() >= max) breadcrumbs_.pop_front();
      breadcrumbs_.push_back(std::move(crumb));
    }
  }

  void on_span_open(const SpanData& span) override {
    // Only outermost reported spans get an entry; nested ones are found through their root when
    // they close.
    if (!reported(span) || reported_parent(span) != nullptr) return;
    Root root;
    if (auto txn = t_pending_transaction.lock()) {
      // Cleared at once so that a second root span on this thread can't claim the same
      // transaction.
      t_pending_transaction.reset();
      std::lock_guard lock(txn->mutex);
      // A transaction finished meanwhile has already been sent, so the span keeps an empty Root
      // and is later sent on its own.
      if (!txn->finished) {
        // Taking over the span's trace id puts the transaction into the caller's trace when the
        // request arrived with a trace context.
        txn->trace_id = hex(span.trace_id);
        root.transaction = txn;
      }
    }
    std::lock_guard lock(mutex_);
    roots_.emplace(&span, std::move(root));
  }

  void on_span_close(const SpanData& span) override {
    if (!reported(span)) return;
    const SpanData* parent = reported_parent(span);
    if (parent != nullptr) {
      const SpanData* root = reported_root(span);
      json s = span_json(span, hex(span.trace_id), hex(parent->span_id));
      std::lock_guard lock(mutex_);
      auto it = roots_.find(root);
      // A child that closes after its root finds no entry and is dropped, as are children beyond
      // the limit.
      if (it != roots_.end() && it->second.spans.size() < kMaxTransactionSpans) {
        it->second.spans.push_back(std::move(s));
      }
      return;
    }
    Root root;
    {
      std::lock_guard lock(mutex_);
      auto it = roots_.find(&span);
      if (it == roots_.end()) return;  // opened before this sink was installed
      // Moved out and erased under the lock, so the work below runs without it and a later span at
      // the same address can't meet a stale entry.
      root = std::move(it->second);
      roots_.erase(it);
    }
    if (root.transaction) {
      std::lock_guard lock(root.transaction->mutex);
      if (root.transaction->finished) return;
      auto& spans = root.transaction->spans;
      // The request span goes in first, as a child of the transaction, so the limit can't cut off
      // the parent of the others. Of 1000 gathered children, 999 still fit.
      spans.push_back(span_json(span, hex(span.trace_id), root.transaction->span_id));
      for (auto& child : root.spans) {
        if (spans.size() >= kMaxTransactionSpans) break;
        spans.push_back(std::move(child));
      }
      return;
    }
    send_standalone(span, std::move(root.spans));
  }

 private:
  struct Root {
    std::shared_ptr<TransactionState> transaction;
    std::vector<json> spans;
  };

  // A reported span outside any request becomes a transaction of its own.
  void send_standalone(const SpanData& span, std::vector<json> spans) {
    json trace = {{"trace_id", hex(span.trace_id)},
                  {"span_id", hex(span.span_id)},
                  {"op", span.name},
                  {"status", "ok"}};
    // An all-zero parent id is invalid in W3C trace context and stands for no parent, so it is
    // left out.
    if (std::any_of(span.parent_span_id.begin(), span.parent_span_id.end(),
                    [](uint8_t b) { return b != 0; })) {
      trace["parent_span_id"] = hex(span.parent_span_id);
    }
    json payload = {
        {"transaction", description(span)},          {"transaction_info", {{"source", "custom"}}},
        {"start_timestamp", rfc3339(span.start)},    {"timestamp", rfc3339(span.end)},
        {"contexts", {{"trace", std::move(trace)}}}, {"spans", std::move(spans)}};
    send_transaction(*client_, std::move(payload));
  }

  void capture_event(const base::log::Record& record) {
    const std::string event_id = new_event_id();
    json payload = {{"event_id", event_id},
                    {"timestamp", rfc3339(record.time)},
                    {"level", "error"},
                    {"logger", record.target},
                    {"message", {{"formatted", record.message}}}};
    if (!record.fields.empty()) payload["extra"] = fields_json(record.fields);
    const SpanData* span = record.span;
    // An error logged inside a Debug span is attached to the nearest reported span around it,
    // because the Debug span itself is never sent.
    if (span != nullptr && !reported(*span)) span = reported_parent(*span);
    if (span != nullptr) {
      payload["contexts"] = {
          {"trace", {{"trace_id", hex(span->trace_id)}, {"span_id", hex(span->span_id)}}}};
      std::shared_ptr<TransactionState> txn;
      {
        std::lock_guard lock(mutex_);
        auto it = roots_.find(reported_root(*span));
        // Copying the shared pointer keeps the transaction alive after the lock is released, even
        // if its root span closes on another thread.
        if (it != roots_.end()) txn = it->second.transaction;
      }
      payload["transaction"] = txn ? txn->name : description(*reported_root(*span));
    }
    add_common(payload, client_->options());
    {
      std::lock_guard lock(mutex_);
      json values = json::array();
      // Copied, not moved: the breadcrumbs stay in place for the next event.
      for (const auto& crumb : breadcrumbs_) values.push_back(crumb);
      payload["breadcrumbs"] = {{"values", std::move(values)}};
    }
    client_->send("event", event_id, payload.dump());
  }

  std::shared_ptr<ReportingClient> client_;
  std::mutex mutex_;
  // Keyed by the address of the root's SpanData, which on_span_open and on_span_close must
  // therefore receive as the same object.
  std::unordered_map<const SpanData*, Root> roots_;
  std::deque<json> breadcrumbs_;  // oldest first, sent with every event
};

}  // namespace

std::shared_ptr<base::log::Sink> error_reporting_sink(std::shared_ptr<ReportingClient> client) {
  return std::make_shared<ErrorReportingSink>(std::move(client));
}

}  // namespace telemetry
