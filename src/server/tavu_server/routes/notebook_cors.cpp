/*
 * Wraps a route group so that both kinds of cross-origin answer carry the same origin and Vary
 * rules. A preflight is answered without calling the inner handler; other requests run it first
 * and have the headers added to its response.
 */
#include "server/tavu_server/routes/notebook_cors.hpp"

#include <string>

namespace tavu_server::routes::notebook {

namespace {

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";

void add_vary(http::Response& res) {
  for (http::Header& h : res.headers) {
    // A Vary already set is extended in place: "accept" becomes "accept, origin, ...".
    if (!http::iequals(h.name, "vary")) continue;
    h.value = h.value.empty() ? kVary : h.value + ", " + kVary;
    return;
  }
  res.headers.push_back({"vary", kVary});
}

}  // namespace

http::Layer cross_origin_layer() {
  return [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    // OPTIONS alone is not a preflight; without the request-method header it goes on to next.
    if (req.method == "OPTIONS" && req.header("access-control-request-method")) {
      http::Response preflight;
      preflight.status = 200;
      preflight.headers = {{"access-control-allow-origin", "*"},
                           {"access-control-allow-methods", "*"},
                           {"access-control-allow-headers", "authorization,content-type"}};
      add_vary(preflight);
      co_return preflight;
    }
    http::Response res = co_await next(req);
    res.headers.push_back({"access-control-allow-origin", "*"});
    add_vary(res);
    co_return res;
  };
}

}  // namespace tavu_server::routes::notebook
