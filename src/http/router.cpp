/*
 * Keeps a table of path patterns, each with its methods and their handler chains, and picks the
 * chain for a request. Registration builds a chain from the inside out: route() puts the body read
 * before the handler, and each later layer wraps what is there, so the order of calls decides what
 * a layer covers. resolve() first chooses one pattern by path alone and only then looks for the
 * method. It runs nothing itself; the caller gets a copy of the chain.
 */
#include "http/router.hpp"

#include <stdexcept>
#include <variant>

namespace http {
namespace {

// Returns views into `path`, which must outlive them. A trailing slash yields a last empty
// segment: "/a/" gives "a" and "", while "/" gives a single "".
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

Handler wrap(const Layer& layer, Handler inner) {
  // The coroutine reads `layer` and `inner` from this closure, so whoever calls the chain must
  // keep the Handler alive until the coroutine ends.
  return [layer, inner = std::move(inner)](Request& req) -> boost::asio::awaitable<Response> {
    co_return co_await layer(req, inner);
  };
}

// The handler with the body read in front of it.
Handler with_body(Handler handler) {
  return [handler = std::move(handler)](Request& req) -> boost::asio::awaitable<Response> {
    if (req.read_body) {
      // A failed body read is itself the answer, and the handler does not run.
      if (auto refused = co_await req.read_body()) co_return std::move(*refused);
    }
    co_return co_await handler(req);
  };
}

}  // namespace

Router& Router::route(std::string method, std::string pattern, Handler handler,
                      RouteOptions options) {
  Route* target = nullptr;
  for (Route& r : routes_) {
    if (r.pattern == pattern) target = &r;
  }
  if (target == nullptr) {
    Route r;
    r.pattern = pattern;
    for (std::string_view seg : split_path(pattern)) {
      // "{id}" becomes a parameter named "id"; a segment with a brace at one end only is fixed
      // text.
      const bool param = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
      r.segments.push_back({param, std::string(param ? seg.substr(1, seg.size() - 2) : seg)});
    }
    routes_.push_back(std::move(r));
    // Taken after the push_back, which may move the whole vector.
    target = &routes_.back();
  }
  for (const MethodHandler& m : target->methods) {
    if (m.method == method) throw std::logic_error("duplicate route " + method + " " + pattern);
  }
  target->methods.push_back({std::move(method), with_body(std::move(handler)), options});
  return *this;
}

Router& Router::layer(Layer layer) {
  for (Route& r : routes_) {
    for (MethodHandler& m : r.methods) m.handler = wrap(layer, std::move(m.handler));
  }
  return *this;
}

Router& Router::family_layer(Layer layer) {
  for (Route& r : routes_) {
    if (!r.unmatched) {
      // Built once, by the first family layer on this path, so Allow lists the methods registered
      // by then; later family layers wrap the same refusal.
      Response refusal = method_not_allowed(r);
      r.unmatched = [refusal](Request&) -> boost::asio::awaitable<Response> { co_return refusal; };
    }
    r.unmatched = wrap(layer, std::move(r.unmatched));
  }
  return this->layer(std::move(layer));
}

Router& Router::body_limit(std::optional<size_t> limit) {
  for (Route& r : routes_) {
    for (MethodHandler& m : r.methods) m.body_limit = limit;
  }
  return *this;
}

Router& Router::watch_disconnect() {
  for (Route& r : routes_) {
    for (MethodHandler& m : r.methods) m.options.watch_disconnect = true;
  }
  return *this;
}

Router& Router::merge(Router other) {
  for (Route& r : other.routes_) {
    for (const Route& mine : routes_) {
      // Patterns must differ even if their methods do. Routes ahead of the clashing one have
      // already been moved in when this throws.
      if (mine.pattern == r.pattern) throw std::logic_error("overlapping route " + r.pattern);
    }
    routes_.push_back(std::move(r));
  }
  return *this;
}

std::variant<Router::Resolved, Response> Router::resolve(Request& request) const {
  const auto parts = split_path(request.path);
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (r.segments.size() != parts.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < parts.size() && ok; ++i) {
      const Segment& s = r.segments[i];
      // A parameter needs at least one character, so "/files/" does not match "/files/{id}".
      ok = s.param ? !parts[i].empty() : s.text == parts[i];
    }
    if (!ok) continue;
    if (best == nullptr) {
      best = &r;
      continue;
    }
    // The first segment where they differ decides: a fixed segment wins.
    for (size_t i = 0; i < parts.size(); ++i) {
      // For "/upload/preflight", the fixed pattern beats "/upload/{id}" at the second segment. If
      // no segment differs in kind, the route added first stays.
      if (r.segments[i].param != best->segments[i].param) {
        if (!r.segments[i].param) best = &r;
        break;
      }
    }
  }
  if (best == nullptr) return Response::text(404, "");
  // The other matching patterns are not tried again: with POST "/a/b" and GET "/a/{x}", a GET of
  // "/a/b" is answered 405.
  for (const MethodHandler& m : best->methods) {
    if (m.method != request.method) continue;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (best->segments[i].param) request.params[best->segments[i].text] = std::string(parts[i]);
    }
    return Resolved{m.handler, m.body_limit, m.options};
  }
  // Path parameters are not filled in here, so a family layer sees request.params untouched for an
  // unregistered method.
  if (best->unmatched) return Resolved{best->unmatched, kDefaultBodyLimit, {}};
  return method_not_allowed(*best);
}

Response Router::method_not_allowed(const Route& route) {
  std::string allow;
  for (const MethodHandler& m : route.methods) allow += (allow.empty() ? "" : ",") + m.method;
  return Response::text(405, "").with_header("allow", allow);
}

std::vector<std::string> Router::operations() const {
  std::vector<std::string> out;
  for (const Route& r : routes_) {
    for (const MethodHandler& m : r.methods) out.push_back(m.method + " " + r.pattern);
  }
  return out;
}

}  // namespace http
