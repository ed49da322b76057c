// The frame every route handler runs (`frame`): its input read out of the request or refused,
// the route's own checks, then its work. The work of a document route takes the road below once
// its body is read: the route's span, "<route> started", the engine call on the blocking pool, the
// answer by its outcome with "<route> completed", "<route> failed" or "<route> task panicked", and
// the envelope. The cancellable form takes the request's flag from the CancelRegistry and holds
// the drop guard. An engine error is a value the call returns (base::expected); only a fault
// reaches "task panicked". The cloud families run their token step inside the work. Include only
// from .cpp files: it pulls in Asio.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "server/tavu_server/cancel_registry.hpp"
#include "server/tavu_server/routes/json_body.hpp"

namespace tavu_server::routes {

// ---- the frame ---------------------------------------------------------------------------------

// A route's input, or the reply that refuses the request.
template <class Input>
using Read = std::variant<Input, http::Response>;

// The request's JSON body as T.
template <class T>
Read<T> body_of(const http::Request& req) {
  return read_json_body<T>(req);
}

// A check that finds nothing to refuse.
inline constexpr auto no_check = [](const http::Request&, const auto&) {
  return std::optional<http::Response>();
};

// `read(req)` gives the input or the refusal; `check(req, input)` a reply of the route's own
// before any work; `run(req, input)` the work and its reply.
template <class Input, class ReadFn, class Check, class Run>
http::Handler frame(ReadFn read, Check check, Run run) {
  return [read = std::move(read), check = std::move(check),
          run = std::move(run)](http::Request& req) -> boost::asio::awaitable<http::Response> {
    Read<Input> input = read(req);
    if (auto* refused = std::get_if<http::Response>(&input)) co_return std::move(*refused);
    Input& in = std::get<Input>(input);
    if (std::optional<http::Response> bad = check(req, in)) co_return std::move(*bad);
    co_return co_await run(req, in);
  };
}

// The frame of a route whose input is its JSON body, without checks of its own. Once the input
// holds what the body said, the body's bytes go, before any work.
template <class T, class Run>
http::Handler json_frame(Run run) {
  const auto read = [](http::Request& req) {
    Read<T> input = body_of<T>(req);
    if (std::holds_alternative<T>(input)) std::string().swap(req.body);
    return input;
  };
  return frame<T>(read, no_check, std::move(run));
}

// One request on a route: its log target and name, the span its lines go to, and the fields that
// lead every line (the request's id). A route without a name logs no line: its span is its trace.
class RouteCall {
 public:
  // Lines go to the request's span.
  RouteCall(const http::Request& req, const char* target, std::string name,
            base::log::Fields ids = {})
      : target_(target), name_(std::move(name)), span_(req.span), ids_(std::move(ids)) {}
  // Lines go to the route's own span `span`, opened inside the request's.
  RouteCall(const http::Request& req, const char* target, std::string name, std::string_view span,
            base::log::Fields span_fields, base::log::Fields ids = {})
      : target_(target), name_(std::move(name)), ids_(std::move(ids)) {
    base::log::SpanScope outer(req.span);
    own_ = base::log::Span::open(base::log::Level::Info, target, span, std::move(span_fields));
    span_ = own_.ref();
  }

  const base::log::SpanRef& span() const { return span_; }

  // "<name> <what>" with the leading fields, then `fields`, in the route's span.
  void log(base::log::Level level, std::string_view what, base::log::Fields fields = {}) const {
    if (name_.empty()) return;
    base::log::Fields all = ids_;
    for (auto& f : fields) all.push_back(std::move(f));
    base::log::SpanScope scope(span_);
    base::log::emit(level, target_, name_ + " " + std::string(what), std::move(all));
  }
  void started(base::log::Fields fields = {}) const {
    log(base::log::Level::Info, "started", std::move(fields));
  }
  // Logs "<name> failed" with the engine's text and answers the error envelope with it.
  template <class Envelope>
  http::Response fail(const Envelope& error_envelope, std::string text) const {
    log(base::log::Level::Error, "failed", {{"error", text}});
    return error_envelope(std::move(text));
  }

 private:
  const char* target_;
  std::string name_;
  base::log::Span own_;
  base::log::SpanRef span_;
  base::log::Fields ids_;
};

namespace detail {

template <class T>
struct ExpectedParts {
  static constexpr bool kIsExpected = false;
};
template <class T, class E>
struct ExpectedParts<base::expected<T, E>> {
  static constexpr bool kIsExpected = true;
};

}  // namespace detail

// The answer to the outcome of an engine call:
// - a fault caught at the join: "<name> task panicked" (ERROR) and error_envelope("task panicked:
//   <fault>");
// - an engine error (the call returned base::expected): on_error(error), which logs and answers
//   (RouteCall::fail for a plain failure);
// - a value: on_value(value, done) (on_value(done) for none) answers the success envelope and
//   adds the fields of "<name> completed", which is logged then.
template <class R, class Envelope, class OnValue, class OnError>
http::Response answer(const RouteCall& call, base::expected<R, base::TaskPanic>& outcome,
                      const Envelope& error_envelope, const OnValue& on_value,
                      const OnError& on_error) {
  if (!outcome) {
    call.log(base::log::Level::Error, "task panicked", {{"error", outcome.error().text}});
    return error_envelope("task panicked: " + outcome.error().text);
  }
  auto complete = [&](auto&... value) {
    base::log::Fields done;
    base::log::SpanScope scope(call.span());
    http::Response res = on_value(value..., done);
    call.log(base::log::Level::Info, "completed", std::move(done));
    return res;
  };
  if constexpr (detail::ExpectedParts<R>::kIsExpected) {
    if (!*outcome) {
      base::log::SpanScope scope(call.span());
      return on_error(outcome->error());
    }
    if constexpr (std::is_void_v<typename R::value_type>) {
      return complete();
    } else {
      return complete(**outcome);
    }
  } else {
    return complete(*outcome);
  }
}

// Runs `job` (R()) on the blocking pool in the route's span and answers its outcome.
template <class Job, class Envelope, class OnValue, class OnError>
boost::asio::awaitable<http::Response> run_engine(const RouteCall& call, Job& job,
                                                  const Envelope& error_envelope,
                                                  const OnValue& on_value,
                                                  const OnError& on_error) {
  auto task = base::run_blocking(std::move(job), call.span());
  auto outcome = co_await std::move(task);
  co_return answer(call, outcome, error_envelope, on_value, on_error);
}

// The same for an engine call that reports no failure.
template <class Job, class Envelope, class OnValue>
boost::asio::awaitable<http::Response> run_engine(const RouteCall& call, Job& job,
                                                  const Envelope& error_envelope,
                                                  const OnValue& on_value) {
  co_return co_await run_engine(call, job, error_envelope, on_value, nullptr);
}

// The request's place in the CancelRegistry and the guard's line when it is abandoned.
struct Cancellation {
  std::shared_ptr<CancelRegistry> registry;
  std::string id;
  std::string abandon_message = kLintAbandonMessage;
  std::string id_field = kLintIdField;
};

// The cancellable form: the flag is taken under the request's id; a flag already set answers
// cancelled_envelope() after "<name> pre-cancelled before start". `job` (R(const
// base::CancelFlag&)) then runs under the drop guard, which sets the flag when the client leaves;
// an abandoned request is not answered (499, dropped by the server). A job with try_now(flag) ->
// optional<R> is first offered the request on the calling thread; it runs on the pool only when
// that gives none.
template <class Job, class Envelope, class Cancelled, class OnValue, class OnError>
boost::asio::awaitable<http::Response> run_cancellable(http::Request& req, const RouteCall& call,
                                                       const Cancellation& cancellation, Job& job,
                                                       const Envelope& error_envelope,
                                                       const Cancelled& cancelled_envelope,
                                                       const OnValue& on_value,
                                                       const OnError& on_error) {
  base::CancelFlag flag;
  {
    base::log::SpanScope scope(call.span());
    flag = cancellation.registry->get_or_create(cancellation.id);
  }
  auto guard = std::make_shared<CancelGuard>(cancellation.id, cancellation.registry, flag,
                                             cancellation.abandon_message, cancellation.id_field);
  req.client->on_gone([guard] { guard->release(); });
  if (flag.cancelled()) {
    call.log(base::log::Level::Info, "pre-cancelled before start");
    guard->complete();
    guard->release();
    co_return cancelled_envelope();
  }
  using R = std::invoke_result_t<Job&, const base::CancelFlag&>;
  if constexpr (requires { job.try_now(flag); }) {
    // A job that can answer at once (a small one with its engine free) runs here: the hop to the
    // blocking pool and back would cost more than its work.
    std::optional<base::expected<R, base::TaskPanic>> now;
    try {
      base::log::SpanScope scope(call.span());
      if (auto value = job.try_now(flag)) now.emplace(std::move(*value));
    } catch (...) {
      now.emplace(base::unexpected(base::detail::panic(std::current_exception())));
    }
    if (now) {
      guard->complete();
      guard->release();
      co_return answer(call, *now, error_envelope, on_value, on_error);
    }
  }
  auto flagged = [job = std::move(job), flag]() mutable { return job(flag); };
  auto task = base::run_blocking(std::move(flagged), call.span());
  auto outcome = co_await std::move(task);
  if (req.client->gone()) co_return http::Response::text(499, "");
  guard->complete();
  guard->release();
  co_return answer(call, outcome, error_envelope, on_value, on_error);
}

}  // namespace tavu_server::routes
