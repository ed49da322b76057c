// The state shared by the main router's handlers: the cancellation registry, the optional
// families' states and the Box routes' wiring.
#pragma once

#include <memory>

#include "cloud/box_client/endpoints.hpp"
#include "server/tavu_server/cancel_registry.hpp"
#include "server/tavu_server/lint_state.hpp"

namespace cloud::box_client {
class RefreshGate;
}
namespace boost::asio {
class io_context;
}
namespace http {
class Client;
class ClientWatch;
}  // namespace http
namespace platform {
class Clock;
}

namespace tavu_server {

class KirtoState;
class SharePointState;
// Present when the Box routes are on; every Box request carries its own credentials. The
// refresh gate is the process's one, shared with document similarity. The outbound client, the
// runtime and the clock live for the process; no token is held here.
struct BoxState {
  cloud::box_client::Endpoints endpoints;
  std::shared_ptr<cloud::box_client::RefreshGate> refresh_gate;
  http::Client* http = nullptr;
  boost::asio::io_context* io = nullptr;
  const platform::Clock* clock = nullptr;  // null: the system clock
  // The client of the one request this copy serves, whose calls end when it leaves; null in the
  // process's own state.
  std::shared_ptr<const http::ClientWatch> client;
};

struct AppState {
  std::shared_ptr<CancelRegistry> cancel_registry;
  std::shared_ptr<LintState> lint_state;
  std::shared_ptr<KirtoState> kirto_state;
  std::shared_ptr<SharePointState> sharepoint_state;
  std::shared_ptr<BoxState> box_state;
};

}  // namespace tavu_server
