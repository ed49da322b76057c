#include "server/tavu_server/app.hpp"

#include "server/tavu_server/routes/health.hpp"
#include "server/tavu_server/trace_layer.hpp"

namespace tavu_server {

http::Router build_routes(const AppState& /*state*/) {
  http::Router router;
  return router;
}

http::Router finish_app(http::Router guarded, const auth::ServerNonce& nonce, const AppState& /*state*/,
                        std::vector<http::Router> merged) {
  guarded.layer(auth::require_bearer_nonce(nonce));
  guarded.layer(trace_layer::trace_http_request());
  http::Router app;
  app.route("POST", "/health", routes::health::handler());
  app.merge(std::move(guarded));
  app.body_limit(std::nullopt);
  for (http::Router& r : merged) app.merge(std::move(r));
  return app;
}

}  // namespace tavu_server
