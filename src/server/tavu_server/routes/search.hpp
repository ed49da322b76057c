#pragma once

#include "http/message.hpp"
#include "server/tavu_server/app_state.hpp"

namespace tavu_server::routes::search {

// POST /search: the file search under the request's searchId, cancelled when the client leaves.
http::Handler search(AppState state);

}  // namespace tavu_server::routes::search
