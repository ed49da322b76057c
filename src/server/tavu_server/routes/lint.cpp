/*
 * Serves the text checks and the two calls that set up their rules. Cancellable checks share one
 * path: a lint id is settled and registered, then the job runs, either at once on the I/O thread
 * when the text is small and an engine idle, or on the blocking pool. The other routes run their
 * job without an id or a flag. Texts are moved into the engine, so counts and ids for the log are
 * taken beforehand. Engine failures are answered with HTTP 200 and an error status in the JSON.
 */
#include "server/tavu_server/routes/lint.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/tavu_server/lint_state.hpp"
#include "server/tavu_server/routes/route.hpp"

namespace tavu_server::routes::lint {

namespace {

namespace log = base::log;
using api_types::Status;
constexpr auto kTarget = "tavu_server::routes::lint";

struct RouteSpec {
  const char* span;    // handler and span name
  const char* prefix;  // of the log messages
};

// The lint id of a route that requires one: as sent.
std::string resolve_lint_id(const std::string& id) { return id; }

// Takes in white space beyond ASCII, such as 0xA0 and 0x3000. The range from 0x2000 stops at
// 0x200A, so the zero-width space 0x200B does not count and an id made of it is not blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// /prh/check: an absent or blank id becomes "server-prh-N", N counted from 1 by this route only.
std::string resolve_lint_id(const std::optional<std::string>& id) {
  // One counter for the whole process, shared by all threads that serve the route.
  static std::atomic<uint64_t> next_generated{1};
  if (id) {
    // The decoding call moves i forward by one character. The first character that is not white
    // space settles it, and the id is returned whole: " a " keeps its blanks, while "  " falls
    // through to a generated id.
    for (size_t i = 0; i < id->size();) {
      if (!is_white_space(base::utf::next(*id, i))) return *id;
    }
  }
  // fetch_add returns the value before the addition, so the first id is "server-prh-1". Relaxed
  // order is enough, since the numbers need only differ and guard no other data.
  return "server-prh-" + std::to_string(next_generated.fetch_add(1, std::memory_order_relaxed));
}

http::Response envelope(Status status, const nlohmann::json* result = nullptr,
                        std::optional<std::string> message = std::nullopt) {
  return json_ok(api_types::lint_response(status, result, message));
}

// Has the one-argument form that call.fail and the run functions expect of an error answer.
http::Response error_envelope(std::string message) {
  return envelope(Status::kError, nullptr, std::move(message));
}

// A check's answer written as the socket takes it, a megabyte at a time.
class AnswerPieces final : public http::BodySource {
 public:
  explicit AnswerPieces(std::shared_ptr<const zarvi_lint::CheckOutput> output)
      : answer_(std::move(output)) {}
  // The total is given before the first piece is written, so the pieces have to add up to exactly
  // this size.
  std::optional<uint64_t> length() const override { return answer_.size(); }
  boost::asio::awaitable<std::optional<std::string>> next() override {
    std::string piece;
    // A call may succeed without writing anything; the loop then asks again, so that no empty
    // piece goes out while more of the answer is to come.
    while (piece.empty() && answer_.next(piece, size_t{1} << 20)) {
    }
    co_return piece;
  }

 private:
  api_types::CheckAnswer answer_;
};

// Many findings make an answer of about ten times the text: it is not held whole.
http::Response success(const std::shared_ptr<const zarvi_lint::CheckOutput>& output) {
  // Small answers are built as one string; only those that answer_in_pieces picks out take the
  // route through a body source.
  if (!api_types::answer_in_pieces(*output)) return json_ok(api_types::check_response(*output));
  // The empty body is there only to get the status and the headers of a JSON reply; the content
  // comes from the source set next.
  http::Response r = json_ok(std::string());
  r.source = std::make_shared<AnswerPieces>(output);
  return r;
}

// The session id goes out with the matches, so the client can tell which set of rules they belong
// to.
http::Response success(const NotationUnifyCheckResult& r) {
  return json_ok(api_types::result_response(
      Status::kSuccess, api_types::notation_unify_result(r.matches, r.server_session_id.text()),
      std::nullopt));
}

http::Response success(const prh_lint::PrhOutput& findings) {
  return json_ok(api_types::prh_response(findings));
}

// The engine call of a cancellable check: `operation` on the blocking pool, or, for a request of
// at most `inline_bytes` of text, `immediate` at once when it finds an idle engine.
template <class Payload, class Operation, class Immediate>
struct LintJob {
  std::shared_ptr<LintState> lint;
  Payload request;
  Operation operation;
  Immediate immediate;
  size_t inline_bytes;

  // The request is passed as non-const because an operation may move the texts out of it. After
  // this call the job is used up.
  auto operator()(const base::CancelFlag& flag) { return operation(*lint, request, flag); }
  using Value = std::invoke_result_t<Operation&, LintState&, Payload&, const base::CancelFlag&>;
  // Nothing means that the check did not run and the operator above must still be called, so this
  // path has to leave the request whole.
  std::optional<Value> try_now(const base::CancelFlag& flag) {
    // Decided at compile time: for a route without an immediate form the branch below is not even
    // instantiated, and the job goes to the pool.
    if constexpr (std::is_null_pointer_v<Immediate>) {
      return std::nullopt;
    } else {
      size_t bytes = 0;
      for (const std::string& text : request.texts) bytes += text.size();
      // All the texts count together, and the limit is included: with 32768 bytes allowed, texts
      // of 20000 and 12768 run here, and one byte more sends them to the pool.
      if (bytes > inline_bytes) return std::nullopt;
      return immediate(*lint, request, flag);
    }
  }
};

// The cancellable check on the route's road. `Payload` is the route's payload, with lint_id and
// texts; `operation` checks it with the LintState under the flag:
// (LintState&, const Payload&, const base::CancelFlag&) -> result; `immediate`, when given, the
// same check by an idle engine or none (-> optional<result>), tried first on the I/O thread for
// requests of at most `inline_bytes` of text.
template <class Payload, class Operation, class Immediate = std::nullptr_t>
http::Handler cancellable(AppState state, RouteSpec spec, Operation operation,
                          Immediate immediate = nullptr, size_t inline_bytes = 0) {
  return json_frame<Payload>(
      [state, spec, operation, immediate, inline_bytes](
          http::Request& req, Payload& request) -> boost::asio::awaitable<http::Response> {
        // The type of lint_id picks the overload: a required string is used as sent, an optional
        // one may be replaced by a generated id.
        const std::string id = resolve_lint_id(request.lint_id);
        const std::string count = std::to_string(request.texts.size());
        constexpr bool kNotation = std::is_same_v<Payload, api_types::NotationUnifyCheckRequest>;
        log::Fields started{{"text_count", count}};
        // Only the notation payload has this field, so the test must be made at compile time; a
        // plain if would not compile for the other payloads.
        if constexpr (kNotation) {
          const auto& expected = request.expected_server_session_id;
          started.push_back({"expected_server_session_id", expected ? expected->text() : "None"});
        }

        const RouteCall call(req, kTarget, spec.prefix, spec.span, {{"lint_id", id}},
                             {{"lint_id", id}});
        call.started(started);
        // Ties the id to the registry for this request, so that a cancel call naming the id can
        // reach the running check.
        const Cancellation cancellation{state.cancel_registry, id};
        // The request is emptied here. Whatever the log or the answer needs of it, the id, the
        // count and the expected session, has been read above.
        LintJob<Payload, Operation, Immediate> job{state.lint_state, std::move(request), operation,
                                                   immediate, inline_bytes};
        // Used for both ways a check can end as cancelled: when run_cancellable finds it so, and
        // when the engine itself reports it.
        auto cancelled = [] { return envelope(Status::kCancelled); };
        auto on_value = [&](const auto& output, log::Fields& done) {
          done = {{"text_count", count}};
          if constexpr (kNotation)
            done.push_back({"matches", std::to_string(output.matches.size())});
          return success(output);
        };
        // The meaning of e.text depends on the kind: for stale rules it is the server's current
        // session id, for a failure it is the message.
        auto on_error = [&](const LintRunError& e) {
          switch (e.kind) {
            case LintRunError::Kind::Cancelled:
              call.log(log::Level::Info, "cancelled mid-flight");
              return cancelled();
            case LintRunError::Kind::StaleRules:
              // Stale rules are an ordinary outcome for the notation check, and the client gets
              // the current session id to compare with its own. No other check compares sessions,
              // so there the same signal is logged as an internal error.
              if constexpr (kNotation) {
                call.log(log::Level::Info, "stale_rules (session mismatch)",
                         {{"current_server_session_id", e.text}});
                const nlohmann::json stale = {{"currentServerSessionId", e.text}};
                return envelope(Status::kStaleRules, &stale);
              }
              call.log(log::Level::Error, "returned unexpected StaleRules");
              return error_envelope(
                  "internal: unexpected stale-rules signal from non-notation-unify path");
            case LintRunError::Kind::Failed:
              break;
          }
          return call.fail(error_envelope, e.text);
        };
        co_return co_await run_cancellable(req, call, cancellation, job, error_envelope, cancelled,
                                           on_value, on_error);
      });
}

// A LintState member that checks the payload's texts under the flag, as an operation.
template <auto Member>
constexpr auto on_texts = [](LintState& lint, const auto& request, const base::CancelFlag& flag) {
  // Reads the texts by const reference, so they are still there for the pool when an idle-engine
  // check declines.
  return (lint.*Member)(request.texts, flag);
};

// The same for a member that takes the texts: the job runs once, and nothing reads them after.
template <auto Member>
constexpr auto on_taken_texts = [](LintState& lint, auto& request, const base::CancelFlag& flag) {
  // Fit only as the operation, not as the immediate form: a check that took the texts and then
  // declined would leave the pool run with none.
  return (lint.*Member)(std::move(request.texts), flag);
};

// Text a check may hold to run on the I/O thread: about 2 ms of work for each engine.
constexpr size_t kInlineCheckBytes = 32 << 10;
// 4096 bytes, an eighth of the limit above, because this engine needs the same time for much less
// text.
constexpr size_t kInlineYoujiyougoBytes = 4 << 10;

}  // namespace

// A text of 10000 bytes is first offered to an idle engine; when none is free, the taking form
// runs on the pool.
http::Handler lint_check(AppState state) {
  return cancellable<api_types::LintCheckRequest>(
      std::move(state), {"lint_check", "lint/check"}, on_taken_texts<&LintState::check_taken>,
      on_texts<&LintState::check_if_idle>, kInlineCheckBytes);
}

// Shares its payload with lint_check but has the lower limit, so the same 10000 bytes go straight
// to the pool.
http::Handler youjiyougo_check(AppState state) {
  return cancellable<api_types::LintCheckRequest>(
      std::move(state), {"youjiyougo_check", "lint/youjiyougo"},
      on_taken_texts<&LintState::check_youjiyougo_taken>,
      on_texts<&LintState::check_youjiyougo_if_idle>, kInlineYoujiyougoBytes);
}

// No immediate form is given, so even a short text waits for the blocking pool.
http::Handler law_name_check(AppState state) {
  return cancellable<api_types::LawNameCheckRequest>(std::move(state),
                                                     {"law_name_check", "lint/law-name"},
                                                     on_taken_texts<&LintState::check_law_name>);
}

// This route has no lint id and registers no cancellation, so a started check runs to its end.
http::Handler passive_voice_check(AppState state) {
  return json_frame<api_types::PassiveVoiceCheckRequest>(
      [state](
          http::Request& req,
          api_types::PassiveVoiceCheckRequest& request) -> boost::asio::awaitable<http::Response> {
        const std::string count = std::to_string(request.texts.size());
        const RouteCall call(req, kTarget, "lint/passive-voice");
        call.started({{"text_count", count}});
        // The lambda is mutable because it hands its texts on by move; the count for the log was
        // taken before they left the request.
        auto job = [lint = state.lint_state, texts = std::move(request.texts)]() mutable {
          return lint->check_passive_voice(std::move(texts));
        };
        auto on_value = [&](const std::shared_ptr<const zarvi_lint::CheckOutput>& output,
                            log::Fields& done) {
          done = {{"text_count", count}};
          return success(output);
        };
        // The check gets no flag and no session id, so the kinds of error are not told apart: each
        // is answered as a failure with its text.
        auto on_error = [&](const LintRunError& e) { return call.fail(error_envelope, e.text); };
        co_return co_await run_engine(call, job, error_envelope, on_value, on_error);
      });
}

// The payload's lint id is optional here, so this route may run under a generated id that the
// client did not choose.
http::Handler prh_check(AppState state) {
  return cancellable<api_types::PrhCheckRequest>(std::move(state), {"prh_check", "prh/check"},
                                                 on_taken_texts<&LintState::check_prh>);
}

http::Handler prh_initialize(AppState state) {
  return json_frame<api_types::PrhInitializeRequest>(
      [state](http::Request& req,
              api_types::PrhInitializeRequest& request) -> boost::asio::awaitable<http::Response> {
        const RouteCall call(req, kTarget, "prh/initialize");
        // The path is logged before the job's capture moves it out of the request.
        call.started({{"path", request.path}});
        auto job = [lint = state.lint_state, path = std::move(request.path)]() {
          return lint->initialize_prh(path);
        };
        // Initialisation has its own envelope, so errors are built here and not with the
        // error_envelope of the checks.
        auto error = [](std::string message) {
          return json_ok(api_types::prh_initialize_response(Status::kError, message));
        };
        // Takes no value, only the log fields, since a successful initialisation has nothing to
        // return but its status.
        auto on_value = [](log::Fields&) {
          return json_ok(api_types::prh_initialize_response(Status::kSuccess, std::nullopt));
        };
        auto on_error = [&](std::string& text) { return call.fail(error, std::move(text)); };
        co_return co_await run_engine(call, job, error, on_value, on_error);
      });
}

}  // namespace tavu_server::routes::lint

namespace tavu_server::routes::lint {

http::Handler notation_unify_check(AppState state) {
  // The job runs once: the texts are given to the check.
  auto operation = [](LintState& lint, api_types::NotationUnifyCheckRequest& request,
                      const base::CancelFlag& flag) {
    return lint.check_notation_unify(std::move(request.texts), request.expected_server_session_id,
                                     flag);
  };
  return cancellable<api_types::NotationUnifyCheckRequest>(
      std::move(state), {"notation_unify_check", "lint/notation-unify"}, operation);
}

// Registers a set of rules and answers with the session id that stands for it. A later notation
// check can send that id as its expected one and learn whether the rules have changed since.
http::Handler notation_unify_register(AppState state) {
  return json_frame<
      api_types::NotationUnifyRulesRequest>([state](http::Request& req,
                                                    api_types::NotationUnifyRulesRequest& request)
                                                -> boost::asio::awaitable<http::Response> {
    const RouteCall call(req, kTarget, "lint/notation-unify/rules", "notation_unify_register", {});
    // The number logged here is what the client sent; the one logged at the end is what the state
    // registered.
    call.started({{"rule_count", std::to_string(request.rules.size())}});
    std::vector<zarvi_lint_core::NotationUnifyRule> rules;
    rules.reserve(request.rules.size());
    for (auto& r : request.rules) {
      // The rules pass from the payload's type to the engine's field by field, in the order id,
      // from, to, message. Their strings are moved, so the request must not be read after the
      // loop.
      rules.push_back({std::move(r.id), std::move(r.from), std::move(r.to), std::move(r.message)});
    }
    auto job = [lint = state.lint_state, rules = std::move(rules)]() mutable {
      return lint->register_notation_unify_rules(std::move(rules));
    };
    auto error = [](std::string message) {
      return json_ok(api_types::notation_unify_rules_response(Status::kError, std::nullopt,
                                                              std::nullopt, message));
    };
    auto on_value = [](const NotationUnifyRegistration& done, log::Fields& fields) {
      fields = {{"rule_count", std::to_string(done.registered_rule_ids.size())}};
      return json_ok(api_types::notation_unify_rules_response(
          Status::kSuccess, done.server_session_id.text(), done.registered_rule_ids, std::nullopt));
    };
    // The job is given neither a cancel flag nor an expected session, so the first two kinds
    // should not occur; they are logged and answered as internal errors, without passing on
    // e.text.
    auto on_error = [&](const LintRunError& e) {
      switch (e.kind) {
        case LintRunError::Kind::Cancelled:
          call.log(log::Level::Error, "returned unexpected Cancelled");
          return error("internal: unexpected cancellation");
        case LintRunError::Kind::StaleRules:
          call.log(log::Level::Error, "returned unexpected StaleRules");
          return error("internal: unexpected stale-rules from apply path");
        case LintRunError::Kind::Failed:
          break;
      }
      return call.fail(error, e.text);
    };
    co_return co_await run_engine(call, job, error, on_value, on_error);
  });
}

}  // namespace tavu_server::routes::lint
