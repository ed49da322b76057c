// The /notebook route family: its router with the cross-origin layer outside and the guard of
// the document-similarity nonce inside, and the handlers of its routes.
#pragma once

#include <memory>

#include "http/router.hpp"
#include "server/tavu_server/auth.hpp"
#include "server/tavu_server/routes/notebook_state.hpp"

namespace tavu_server::routes::notebook {

// The notebook routes, for the start-up to merge outside the server-wide layers.
http::Router router(const std::shared_ptr<NotebookState>& state);

// Answers 401 "unauthorized" (WARN "notebook auth rejected" with the reason) unless the request
// carries "Bearer " or "bearer " and the nonce.
http::Layer require_bearer_nonce(auth::ServerNonce nonce);

// The {id} segment as a UUID, or the 400 answer naming why it is not one.
base::expected<base::Uuid, http::Response> path_id(const http::Request& req);

http::Handler notebook_status(std::shared_ptr<NotebookState> state);
http::Handler list_notebooks(std::shared_ptr<NotebookState> state);
http::Handler create_notebook(std::shared_ptr<NotebookState> state);
http::Handler delete_notebook(std::shared_ptr<NotebookState> state);
http::Handler list_sources(std::shared_ptr<NotebookState> state);

}  // namespace tavu_server::routes::notebook
