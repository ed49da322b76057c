/*
 * Answers each call with the same constant JSON, without reading anything from the request.
 */
#include "server/tavu_server/routes/health.hpp"

namespace tavu_server::routes::health {

http::Handler handler() {
  return [](http::Request&) -> boost::asio::awaitable<http::Response> {
    co_return http::Response::json(200, R"({"ok":true})");
  };
}

}  // namespace tavu_server::routes::health
