#include "server/tavu_server/routes/lint.hpp"

#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/lint_results.hpp"
#include "server/tavu_server/cancel_registry.hpp"
#include "server/tavu_server/lint_state.hpp"
#include "server/tavu_server/routes/json_body.hpp"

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

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// /prh/check: an absent or blank id becomes "server-prh-N", N counted from 1 by this route only.
std::string resolve_lint_id(const std::optional<std::string>& id) {
  static std::atomic<uint64_t> next_generated{1};
  if (id) {
    for (size_t i = 0; i < id->size();) {
      if (!is_white_space(base::utf::next(*id, i))) return *id;
    }
  }
  return "server-prh-" + std::to_string(next_generated.fetch_add(1, std::memory_order_relaxed));
}

http::Response envelope(Status status, const nlohmann::json* result = nullptr,
                        std::optional<std::string> message = std::nullopt) {
  return json_ok(api_types::lint_response(status, result, message));
}

http::Response success(const zarvi_lint::CheckOutput& output) {
  return json_ok(api_types::result_response(Status::kSuccess, api_types::check_output_json(output),
                                            std::nullopt));
}

http::Response success(const NotationUnifyCheckResult& r) {
  return json_ok(api_types::result_response(
      Status::kSuccess, api_types::notation_unify_result(r.matches, r.server_session_id.text()),
      std::nullopt));
}

http::Response success(const prh_lint::PrhOutput& findings) {
  return json_ok(
      api_types::result_response(Status::kSuccess, api_types::prh_result(findings), std::nullopt));
}

// The cancellable check: registry flag, drop guard, the job on the blocking pool, and the answer
// by outcome. `Payload` is the route's payload, with lint_id and texts; `operation` checks it
// with the LintState under the flag: (LintState&, const Payload&, const Flag&) -> result.
template <class Payload, class Operation>
http::Handler cancellable(AppState state, RouteSpec spec, Operation operation) {
  return [state, spec, operation](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<Payload>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    Payload& request = std::get<Payload>(payload);
    const std::string id = resolve_lint_id(request.lint_id);
    const std::string count = std::to_string(request.texts.size());
    const std::string r = spec.prefix;
    constexpr bool kNotation = std::is_same_v<Payload, api_types::NotationUnifyCheckRequest>;
    log::Fields started{{"lint_id", id}, {"text_count", count}};
    if constexpr (kNotation) {
      const auto& expected = request.expected_server_session_id;
      started.push_back({"expected_server_session_id", expected ? expected->text() : "None"});
    }

    log::Span span;
    CancelFlag flag;
    {
      log::SpanScope outer(req.span);
      span = log::Span::open(log::Level::Info, kTarget, spec.span, {{"lint_id", id}});
      log::SpanScope scope(span.ref());
      log::info(kTarget, r + " started", started);
      flag = state.cancel_registry->get_or_create(id);
    }
    auto guard = std::make_shared<CancelGuard>(id, state.cancel_registry, flag);
    req.client->on_gone([guard] { guard->release(); });
    if (flag->load(std::memory_order_acquire)) {
      log::SpanScope scope(span.ref());
      log::info(kTarget, r + " pre-cancelled before start", {{"lint_id", id}});
      guard->complete();
      guard->release();
      co_return envelope(Status::kCancelled);
    }

    auto job = [lint = state.lint_state, request = std::move(request), flag, op = operation]() {
      return op(*lint, request, flag);
    };
    auto task = base::run_blocking(std::move(job), span.ref());
    auto outcome = co_await std::move(task);
    if (req.client->gone()) co_return http::Response::text(499, "");  // abandoned: not answered
    guard->complete();
    guard->release();

    log::SpanScope scope(span.ref());
    if (!outcome) {
      log::error(kTarget, r + " task panicked", {{"lint_id", id}, {"error", outcome.error().text}});
      co_return envelope(Status::kError, nullptr, "task panicked: " + outcome.error().text);
    }
    if (*outcome) {
      log::Fields done{{"lint_id", id}, {"text_count", count}};
      if constexpr (kNotation)
        done.push_back({"matches", std::to_string((*outcome)->matches.size())});
      log::info(kTarget, r + " completed", done);
      co_return success(**outcome);
    }
    const LintRunError& e = outcome->error();
    switch (e.kind) {
      case LintRunError::Kind::Cancelled:
        log::info(kTarget, r + " cancelled mid-flight", {{"lint_id", id}});
        co_return envelope(Status::kCancelled);
      case LintRunError::Kind::StaleRules:
        if constexpr (kNotation) {
          log::info(kTarget, r + " stale_rules (session mismatch)",
                    {{"lint_id", id}, {"current_server_session_id", e.text}});
          const nlohmann::json stale = {{"currentServerSessionId", e.text}};
          co_return envelope(Status::kStaleRules, &stale);
        }
        log::error(kTarget, r + " returned unexpected StaleRules", {{"lint_id", id}});
        co_return envelope(Status::kError, nullptr,
                           "internal: unexpected stale-rules signal from non-notation-unify path");
      case LintRunError::Kind::Failed:
        break;
    }
    log::error(kTarget, r + " failed", {{"lint_id", id}, {"error", e.text}});
    co_return envelope(Status::kError, nullptr, e.text);
  };
}

// A LintState member that checks the payload's texts under the flag, as an operation.
template <auto Member>
constexpr auto on_texts = [](LintState& lint, const auto& request, const LintState::Flag& flag) {
  return (lint.*Member)(request.texts, flag);
};

}  // namespace

http::Handler lint_check(AppState state) {
  return cancellable<api_types::LintCheckRequest>(std::move(state), {"lint_check", "lint/check"},
                                                  on_texts<&LintState::check>);
}

http::Handler youjiyougo_check(AppState state) {
  return cancellable<api_types::LintCheckRequest>(std::move(state),
                                                  {"youjiyougo_check", "lint/youjiyougo"},
                                                  on_texts<&LintState::check_youjiyougo>);
}

http::Handler law_name_check(AppState state) {
  return cancellable<api_types::LawNameCheckRequest>(
      std::move(state), {"law_name_check", "lint/law-name"}, on_texts<&LintState::check_law_name>);
}

http::Handler passive_voice_check(AppState state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<api_types::PassiveVoiceCheckRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::PassiveVoiceCheckRequest>(payload);
    const std::string count = std::to_string(request.texts.size());
    {
      log::SpanScope scope(req.span);
      log::info(kTarget, "lint/passive-voice started", {{"text_count", count}});
    }
    auto job = [lint = state.lint_state, texts = std::move(request.texts)]() {
      return lint->check_passive_voice(texts);
    };
    auto task = base::run_blocking(std::move(job), req.span);
    auto outcome = co_await std::move(task);
    log::SpanScope scope(req.span);
    if (!outcome) {
      log::error(kTarget, "lint/passive-voice task panicked", {{"error", outcome.error().text}});
      co_return envelope(Status::kError, nullptr, "task panicked: " + outcome.error().text);
    }
    if (!*outcome) {
      log::error(kTarget, "lint/passive-voice failed", {{"error", outcome->error().text}});
      co_return envelope(Status::kError, nullptr, outcome->error().text);
    }
    log::info(kTarget, "lint/passive-voice completed", {{"text_count", count}});
    co_return success(**outcome);
  };
}

http::Handler prh_check(AppState state) {
  return cancellable<api_types::PrhCheckRequest>(std::move(state), {"prh_check", "prh/check"},
                                                 on_texts<&LintState::check_prh>);
}

http::Handler prh_initialize(AppState state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<api_types::PrhInitializeRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::PrhInitializeRequest>(payload);
    {
      log::SpanScope scope(req.span);
      log::info(kTarget, "prh/initialize started", {{"path", request.path}});
    }
    auto job = [lint = state.lint_state, path = std::move(request.path)]() {
      return lint->initialize_prh(path);
    };
    auto task = base::run_blocking(std::move(job), req.span);
    auto outcome = co_await std::move(task);
    log::SpanScope scope(req.span);
    if (!outcome) {
      log::error(kTarget, "prh/initialize task panicked", {{"error", outcome.error().text}});
      co_return json_ok(api_types::prh_initialize_response(
          Status::kError, "task panicked: " + outcome.error().text));
    }
    if (!*outcome) {
      log::error(kTarget, "prh/initialize failed", {{"error", outcome->error()}});
      co_return json_ok(api_types::prh_initialize_response(Status::kError, outcome->error()));
    }
    log::info(kTarget, "prh/initialize completed");
    co_return json_ok(api_types::prh_initialize_response(Status::kSuccess, std::nullopt));
  };
}

}  // namespace tavu_server::routes::lint

namespace tavu_server::routes::lint {

http::Handler notation_unify_check(AppState state) {
  auto operation = [](LintState& lint, const api_types::NotationUnifyCheckRequest& request,
                      const LintState::Flag& flag) {
    return lint.check_notation_unify(request.texts, request.expected_server_session_id, flag);
  };
  return cancellable<api_types::NotationUnifyCheckRequest>(
      std::move(state), {"notation_unify_check", "lint/notation-unify"}, operation);
}

http::Handler notation_unify_register(AppState state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<api_types::NotationUnifyRulesRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::NotationUnifyRulesRequest>(payload);
    constexpr auto kRoute = "lint/notation-unify/rules";
    log::Span span;
    {
      log::SpanScope outer(req.span);
      span = log::Span::open(log::Level::Info, kTarget, "notation_unify_register", {});
      log::SpanScope scope(span.ref());
      log::info(kTarget, std::string(kRoute) + " started",
                {{"rule_count", std::to_string(request.rules.size())}});
    }
    std::vector<zarvi_lint_core::NotationUnifyRule> rules;
    rules.reserve(request.rules.size());
    for (auto& r : request.rules) {
      rules.push_back({std::move(r.id), std::move(r.from), std::move(r.to), std::move(r.message)});
    }
    auto job = [lint = state.lint_state, rules = std::move(rules)]() mutable {
      return lint->register_notation_unify_rules(std::move(rules));
    };
    auto task = base::run_blocking(std::move(job), span.ref());
    auto outcome = co_await std::move(task);

    log::SpanScope scope(span.ref());
    const std::string r = kRoute;
    auto error = [](std::string message) {
      return json_ok(api_types::notation_unify_rules_response(Status::kError, std::nullopt,
                                                              std::nullopt, message));
    };
    if (!outcome) {
      log::error(kTarget, r + " task panicked", {{"error", outcome.error().text}});
      co_return error("task panicked: " + outcome.error().text);
    }
    if (!*outcome) {
      const LintRunError& e = outcome->error();
      switch (e.kind) {
        case LintRunError::Kind::Cancelled:
          log::error(kTarget, r + " returned unexpected Cancelled");
          co_return error("internal: unexpected cancellation");
        case LintRunError::Kind::StaleRules:
          log::error(kTarget, r + " returned unexpected StaleRules");
          co_return error("internal: unexpected stale-rules from apply path");
        case LintRunError::Kind::Failed:
          break;
      }
      log::error(kTarget, r + " failed", {{"error", e.text}});
      co_return error(e.text);
    }
    const NotationUnifyRegistration& done = **outcome;
    log::info(kTarget, r + " completed",
              {{"rule_count", std::to_string(done.registered_rule_ids.size())}});
    co_return json_ok(api_types::notation_unify_rules_response(
        Status::kSuccess, done.server_session_id.text(), done.registered_rule_ids, std::nullopt));
  };
}

}  // namespace tavu_server::routes::lint
