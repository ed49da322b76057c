// The /sharepoint routes: the router, the frame every route but the sign-in runs (request, token
// step, one Graph call, reply with the token headers), the reply builders and the mapping of a
// SharePointError to an error reply. Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cloud/sharepoint/client/client.hpp"
#include "cloud/sharepoint/model/collections.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"
#include "cloud/sharepoint/model/sites.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "server/tavu_server/routes/route.hpp"
#include "server/tavu_server/sharepoint_state.hpp"

namespace tavu_server::routes::sharepoint_integration {

// The routes, for POST only; mounted only when the state exists.
http::Router router(std::shared_ptr<const SharePointState> state);
// The data routes (sites, listings, downloads, changes, sharing links) on `r`.
void add_data_routes(http::Router& r, std::shared_ptr<const SharePointState> state);
// The two upload routes, whose bodies are streamed, on `r`.
void add_upload_routes(http::Router& r, std::shared_ptr<const SharePointState> state);

// The 400 "invalidRequest" naming the first key whose value is "." or "..", which would climb
// out of its place in a Graph address.
std::optional<http::Response> dot_check(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// ---- replies -----------------------------------------------------------------------------------

// {"status":"error","code":…,"message":…}; no token headers.
http::Response error_reply(unsigned status, std::optional<std::string> code, std::string message);
// The error reply of a Graph client or sign-in error (with x-sharepoint-clear-tokens for an
// invalid grant).
http::Response graph_error_reply(const sharepoint::SharePointError& error);

// Sets the response headers of `refresh`, leaving out a value that cannot be a header value.
void insert_token_headers(http::Response& reply, const TokenRefresh& refresh);

// A JSON text reply with the token headers.
http::Response json_reply(unsigned status, std::string body, const TokenRefresh& refresh);
http::Response success_reply(const TokenRefresh& refresh);
http::Response drive_item_reply(const sharepoint::DriveItem& item, const TokenRefresh& refresh,
                                unsigned status);
http::Response site_reply(const sharepoint::Site& site, const TokenRefresh& refresh);
http::Response bytes_reply(std::string content, const TokenRefresh& refresh);
// The same with the content passed on as it arrives.
http::Response stream_reply(std::shared_ptr<http::BodySource> content, const TokenRefresh& refresh);

// The sign-in's answer: {"access_token","refresh_token","expires_in","scope","token_type"}.
std::string login_token_json(const sharepoint::oauth::TokenSuccessBody& tokens);

// ---- tokens ------------------------------------------------------------------------------------

// A header value made only of printable ASCII and tabs.
bool usable_header_value(std::string_view value);
// "+42" → 42; none for anything but an optional "+" and digits that fit 64 bits.
std::optional<uint64_t> read_expiry(std::string_view value);

struct ResolvedToken {
  std::string access_token;
  TokenRefresh refresh;
};
// The effective access token and the token step's outcome, or the reply to send (a missing
// access token, a revoked refresh token).
boost::asio::awaitable<std::variant<ResolvedToken, http::Response>> resolve_access_token(
    const SharePointState& state, const http::Request& request);

// ---- the frame ---------------------------------------------------------------------------------

// The Graph call of one route: given the client for the effective token and the token step's
// outcome, the reply (its builders add the token headers).
using Operation = std::function<boost::asio::awaitable<http::Response>(
    const sharepoint::client::SharePointClient&, const TokenRefresh&)>;

// Token step, Graph client on the state's base address, the operation.
boost::asio::awaitable<http::Response> run_frame(const SharePointState& state,
                                                 const http::Request& request, Operation operation);

// The reply of a failed Graph call: the mapped error with the token headers.
http::Response failure_reply(const sharepoint::SharePointError& error, const TokenRefresh& refresh);

// A /sharepoint route on the shared frame: `read(req)` gives the input or its refusal,
// `check(req, input)` a reply of the route's own before the token step; then the token step and
// `call(client, input, refresh, req)`, the Graph call and its reply.
template <class T, class ReadFn, class Check, class Call>
http::Handler graph_route(std::shared_ptr<const SharePointState> state, ReadFn read, Check check,
                          Call call) {
  return frame<T>(
      std::move(read), std::move(check),
      [state, call = std::move(call)](http::Request& request,
                                      T& input) -> boost::asio::awaitable<http::Response> {
        Operation op = [&input, &call, &request](
                           const sharepoint::client::SharePointClient& c,
                           const TokenRefresh& refresh) -> boost::asio::awaitable<http::Response> {
          co_return co_await call(c, input, refresh, request);
        };
        co_return co_await run_frame(*state, request, std::move(op));
      });
}

// The JSON body as T; with `optional_body`, T's default when the request has no Content-Type.
template <class T>
auto json_input(bool optional_body) {
  return [optional_body](http::Request& request) -> Read<T> {
    if (optional_body && !request.header("content-type")) return T{};
    return body_of<T>(request);
  };
}

}  // namespace tavu_server::routes::sharepoint_integration
