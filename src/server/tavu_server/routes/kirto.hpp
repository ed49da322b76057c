#pragma once

#include "http/message.hpp"
#include "server/tavu_server/app_state.hpp"

namespace tavu_server::routes::kirto {

// The longest "parseText" a request may bring, so that one body cannot hold the citation lock
// for long.
inline constexpr size_t kMaxParseTextBytes = size_t{4} << 20;

// POST /kirto/parse: the citation links of every paragraph of the request text, parsed under the
// citation state's lock on the blocking pool. Registered only when the citation state exists.
http::Handler kirto_parse(const AppState& state);

}  // namespace tavu_server::routes::kirto
