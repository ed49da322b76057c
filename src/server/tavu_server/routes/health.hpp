#pragma once

#include "http/message.hpp"

namespace tavu_server::routes::health {

// POST /health: {"ok":true}, no guard.
http::Handler handler();

}  // namespace tavu_server::routes::health
