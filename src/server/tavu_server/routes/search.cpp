/*
 * Runs an rgo file search as a cancellable job and turns its outcome into a SearchResponse. The
 * handler converts the request's options, moves pattern and paths into the job, and gives
 * run_cancellable that job along with one reply builder per outcome. Success, error and
 * cancellation replies are built through json_ok, so the status field in the body tells them
 * apart. The call record and the cancellation share the request's search id.
 */
#include "server/tavu_server/routes/search.hpp"

#include "apps/rgo/search.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/tavu_server/routes/route.hpp"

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
    // A result may come without a first match; the field then stays unset and the file is still
    // listed and counted as a hit.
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
  return json_frame<api_types::search::SearchRequest>(
      [state](http::Request& req,
              api_types::search::SearchRequest& request) -> boost::asio::awaitable<http::Response> {
        const std::string id = request.search_id;
        const RouteCall call(req, kTarget, "search", "search",
                             {{"search_id", id}, {"pattern", request.pattern}},
                             {{"search_id", id}});
        call.started({{"pattern", request.pattern}, {"paths", base::debug_list(request.paths)}});
        const Cancellation cancellation{
            state.cancel_registry, id,
            "search cancelled and cleaned up (client likely disconnected)", "search_id"};
        // The job takes pattern, paths and options out of the request, so the log calls above,
        // which read pattern and paths, have to run first.
        auto job = [pattern = std::move(request.pattern), paths = std::move(request.paths),
                    options =
                        engine_options(std::move(request.options))](const base::CancelFlag& flag) {
          return rgo::search_files(pattern, paths, options, flag);
        };
        auto error = [](std::string message) {
          return json_ok(api_types::search_response(only(Status::kError, std::move(message))));
        };
        auto cancelled = [] {
          return json_ok(api_types::search_response(only(Status::kCancelled)));
        };
        auto on_value = [](rgo::SearchOutput& found, log::Fields& done) {
          // found is emptied by the conversion, so the logged counts are taken from the answer.
          const api_types::SearchResponse answer = to_wire(std::move(found));
          done = {{"hits", std::to_string(answer.results.size())},
                  {"errors", std::to_string(answer.errors.size())}};
          return json_ok(api_types::search_response(answer));
        };
        // Cancellation reaches this handler as an error kind but is logged at Info and answered as
        // kCancelled, not as a failure. The captured references point at locals of this coroutine,
        // which live until the co_await below has finished.
        auto on_error = [&](const rgo::SearchError& e) {
          if (e.kind != rgo::SearchError::Kind::Cancelled) return call.fail(error, e.message());
          call.log(log::Level::Info, "cancelled mid-flight");
          return cancelled();
        };
        co_return co_await run_cancellable(req, call, cancellation, job, error, cancelled, on_value,
                                           on_error);
      });
}

}  // namespace tavu_server::routes::search
