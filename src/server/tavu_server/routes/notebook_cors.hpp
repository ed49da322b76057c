// The cross-origin layer of the /notebook routes: any origin, any method, the request headers
// authorization and content-type, no credentials, no maximum age. It answers a preflight itself
// and adds Access-Control-Allow-Origin and Vary to every other answer.
#pragma once

#include "http/message.hpp"

namespace tavu_server::routes::notebook {

http::Layer cross_origin_layer();

}  // namespace tavu_server::routes::notebook
