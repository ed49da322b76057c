#include "server/tavu_server/routes/search.hpp"

#include "apps/rgo/search.hpp"
#include "base/blocking.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/tavu_server/cancel_registry.hpp"
#include "server/tavu_server/routes/json_body.hpp"

namespace tavu_server::routes::search {

namespace {

namespace log = base::log;
using api_types::Status;
constexpr auto kTarget = "tavu_server::routes::search";

rgo::SearchOptions engine_options(api_types::search::SearchOptionRequest&& o) {
  rgo::SearchOptions out;
  out.case_insensitive = o.case_insensitive;
  out.max_depth = o.max_depth;
  out.extensions = std::move(o.extensions);
  out.modified_after = o.modified_after;
  out.exclude_keywords = std::move(o.exclude_keywords);
  out.exclude_folders = std::move(o.exclude_folders);
  out.skip_hidden = o.skip_hidden;
  return out;
}

api_types::SearchResponse to_wire(rgo::SearchOutput&& out) {
  api_types::SearchResponse r;
  r.status = Status::kSuccess;
  for (auto& res : out.results) {
    api_types::SearchResult item;
    item.file_path = base::utf::sanitize(res.file_path);
    if (res.first_match)
      item.first_match = api_types::MatchResult{std::move(res.first_match->lines)};
    item.modified_at = res.modified_at;
    r.results.push_back(std::move(item));
  }
  for (auto& e : out.errors) r.errors.push_back({e.path, e.message()});
  return r;
}

api_types::SearchResponse only(Status status, std::optional<std::string> message = std::nullopt) {
  api_types::SearchResponse r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

http::Handler search(AppState state) {
  return [state](http::Request& req) -> boost::asio::awaitable<http::Response> {
    auto payload = read_json_body<api_types::search::SearchRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&payload)) co_return std::move(*refused);
    auto& request = std::get<api_types::search::SearchRequest>(payload);

    const std::string id = request.search_id;
    log::Span span;
    {
      log::SpanScope request_scope(req.span);
      span = log::Span::open(log::Level::Info, kTarget, "search",
                             {{"search_id", id}, {"pattern", request.pattern}});
    }
    std::optional<api_types::SearchResponse> answer;
    CancelFlag flag;
    {
      log::SpanScope scope(span.ref());
      log::info(kTarget, "search started",
                {{"search_id", id},
                 {"pattern", request.pattern},
                 {"paths", base::debug_list(request.paths)}});
      flag = state.cancel_registry->get_or_create(id);
    }
    auto guard = std::make_shared<CancelGuard>(
        id, state.cancel_registry, flag,
        "search cancelled and cleaned up (client likely disconnected)", "search_id");
    // The client leaving while the job runs is this request being abandoned.
    req.client->on_gone([guard] { guard->release(); });
    if (flag->load(std::memory_order_acquire)) {
      log::SpanScope scope(span.ref());
      log::info(kTarget, "search pre-cancelled before start", {{"search_id", id}});
      guard->complete();
      guard->release();
      co_return json_ok(api_types::search_response(only(Status::kCancelled)));
    }

    auto job = [pattern = std::move(request.pattern), paths = std::move(request.paths),
                options = engine_options(std::move(request.options)),
                flag]() { return rgo::search_files(pattern, paths, options, flag); };
    auto task = base::run_blocking(std::move(job), span.ref());
    auto outcome = co_await std::move(task);
    if (req.client->gone()) co_return http::Response::text(499, "");  // abandoned: nothing is sent
    guard->complete();
    guard->release();

    log::SpanScope after(span.ref());
    if (!outcome) {
      log::error(kTarget, "search task panicked",
                 {{"search_id", id}, {"error", outcome.error().text}});
      answer = only(Status::kError, "task panicked: " + outcome.error().text);
    } else if (!*outcome) {
      const rgo::SearchError& e = outcome->error();
      if (e.kind == rgo::SearchError::Kind::Cancelled) {
        log::info(kTarget, "search cancelled mid-flight", {{"search_id", id}});
        answer = only(Status::kCancelled);
      } else {
        log::error(kTarget, "search failed", {{"search_id", id}, {"error", e.message()}});
        answer = only(Status::kError, e.message());
      }
    } else {
      answer = to_wire(std::move(**outcome));
      log::info(kTarget, "search completed",
                {{"search_id", id},
                 {"hits", std::to_string(answer->results.size())},
                 {"errors", std::to_string(answer->errors.size())}});
    }
    co_return json_ok(api_types::search_response(*answer));
  };
}

}  // namespace tavu_server::routes::search
