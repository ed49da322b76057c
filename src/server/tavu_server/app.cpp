/*
 * Builds the served router in two stages. The first registers the document and lint routes, adding
 * the optional families only when their state is present. The second puts the nonce guard and
 * tracing on those routes, then joins them with the health route under error reporting and merges
 * in the remaining routers.
 */
#include "server/tavu_server/app.hpp"

#include "server/tavu_server/routes/box_integration.hpp"
#include "server/tavu_server/routes/health.hpp"
#include "server/tavu_server/routes/kirto.hpp"
#include "server/tavu_server/routes/lint.hpp"
#include "server/tavu_server/routes/numbering.hpp"
#include "server/tavu_server/routes/ooxml.hpp"
#include "server/tavu_server/routes/search.hpp"
#include "server/tavu_server/trace_layer.hpp"
#include "server/telemetry/telemetry.hpp"

namespace tavu_server {

namespace {

// One error-reporting transaction per request; the "http.request" span, opened inside it, becomes
// the transaction's child.
http::Layer error_reporting_transaction() {
  // The lambda captures nothing, so the coroutine does not depend on the closure staying alive.
  // The transaction lives in the coroutine frame across the wait for the inner handler; if that
  // throws, finish() is skipped and only the destructor runs.
  return [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    telemetry::RequestTransaction transaction(req.method, req.path);
    http::Response res = co_await next(req);
    transaction.finish(static_cast<int>(res.status));
    co_return res;
  };
}

}  // namespace

http::Router build_routes(const AppState& state) {
  http::Router router;
  // Shared by the routes that ask for the client's disconnect to be watched; the others keep the
  // default options.
  const http::RouteOptions cancellable{.watch_disconnect = true};
  router.route("POST", "/search", routes::search::search(state), cancellable);
  router.route("POST", "/parse-ooxml", routes::ooxml::parse_ooxml());
  router.route("POST", "/chunk", routes::chunk::chunk());
  router.route("POST", "/find-numberings", routes::numbering::find_numberings());
  router.route("POST", "/resolve-numbering-references",
               routes::reference_resolver::resolve_numbering_references());
  router.route("POST", "/plan-reference-renumbering",
               routes::reference_renumber::plan_reference_renumbering_route());
  router.route("POST", "/lint/check", routes::lint::lint_check(state), cancellable);
  router.route("POST", "/lint/youjiyougo", routes::lint::youjiyougo_check(state), cancellable);
  router.route("POST", "/lint/notation-unify/rules", routes::lint::notation_unify_register(state));
  router.route("POST", "/lint/notation-unify", routes::lint::notation_unify_check(state),
               cancellable);
  router.route("POST", "/lint/passive-voice", routes::lint::passive_voice_check(state));
  router.route("POST", "/lint/law-name", routes::lint::law_name_check(state), cancellable);
  router.route("POST", "/prh/initialize", routes::lint::prh_initialize(state));
  router.route("POST", "/prh/check", routes::lint::prh_check(state), cancellable);
  // Without its state the path is not registered at all, so the handler is never built with a null
  // kirto_state.
  if (state.kirto_state) router.route("POST", "/kirto/parse", routes::kirto::kirto_parse(state));
  if (state.box_state) routes::box_integration::add_routes(router, state);
  return router;
}

http::Router finish_app(http::Router guarded, const auth::ServerNonce& nonce,
                        const AppState& /*state*/, std::vector<http::Router> merged) {
  // Both layers go on before the merge into `app`, so the health route, registered on `app`
  // itself, is answered without the nonce.
  guarded.layer(auth::require_bearer_nonce(nonce));
  guarded.layer(trace_layer::trace_http_request());
  http::Router app;
  app.route("POST", "/health", routes::health::handler(), {.discard_body = true});
  app.merge(std::move(guarded));
  app.body_limit(std::nullopt);
  app.layer(error_reporting_transaction());
  // These routers get neither the nonce guard nor the trace layer here and must bring their own
  // guards.
  for (http::Router& r : merged) app.merge(std::move(r));
  return app;
}

}  // namespace tavu_server
