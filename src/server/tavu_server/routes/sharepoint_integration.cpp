/*
 * Answers SharePoint requests with the outcome of a Graph call and hands renewed or cleared tokens
 * back in response headers. Control runs from graph_route into run_frame, which awaits
 * resolve_access_token first and, unless that already gives a reply, builds a client on the
 * effective token and awaits the route's operation. The TokenRefresh of that step travels beside
 * the result, so success and failure replies both pass through insert_token_headers. Sign-in stays
 * outside this path and returns its tokens in the body. The caller's tokens arrive with the
 * request and are not stored here.
 */
#include "server/tavu_server/routes/sharepoint_integration.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "http/client.hpp"
#include "server/api_types/reader.hpp"
#include "server/tavu_server/routes/json_body.hpp"

namespace tavu_server::routes::sharepoint_integration {

namespace asio = boost::asio;
namespace log = base::log;
using base::json::json_text;
using sharepoint::SharePointError;

namespace {

using P = base::json::Presence;

// The get-me body: any object (its members ignored) or an empty array.
struct GetMeRequest {};

// The unnamed pointer only selects the overload for the type. The record is static because a
// reference to it is returned.
const base::json::Record<GetMeRequest>& record_of(const GetMeRequest*) {
  static constexpr base::json::Record<GetMeRequest> r{"GetMeRequest", {}};
  return r;
}

// {"user":…}
struct UserReply {
  sharepoint::SharePointUser user;
};

const base::json::Record<UserReply>& record_of(const UserReply*) {
  static constexpr base::json::Member<UserReply> kMembers[] = {
      base::json::member<&UserReply::user>("user", P::kRequired),
  };
  static constexpr base::json::Record<UserReply> r{"UserReply", kMembers};
  return r;
}

// {"status":"error","code":…,"message":…}
struct ErrorBody {
  std::string status;
  std::optional<std::string> code;
  std::string message;
};

const base::json::Record<ErrorBody>& record_of(const ErrorBody*) {
  // Replies carry the keys in this order, and an empty code is written as null:
  // {"status":"error","code":null,"message":"bad url"}.
  static constexpr base::json::Member<ErrorBody> kMembers[] = {
      base::json::member<&ErrorBody::status>("status", P::kRequired),
      base::json::member<&ErrorBody::code>("code", P::kOptional),
      base::json::member<&ErrorBody::message>("message", P::kRequired),
  };
  static constexpr base::json::Record<ErrorBody> r{"ErrorBody", kMembers};
  return r;
}

void set_header(http::Response& reply, std::string name, std::string value) {
  // Erasing first keeps one header per name, whatever its case. It must also come before the push,
  // which moves name away.
  std::erase_if(reply.headers, [&](const http::Header& h) { return http::iequals(h.name, name); });
  reply.headers.push_back({std::move(name), std::move(value)});
}

bool settable(std::string_view value) {
  for (unsigned char c : value) {
    // The unsigned loop variable matters: as a signed char, 0xC3 would be negative and count as a
    // control character. CR and LF are refused, since they would end the header line. Bytes from
    // 0x80 up pass here, although usable_header_value refuses them on the way in.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> usable_header(const http::Request& request, std::string_view name) {
  auto value = request.header(name);
  // An unusable value is treated as an absent one, but an empty value is usable and comes back as
  // an empty string.
  if (!value || !usable_header_value(*value)) return std::nullopt;
  return std::string(*value);
}

// ---- routes ------------------------------------------------------------------------------------

// Its body, when it has one, is read and refused as any other; its members are ignored.
http::Handler get_me(std::shared_ptr<const SharePointState> state) {
  return graph_route<GetMeRequest>(
      std::move(state), json_input<GetMeRequest>(true), no_check,
      [](const sharepoint::client::SharePointClient& client, const GetMeRequest&,
         const TokenRefresh& refresh, http::Request&) -> asio::awaitable<http::Response> {
        // Kept in a local so that it lives until the awaited call has ended.
        auto me = client.me();
        auto user = co_await me.get_me();
        // The refresh goes along on failure too, so tokens renewed before the call still reach the
        // client.
        if (!user) co_return failure_reply(user.error(), refresh);
        co_return json_reply(200, json_text(UserReply{std::move(*user)}), refresh);
      });
}

http::Handler login(std::shared_ptr<const SharePointState> state) {
  return [state](http::Request& request) -> asio::awaitable<http::Response> {
    // Qualified because the plain name would find the route function being defined here. There is
    // no token step on this route, hence no token headers on either reply.
    auto tokens = co_await tavu_server::login(*state, request.client, request.span);
    if (!tokens) co_return graph_error_reply(tokens.error());
    co_return http::Response::json(200, login_token_json(*tokens));
  };
}

}  // namespace

// ---- replies -----------------------------------------------------------------------------------

http::Response error_reply(unsigned status, std::optional<std::string> code, std::string message) {
  return http::Response::json(status,
                              json_text(ErrorBody{"error", std::move(code), std::move(message)}));
}

namespace {

http::Response mapped_error_reply(const SharePointError& error) {
  using Kind = SharePointError::Kind;
  // There is no default label, so a compiler can warn about a newly added kind. A value outside
  // the listed ones ends at the 502 below.
  switch (error.kind()) {
    case Kind::GraphSdk:
    case Kind::Http:
    case Kind::OAuth:
      return error_reply(502, std::nullopt, error.text());
    case Kind::GraphApi: {
      const auto* failure = error.graph_api_failure();
      // A 404 stays 404, while 304 and 600 become 502 with Graph's own code still in the body.
      const unsigned status = failure->status;
      // Only an error status of Graph's is passed on; anything else is a bad gateway.
      return error_reply(status >= 400 && status <= 599 ? status : 502, failure->code,
                         failure->message.value_or("graph api error"));
    }
    case Kind::OAuthInvalidGrant: {
      http::Response reply = error_reply(401, "invalid_grant", error.text());
      // Set here because graph_error_reply has no TokenRefresh to take it from; the sign-in route
      // depends on this.
      set_header(reply, "x-sharepoint-clear-tokens", "1");
      return reply;
    }
    case Kind::UploadTooLarge: {
      const auto* f = error.upload_too_large_failure();
      return error_reply(
          413, "uploadTooLarge",
          std::to_string(f->size) + " bytes exceeds max " + std::to_string(f->limit));
    }
    case Kind::UrlParse:
    case Kind::Io:
      return error_reply(500, std::nullopt, error.text());
    case Kind::FolderNotEmpty:
      return error_reply(409, "folderNotEmpty", error.message());
  }
  return error_reply(502, std::nullopt, error.message());
}

}  // namespace

// Graph's Retry-After goes on to the client, which is the one to wait.
http::Response graph_error_reply(const SharePointError& error) {
  http::Response reply = mapped_error_reply(error);
  // Added after the mapping, so it applies to whichever kind of error carries a delay.
  if (auto secs = error.retry_after_secs()) set_header(reply, "Retry-After", std::to_string(*secs));
  return reply;
}

void insert_token_headers(http::Response& reply, const TokenRefresh& refresh) {
  auto set = [&](std::string name, const std::string& value) {
    // Each value is judged alone: one that cannot be sent drops its own header and leaves the
    // others.
    if (settable(value)) set_header(reply, std::move(name), value);
  };
  switch (refresh.kind) {
    case TokenRefresh::Kind::Unchanged:
      return;
    case TokenRefresh::Kind::Refreshed:
      set("x-sharepoint-new-access-token", refresh.access_token);
      set("x-sharepoint-new-refresh-token", refresh.refresh_token);
      set("x-sharepoint-new-expires-in", std::to_string(refresh.expires_in));
      return;
    case TokenRefresh::Kind::Revoked:
      set("x-sharepoint-clear-tokens", "1");
      return;
  }
}

http::Response json_reply(unsigned status, std::string body, const TokenRefresh& refresh) {
  http::Response reply = http::Response::json(status, std::move(body));
  insert_token_headers(reply, refresh);
  return reply;
}

http::Response success_reply(const TokenRefresh& refresh) {
  return json_reply(200, "{\"status\":\"success\"}", refresh);
}

http::Response drive_item_reply(const sharepoint::DriveItem& item, const TokenRefresh& refresh,
                                unsigned status) {
  return json_reply(status, json_text(item), refresh);
}

http::Response site_reply(const sharepoint::Site& site, const TokenRefresh& refresh) {
  return json_reply(200, json_text(site), refresh);
}

http::Response bytes_reply(std::string content, const TokenRefresh& refresh) {
  http::Response reply = http::Response::bytes(200, "application/octet-stream", std::move(content));
  insert_token_headers(reply, refresh);
  return reply;
}

http::Response stream_reply(std::shared_ptr<http::BodySource> content,
                            const TokenRefresh& refresh) {
  http::Response reply = http::Response::bytes(200, "application/octet-stream", std::string());
  // The reply is built with an empty string for its status and type; the content then comes from
  // this source.
  reply.source = std::move(content);
  insert_token_headers(reply, refresh);
  return reply;
}

std::string login_token_json(const sharepoint::oauth::TokenSuccessBody& tokens) {
  sharepoint::oauth::TokenSuccessBody answer = tokens;
  // Only an absent lifetime takes the default; an explicit 0 stays 0.
  answer.expires_in = tokens.expires_in.value_or(kDefaultLifetimeSecs);
  return json_text(answer);
}

http::Response failure_reply(const SharePointError& error, const TokenRefresh& refresh) {
  // The error is mapped first and the token headers are laid over it, replacing any of the same
  // name.
  http::Response reply = graph_error_reply(error);
  insert_token_headers(reply, refresh);
  return reply;
}

// ---- tokens ------------------------------------------------------------------------------------

bool usable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

std::optional<uint64_t> read_expiry(std::string_view value) {
  // One sign at most is dropped: "++1" leaves "+1", which fails the digit test, and "+" leaves
  // nothing.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. At n = 1844674407370955161 a digit 5
    // gives a limit of the same number and passes, reaching UINT64_MAX; a digit 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

asio::awaitable<std::variant<ResolvedToken, http::Response>> resolve_access_token(
    const SharePointState& state, const http::Request& request) {
  auto access = usable_header(request, "x-sharepoint-access-token");
  if (!access) {
    co_return error_reply(401, std::nullopt, "missing x-sharepoint-access-token header");
  }
  RequestTokens tokens;
  tokens.access_token = *access;
  tokens.refresh_token = usable_header(request, "x-sharepoint-refresh-token");
  if (auto expiry = usable_header(request, "x-sharepoint-token-expires-at")) {
    // An unreadable expiry leaves expires_at empty, just as a missing header does, and does not
    // fail the request.
    tokens.expires_at = read_expiry(*expiry);
  }
  TokenRefresh refresh = co_await ensure_fresh_token(state, std::move(tokens), request.span);
  // Only a revoked grant stops the request. After other refresh failures the old token is used.
  if (refresh.kind == TokenRefresh::Kind::Revoked) {
    http::Response reply =
        error_reply(401, "invalid_grant", "refresh_token revoked; client must re-authenticate");
    insert_token_headers(reply, refresh);
    co_return reply;
  }
  // Copied before refresh is moved into the result, which needs its own access token for the reply
  // headers.
  std::string effective = refresh.access_token;
  co_return ResolvedToken{std::move(effective), std::move(refresh)};
}

// ---- the frame ---------------------------------------------------------------------------------

asio::awaitable<http::Response> run_frame(const SharePointState& state,
                                          const http::Request& request, Operation operation) {
  auto resolved = co_await resolve_access_token(state, request);
  if (auto* reply = std::get_if<http::Response>(&resolved)) co_return std::move(*reply);
  // A reference into resolved, which stays in this coroutine's frame while the operation uses the
  // token and refresh.
  auto& token = std::get<ResolvedToken>(resolved);
  auto http_client = std::make_shared<http::Client>(state.io());
  sharepoint::client::SharePointClient client =
      sharepoint::client::SharePointClient(http_client, token.access_token)
          .with_base_url(state.graph_base_url())
          .watched_by(request.client);
  // Awaited here, not handed back unfinished, because the operation borrows client and
  // token.refresh from this frame.
  http::Response reply = co_await operation(client, token.refresh);
  co_return reply;
}

http::Router router(std::shared_ptr<const SharePointState> state) {
  http::Router r;
  // The pointer is copied into each handler, so the routes keep the state alive after this
  // function returns.
  r.route("POST", "/sharepoint/login", login(state), {.watch_disconnect = true});
  add_data_routes(r, state);
  add_upload_routes(r, state);
  r.route("POST", "/sharepoint/get-me", get_me(state));
  // A call to Graph ends, its connection closed, when the client leaves.
  r.watch_disconnect();
  return r;
}

}  // namespace tavu_server::routes::sharepoint_integration
