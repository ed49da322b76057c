/*
 * Serves three numbering routes that hand paragraphs, and for two of them anchors, to the matcher
 * and wrap its answer in an envelope. In each, json_frame reads the body, a RouteCall opens the
 * route's span, and run_engine runs the matcher on the blocking pool and passes the outcome to
 * on_value or to the error envelope. The two routes with anchors share one template and differ in
 * the matcher call and the writer they give it.
 */
#include "server/tavu_server/routes/numbering.hpp"

#include <string>

#include "base/log.hpp"
#include "legal/numbering_matcher/lib.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/api_types/numbering_results.hpp"
#include "server/tavu_server/routes/route.hpp"

namespace tavu_server::routes {

namespace log = base::log;
namespace nm = numbering_matcher;
using api_types::Status;

namespace {

// The failure is told by the status inside the body, since the reply itself is built with json_ok.
// Here it serves a fault caught while the job ran.
http::Response error_envelope(std::string message) {
  return json_ok(api_types::result_response(Status::kError, std::nullopt, message));
}

// The two reference routes: the matcher call on both lists, its list as `result`; no events.
template <class Request, class Call, class Write>
http::Handler reference_route(const char* target, std::string_view name, Call call, Write write) {
  // The handler outlives this call, so it captures by value. The target and name are still only a
  // pointer and a view, so callers must pass text that lives as long as the handler, such as
  // literals.
  return json_frame<Request>([target, name, call, write](
                                 http::Request& req,
                                 Request& request) -> boost::asio::awaitable<http::Response> {
    // The counts must be taken before the job moves both lists out of the request. The empty route
    // name makes RouteCall log no lines.
    const RouteCall route(req, target, "", name,
                          {{"paragraph_count", std::to_string(request.paragraphs.size())},
                           {"anchor_count", std::to_string(request.anchors.size())}});
    // The job owns the lists because it runs on another thread. Its call must return a plain
    // value, not a base::expected, as no on_error is given below.
    auto job = [paragraphs = std::move(request.paragraphs), anchors = std::move(request.anchors),
                call]() { return call(paragraphs, anchors); };
    auto on_value = [&](const auto& list, log::Fields&) {
      return json_ok(api_types::result_response(Status::kSuccess, write(list), std::nullopt));
    };
    co_return co_await run_engine(route, job, error_envelope, on_value);
  });
}

}  // namespace

namespace numbering {

http::Handler find_numberings() {
  return json_frame<nm::FindNumberingsRequest>(
      [](http::Request& req,
         nm::FindNumberingsRequest& request) -> boost::asio::awaitable<http::Response> {
        // Read now, because the request is moved into the job further down.
        const std::string count = std::to_string(request.paragraphs.size());
        const RouteCall call(req, "tavu_server::routes::numbering", "find-numberings",
                             "find_numberings", {{"count", count}});
        call.started({{"count", count}});
        // An empty list needs no matcher, so it is answered without the trip to the blocking pool.
        if (request.paragraphs.empty()) co_return json_ok(api_types::find_numberings_response({}));
        auto job = [request = std::move(request)]() {
          return api_types::find_numberings_answer(request);
        };
        // The answer is taken by non-const reference so that it can be moved into the reply. The
        // fields put in done go to the "completed" line, logged after this returns.
        auto on_value = [&](auto& answer, log::Fields& done) {
          done = {{"count", count}};
          return json_ok(std::move(answer));
        };
        co_return co_await run_engine(call, job, error_envelope, on_value);
      });
}

}  // namespace numbering

namespace reference_resolver {

http::Handler resolve_numbering_references() {
  return reference_route<nm::ResolveNumberingReferencesRequest>(
      "tavu_server::routes::reference_resolver", "resolve_numbering_references",
      [](const auto& paragraphs, const auto& anchors) {
        return nm::resolve_references(paragraphs, anchors);
      },
      [](const std::vector<nm::ResolvedReference>& anchors) {
        return api_types::resolve_numbering_references_result(anchors);
      });
}

}  // namespace reference_resolver

namespace reference_renumber {

http::Handler plan_reference_renumbering_route() {
  return reference_route<nm::PlanReferenceRenumberingRequest>(
      "tavu_server::routes::reference_renumber", "plan_reference_renumbering_route",
      [](const auto& paragraphs, const auto& anchors) {
        return nm::plan_renumbering_explained(paragraphs, anchors);
      },
      [](const nm::RenumberOutcome& outcome) {
        // The skipped anchors travel with the plans, so the client gets both in one result.
        return api_types::plan_reference_renumbering_result(outcome.plans, outcome.skipped);
      });
}

}  // namespace reference_renumber

}  // namespace tavu_server::routes
