// Wraps each request of the main router in the span "http.request", joined to the caller's
// W3C trace context when the request carries one.
#pragma once

#include "http/message.hpp"

namespace tavu_server::trace_layer {

http::Layer trace_http_request();

}  // namespace tavu_server::trace_layer
