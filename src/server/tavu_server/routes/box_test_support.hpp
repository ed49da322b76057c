// Test support for the /box routes: FakeBox with its token endpoint, the server's Box state on a
// fixed wall clock, the guarded routes, and requests run through the router as the server runs
// them. Also a log sink that keeps the Box routes' records.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "cloud/box_client/refresh_gate.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "http/router.hpp"
#include "platform/platform.hpp"
#include "server/tavu_server/app.hpp"

namespace tavu_server::routes::box_integration::testing_support {

// Keeps each record twice, as the bare message and with its fields appended, so that a test can
// count by message or search the field values too. One sink serves the whole process, so records
// of earlier tests stay in it until clear() is called.
class Captured : public base::log::Sink {
 public:
  static Captured& get() {
    // The initialiser of a function-local static runs once, even when threads race for the first
    // call, so the sink is installed a single time. Only a raw pointer stays here; the sink lives
    // as long as the log module holds the shared_ptr given to install.
    static Captured* capture = [] {
      auto sink = std::make_shared<Captured>();
      base::log::install(*base::log::Filter::parse("info,tavu_server=debug,box_client=debug"),
                         {sink});
      return sink.get();
    }();
    return *capture;
  }
  void on_span_open(const base::log::SpanData&) override {}
  void on_record(const base::log::Record& r) override {
    // Fields follow the message as name=value: "config save failed" with an error field of "disk
    // full" becomes "config save failed error=disk full". The text is built before the lock is
    // taken, which keeps the locked part short.
    std::string text(r.message);
    for (const auto& f : r.fields) text += " " + f.name + "=" + f.value;
    std::lock_guard lock(mutex_);
    records_.push_back({std::string(r.message), std::move(text)});
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  size_t count(std::string_view message) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.message == message;
    return n;
  }
  size_t count_prefix(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : records_) n += r.message.starts_with(prefix);
    return n;
  }
  std::vector<std::string> all_text() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.text);
    return out;
  }

 private:
  struct Entry {
    std::string message;
    std::string text;
  };
  std::mutex mutex_;
  std::vector<Entry> records_;
};

// The top-level keys of a JSON object in their written order.
inline std::vector<std::string> keys(const std::string& body) {
  std::vector<std::string> out;
  // ordered_json keeps the members as written, where the plain json type would sort them by name.
  // Malformed text throws from parse; a valid array or scalar gives no keys.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body);
  if (!parsed.is_object()) return out;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) out.push_back(it.key());
  return out;
}

// Wall time stands still at the given second, so an expiry computed from it is the same from run
// to run. The steady clock still runs, and sleep_for returns at once.
class FixedWallClock : public platform::Clock {
 public:
  explicit FixedWallClock(int64_t unix_secs) : secs_(unix_secs) {}
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs_));
  }
  void sleep_for(std::chrono::milliseconds) const override {}

 private:
  int64_t secs_;
};

// The rigs' clock at their start.
inline constexpr int64_t kNow = 1'800'000'000;

// Wires FakeBox into the server's own routes for call() and call_many(). BoxState holds plain
// pointers to this rig's harness and clock, so the state must not be used once the rig is gone.
// Members are built in the order of their declaration, so box has to stand before oauth, which is
// constructed from it.
class BoxRouteRig {
 public:
  explicit BoxRouteRig(int64_t now) : oauth(box, {}), clock(now) {
    Captured::get();
    box.start();
    auto state = std::make_shared<BoxState>();
    state->endpoints = box.endpoints();
    state->refresh_gate = std::make_shared<cloud::box_client::RefreshGate>();
    state->http = &harness.http();
    state->io = &harness.io();
    state->clock = &clock;
    app.box_state = state;
    router = build_routes(app);
  }

  // The Box credential headers with this access token and FakeBoxOAuth's keys.
  std::vector<std::string> box_headers(const std::string& token) const {
    return {"x-box-access-token: " + token, "x-box-client-id: fake-client",
            "x-box-client-secret: fake-secret"};
  }

  http::Response call(const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers, const std::string& body = "") {
    http::Request req = request(method, target, headers, body);
    auto resolved = router.resolve(req);
    // resolve gives either a ready response, returned as it is without running a handler, or the
    // handler of the matched route.
    if (auto* r = std::get_if<http::Response>(&resolved)) return *r;
    auto handler = std::get<http::Router::Resolved>(resolved).handler;
    http::Response res = harness.run(handler(req));
    if (res.source) res.body = drain(*res.source);
    return res;
  }

  // A streamed body read whole, as the server would send it; "<cut short>" appended when it
  // could not be completed or passed its announced length.
  std::string drain(http::BodySource& source) {
    auto all = [](http::BodySource& s) -> boost::asio::awaitable<std::string> {
      std::string out;
      for (;;) {
        auto piece = co_await s.next();
        if (!piece) co_return out + "<cut short>";
        if (piece->empty()) break;
        out += *piece;
      }
      // A body that ends early is marked as well as one that runs over: 10 bytes announced and 7
      // read give those 7 and the mark.
      if (s.length() && *s.length() != out.size()) out += "<cut short>";
      co_return out;
    };
    return harness.run(all(source));
  }

  // Five requests at once.
  std::vector<http::Response> call_many(size_t n, const std::string& method,
                                        const std::string& target,
                                        const std::vector<std::string>& headers) {
    using namespace boost::asio::experimental::awaitable_operators;
    (void)n;
    // The requests are all in the vector before a handler receives a reference to one, since a
    // later push_back could move them.
    std::vector<http::Request> reqs;
    std::vector<http::Handler> handlers;
    for (int i = 0; i < 5; ++i) reqs.push_back(request(method, target, headers, ""));
    for (auto& r : reqs) {
      auto resolved = router.resolve(r);
      // std::get throws when the target resolves to a ready response, so this suits only requests
      // that reach a handler.
      handlers.push_back(std::get<http::Router::Resolved>(resolved).handler);
    }
    auto all = [&]() -> boost::asio::awaitable<std::vector<http::Response>> {
      // The && operator runs the handlers together and resumes when they are all done, so their
      // work can interleave. Streamed bodies are left undrained, unlike in call().
      auto [a, b, c, d, e] =
          co_await (handlers[0](reqs[0]) && handlers[1](reqs[1]) && handlers[2](reqs[2]) &&
                    handlers[3](reqs[3]) && handlers[4](reqs[4]));
      co_return std::vector<http::Response>{a, b, c, d, e};
    };
    return harness.run(all());
  }

  cloud::box_client::testing::FakeBox box;
  cloud::box_client::testing::FakeBoxOAuth oauth;
  cloud::box_client::testing::Harness harness;
  FixedWallClock clock;
  AppState app;
  http::Router router;

 private:
  static http::Request request(const std::string& method, const std::string& target,
                               const std::vector<std::string>& headers, const std::string& body) {
    http::Request req;
    req.method = method;
    req.target = target;
    // "/box/x?a=1" gives the path "/box/x" and the query "a=1". Without a '?' find returns npos
    // and substr keeps the whole target as the path.
    const auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    for (const auto& h : headers) {
      const auto colon = h.find(':');
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.push_back({h.substr(0, colon), value});
    }
    req.body = body;
    // The body is already in req.body, so this reads nothing and reports no failure.
    req.read_body = []() -> boost::asio::awaitable<std::optional<http::Response>> {
      co_return std::nullopt;
    };
    return req;
  }
};

}  // namespace tavu_server::routes::box_integration::testing_support
