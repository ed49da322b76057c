// Routes by path and method. Fixed path segments win over parameters ("{name}"); an unknown path
// answers 404 and a known path without the method 405, both before any route layer runs, unless
// a family layer covers the path. Route layers wrap the routes added before them; the body is
// read after them, under the route's limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/message.hpp"

namespace http {

// The most a route that takes no body reads of one, to drop it and keep the connection.
inline constexpr size_t kDroppedBodyLimit = 64;

struct RouteOptions {
  // Watch the connection while the handler runs and mark Request::client when the client leaves.
  bool watch_disconnect = false;
  // Take no body (Request::body stays empty): one announced at no more than kDroppedBodyLimit
  // bytes is read and dropped; any other is not read, and the connection closes after the answer.
  bool discard_body = false;
  // Leave the body to the handler, which reads it through Request::body_stream under the
  // route's limit. A reply sent before the body has been read closes the connection, and an
  // "Expect: 100-continue" is answered only once the handler starts reading.
  bool stream_body = false;
};

class Router {
 public:
  static constexpr size_t kDefaultBodyLimit = 2'097'152;

  Router& route(std::string method, std::string pattern, Handler handler,
                RouteOptions options = {});
  // Wraps every route added so far; later layers are outside earlier ones.
  Router& layer(Layer layer);
  // The same, and on the paths of those routes it also wraps the 405 answer to a method they do
  // not register (OPTIONS included), so that the family's outer layer sees every request to its
  // paths. Routes added to those paths later are not covered by it.
  Router& family_layer(Layer layer);
  // Sets the body limit of every route added so far (nullopt: no limit).
  Router& body_limit(std::optional<size_t> limit);
  // Watches the client of every route added so far (RouteOptions::watch_disconnect).
  Router& watch_disconnect();
  // Takes over the routes of `other`, keeping their layers and limits.
  Router& merge(Router other);

  struct Resolved {
    Handler handler;  // the layered chain, ending with the body read and the handler
    std::optional<size_t> body_limit;
    RouteOptions options;
  };
  // The chain for a request, or the 404/405 response. Fills request.params.
  std::variant<Resolved, Response> resolve(Request& request) const;

  size_t route_count() const { return routes_.size(); }
  // Every method and pattern registered, in the order added ("GET /a/{id}").
  std::vector<std::string> operations() const;

 private:
  struct Segment {
    bool param;
    std::string text;
  };
  struct MethodHandler {
    std::string method;
    Handler handler;
    RouteOptions options;
    std::optional<size_t> body_limit = kDefaultBodyLimit;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<MethodHandler> methods;
    Handler unmatched;  // the layered 405 of a family layer; empty: the bare 405
  };
  static Response method_not_allowed(const Route& route);
  std::vector<Route> routes_;
};

}  // namespace http
