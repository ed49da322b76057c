/*
 * Checks route choice, the 404 and 405 answers, and the order and reach of layers, without a
 * server or socket. Each test builds a Router and sends requests through run(), which resolves the
 * path and drives the returned coroutine on its own event loop. Handlers and layers leave marks in
 * the body, the headers or a list, from which the tests read what ran and in which order.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <variant>

namespace http {
namespace {

Handler answer(std::string body) {
  return
      [body](Request&) -> boost::asio::awaitable<Response> { co_return Response::text(200, body); };
}

Response run(const Router& router, std::string method, std::string path) {
  // read_body stays empty, so the chain goes straight to the handler without reading a body.
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  auto resolved = router.resolve(req);
  // An answer made by the router itself returns here, without the x-param header added below.
  if (auto* r = std::get_if<Response>(&resolved)) return *r;
  boost::asio::io_context io;
  Response out;
  // Held in a local until io.run() returns, because the coroutine uses captures stored inside this
  // handler.
  auto handler = std::get<Router::Resolved>(resolved).handler;
  boost::asio::co_spawn(io, handler(req), [&](std::exception_ptr e, Response r) {
    // Thrown out of io.run(), so an exception in a handler or layer reaches the test.
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  // Exposes the captured path parameter to the tests, which do not see the request; empty when the
  // route has none.
  out.headers.push_back({"x-param", req.params.count("file_id") ? req.params["file_id"] : ""});
  return out;
}

TEST(Router, FixedSegmentsWinOverParametersAndMethodsShareAPath) {
  Router r;
  r.route("POST", "/box/upload/{file_id}", answer("version"));
  r.route("POST", "/box/upload/preflight", answer("preflight"));
  r.route("GET", "/box/files/{file_id}", answer("get"));
  r.route("PUT", "/box/files/{file_id}", answer("put"));
  r.route("POST", "/health", answer("ok"));

  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
  } cases[] = {
      {"POST", "/box/upload/preflight", 200, "preflight"},
      {"POST", "/box/upload/42", 200, "version"},
      {"GET", "/box/files/7", 200, "get"},
      {"PUT", "/box/files/7", 200, "put"},
      {"POST", "/box/files/7", 405, ""},
      {"GET", "/health", 405, ""},
      {"POST", "/nowhere", 404, ""},
      {"POST", "/box/files/", 404, ""},
      {"POST", "/health/", 404, ""},
  };
  // "/box/files/" splits into "box", "files" and "", and an empty segment fills no parameter,
  // hence 404. "/health/" has two segments against the route's one.
  for (const auto& c : cases) {
    const Response res = run(r, c.method, c.path);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(run(r, "POST", "/box/upload/42").header("x-param"), "42");
}

TEST(Router, LayersWrapOnlyEarlierRoutesAndNestOutward) {
  Router r;
  r.route("POST", "/inner", answer("x"));
  auto tag = [](std::string name) {
    return [name](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
      Response res = co_await next(req);
      res.body += name;
      co_return res;
    };
  };
  // Added first, so it sits nearer the handler: "x" becomes "x1" here and "x12" in the layer
  // outside it.
  r.layer(tag("1"));
  r.layer(tag("2"));
  r.route("POST", "/outer", answer("y"));
  EXPECT_EQ(run(r, "POST", "/inner").body, "x12");
  EXPECT_EQ(run(r, "POST", "/outer").body, "y");
}

TEST(Router, GuardLayerCanRefuseBeforeTheHandler) {
  Router r;
  bool ran = false;
  r.route("POST", "/lint/check", [&](Request&) -> boost::asio::awaitable<Response> {
    ran = true;
    co_return Response::text(200, "");
  });
  // Answers without calling next, so nothing further in runs, the handler included.
  r.layer([](Request&, const Next&) -> boost::asio::awaitable<Response> {
    co_return Response::text(401, "unauthorized");
  });
  EXPECT_EQ(run(r, "POST", "/lint/check").status, 401u);
  EXPECT_FALSE(ran);
}

TEST(Router, FamilyLayerAlsoSeesUnregisteredMethodsOnItsPaths) {
  Router r;
  r.route("GET", "/nb/{id}/sources", answer("list"));
  r.route("POST", "/nb/{id}/sources", answer("add"));
  std::vector<std::string> seen;
  // A plain layer wraps registered methods only, which is why the list expected below has no
  // "guard DELETE".
  r.layer([&](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
    seen.push_back("guard " + req.method);
    co_return co_await next(req);
  });
  r.family_layer([&](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
    seen.push_back("outer " + req.method);
    // Returns before next, so OPTIONS gets 204 instead of the wrapped 405, and no x-outer header.
    if (req.method == "OPTIONS") co_return Response::text(204, "");
    Response res = co_await next(req);
    res.headers.push_back({"x-outer", "1"});
    co_return res;
  });
  // Added after both layers, so neither covers this path.
  r.route("POST", "/other", answer("other"));

  EXPECT_EQ(run(r, "GET", "/nb/1/sources").body, "list");
  const Response wrong = run(r, "DELETE", "/nb/1/sources");
  EXPECT_EQ(wrong.status, 405u);
  // Methods appear in the order they were registered.
  EXPECT_EQ(wrong.header("allow"), "GET,POST");
  EXPECT_EQ(wrong.header("x-outer"), "1");
  EXPECT_EQ(run(r, "OPTIONS", "/nb/1/sources").status, 204u);
  // The family layer was added last and is therefore outermost: for GET it records its entry
  // before the guard does.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"outer GET", "guard GET", "outer DELETE", "outer OPTIONS"}));
  // Other paths keep the bare answers.
  const Response bare = run(r, "GET", "/other");
  EXPECT_EQ(bare.status, 405u);
  EXPECT_FALSE(bare.header("x-outer"));
  EXPECT_EQ(run(r, "GET", "/nb/1").status, 404u);
  // Still four entries: the 405 on "/other" and the 404 on "/nb/1" passed through no layer.
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace http
