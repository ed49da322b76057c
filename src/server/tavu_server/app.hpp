// The assembly of the served application from the main router's routes and the shared state.
#pragma once

#include <vector>

#include "http/router.hpp"
#include "server/tavu_server/app_state.hpp"
#include "server/tavu_server/auth.hpp"

namespace tavu_server {

// The guarded routes of the main router: the document routes, then the optional families.
http::Router build_routes(const AppState& state);

// Guard, trace layer, health route and outer layers around the guarded routes, then the merged
// routers that carry their own guards.
http::Router finish_app(http::Router guarded, const auth::ServerNonce& nonce, const AppState& state,
                        std::vector<http::Router> merged);

}  // namespace tavu_server
