/*
 * Opens a span around the rest of the request chain and passes a reference to it inward through
 * the request.
 */
#include "server/tavu_server/trace_layer.hpp"

#include "base/log.hpp"

namespace tavu_server::trace_layer {

http::Layer trace_http_request() {
  return [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    namespace log = base::log;
    std::optional<log::TraceParent> parent;
    if (auto tp = req.header("traceparent")) {
      parent = log::parse_traceparent(*tp, req.header("tracestate").value_or(""));
    }
    const std::string& path = req.path;
    log::Span span = log::Span::open(log::Level::Info, "tavu_server::trace_layer", "http.request",
                                     {{"otel.name", req.method + " " + path},
                                      {"otel.kind", "server"},
                                      {"http.method", req.method},
                                      {"http.route", path}},
                                     parent);
    req.span = span.ref();
    // The span is a local of the coroutine, so it lives across this suspension and ends only after
    // the inner layers have returned a response or thrown.
    http::Response res = co_await next(req);
    co_return res;
  };
}

}  // namespace tavu_server::trace_layer
