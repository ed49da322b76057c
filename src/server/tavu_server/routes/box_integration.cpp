/*
 * Serves the HTTP routes under /box: a handler reads its input and the caller's Box credentials,
 * calls Box and writes the outcome back. add_routes binds handlers that are mostly built by
 * frame_route, directly or through simple_route; there run_pattern makes the call and refreshes
 * the access token at most once per request. The uploads follow the same order in a coroutine of
 * their own, because their body is read as it arrives, and the two token routes do without
 * run_pattern. A failed call to Box is answered with HTTP 200 and status "error" in the JSON,
 * except for a download, which gives a 500.
 */
#include "server/tavu_server/routes/box_integration.hpp"

#include <boost/asio/awaitable.hpp>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/json.hpp"
#include "base/log.hpp"
#include "cloud/box_client/box_credentials.hpp"
#include "server/tavu_server/routes/box_base64.hpp"
#include "server/tavu_server/routes/box_headers.hpp"
#include "server/tavu_server/routes/box_requests.hpp"
#include "server/tavu_server/routes/box_upload_body.hpp"
#include "server/tavu_server/routes/route.hpp"

namespace tavu_server::routes::box_integration {

namespace asio = boost::asio;
namespace bc = cloud::box_client;
using box_state::RefreshedTokens;
using box_state::Result;
using box_state::RouteError;
using StatePtr = std::shared_ptr<BoxState>;

// The pointer is unnamed and not read; its type alone selects the overload. The table is static,
// so the returned reference stays valid after the call.
const base::json::Record<BoxNameConflict>& record_of(const BoxNameConflict*) {
  using P = base::json::Presence;
  static constexpr base::json::Member<BoxNameConflict> kMembers[] = {
      base::json::member<&BoxNameConflict::existing_file_id>("existing_file_id", P::kRequired),
      base::json::member<&BoxNameConflict::sha1>("sha1", P::kOptional),
      base::json::member<&BoxNameConflict::error_code>("error_code", P::kRequired),
  };
  static constexpr base::json::Record<BoxNameConflict> r{"BoxNameConflict", kMembers};
  return r;
}

namespace {

constexpr auto kTarget = "tavu_server::routes::box_integration";
constexpr std::string_view kNotEnabled =
    "box_integration called but box integration is not enabled";
// In the unit of `expires_at`. A token with less than this left is refreshed before the first
// attempt; one with exactly 300 left is still used as it is.
constexpr int64_t kRefreshMargin = 300;

// ---- reply writers ----------------------------------------------------------------------------

using base::json::json_text;
using base::json::member;
using base::json::Member;
using base::json::Record;
using P = base::json::Presence;
using OptText = std::optional<std::string>;

// The reply forms, written from their member tables in the order the forms give.
struct StatusReply {
  std::string status;
  OptText message;
};
// `entry` is set exactly when the status is "success", as entry_reply derives both from one
// pointer.
struct EntryReply {
  std::string status;
  std::optional<bc::BoxItemEntry> entry;
  OptText message;
};
// `items` is a required member, so a failure writes an empty list and the client can read the
// field either way.
struct ItemsReply {
  std::string status;
  std::vector<bc::BoxMiniItemEntry> items;
  OptText message;
};
// On failure `access_token` is an empty string, because the form requires it, while the optional
// token fields stay unset.
struct TokenReply {
  std::string status;
  std::string access_token;
  OptText refresh_token;
  std::optional<uint64_t> expires_in_seconds;
  OptText message;
};
// Unlike in VersionsReply the count is optional here: a failed search has none, where a failed
// version listing says 0.
struct SearchReply {
  std::string status;
  std::vector<bc::BoxMiniItemEntry> items;
  std::optional<uint64_t> total_count;
  OptText message;
};
struct VersionsReply {
  std::string status;
  std::vector<bc::BoxFileVersionFull> versions;
  uint64_t total_count = 0;
  OptText message;
};
// `user` and `message` exclude each other: get_me fills the first on success and the second on
// failure.
struct UserReply {
  std::string status;
  std::optional<bc::BoxUser> user;
  OptText message;
};
// `conflict` is left out when there is none.
struct PreflightReply {
  std::string status;
  std::string message;
  std::optional<BoxNameConflict> conflict;
};
// `file_id` and `file_name` belong to success, `message` and `conflict` to failure. `conflict` is
// set only when the error names the file that already has the name.
struct UploadReply {
  std::string status;
  OptText file_id;
  OptText file_name;
  OptText message;
  std::optional<BoxNameConflict> conflict;
};

// Defines the record_of overload of one reply type. The rows arrive through __VA_ARGS__ because
// the commas between and inside them would otherwise split them into separate macro arguments;
// #Type turns the struct's name into the record's.
#define BOX_REPLY(Type, ...)                                  \
  const Record<Type>& record_of(const Type*) {                \
    static constexpr Member<Type> kMembers[] = {__VA_ARGS__}; \
    static constexpr Record<Type> r{#Type, kMembers};         \
    return r;                                                 \
  }

// Only members with a row here reach the JSON, so a field added to a reply struct needs a row too.
BOX_REPLY(StatusReply, member<&StatusReply::status>("status", P::kRequired),
          member<&StatusReply::message>("message", P::kOptional))
BOX_REPLY(EntryReply, member<&EntryReply::status>("status", P::kRequired),
          member<&EntryReply::entry>("entry", P::kOptional),
          member<&EntryReply::message>("message", P::kOptional))
BOX_REPLY(ItemsReply, member<&ItemsReply::status>("status", P::kRequired),
          member<&ItemsReply::items>("items", P::kRequired),
          member<&ItemsReply::message>("message", P::kOptional))
BOX_REPLY(TokenReply, member<&TokenReply::status>("status", P::kRequired),
          member<&TokenReply::access_token>("access_token", P::kRequired),
          member<&TokenReply::refresh_token>("refresh_token", P::kOptional),
          member<&TokenReply::expires_in_seconds>("expires_in_seconds", P::kOptional),
          member<&TokenReply::message>("message", P::kOptional))
BOX_REPLY(SearchReply, member<&SearchReply::status>("status", P::kRequired),
          member<&SearchReply::items>("items", P::kRequired),
          member<&SearchReply::total_count>("total_count", P::kOptional),
          member<&SearchReply::message>("message", P::kOptional))
BOX_REPLY(VersionsReply, member<&VersionsReply::status>("status", P::kRequired),
          member<&VersionsReply::versions>("versions", P::kRequired),
          member<&VersionsReply::total_count>("total_count", P::kRequired),
          member<&VersionsReply::message>("message", P::kOptional))
BOX_REPLY(UserReply, member<&UserReply::status>("status", P::kRequired),
          member<&UserReply::user>("user", P::kOptional),
          member<&UserReply::message>("message", P::kOptional))
BOX_REPLY(PreflightReply, member<&PreflightReply::status>("status", P::kRequired),
          member<&PreflightReply::message>("message", P::kRequired),
          member<&PreflightReply::conflict, base::json::kind_of<std::optional<BoxNameConflict>>,
                 true>("conflict", P::kOptional))
BOX_REPLY(UploadReply, member<&UploadReply::status>("status", P::kRequired),
          member<&UploadReply::file_id>("file_id", P::kOptional),
          member<&UploadReply::file_name>("file_name", P::kOptional),
          member<&UploadReply::message>("message", P::kOptional),
          member<&UploadReply::conflict>("conflict", P::kOptional))

#undef BOX_REPLY

const char* status_of(bool ok) { return ok ? "success" : "error"; }

// Used where a call yields no value, so the status is the whole answer on success.
std::string status_reply(bool ok, const OptText& message) {
  return json_text(StatusReply{status_of(ok), message});
}

// A null `entry` means failure. The entry is copied into the reply, so the pointer has to be good
// only during the call.
std::string entry_reply(const bc::BoxItemEntry* entry, const OptText& message) {
  EntryReply reply{status_of(entry != nullptr), std::nullopt, message};
  if (entry) reply.entry = *entry;
  return json_text(reply);
}

std::string items_reply(bool ok, const std::vector<bc::BoxMiniItemEntry>& items,
                        const OptText& message) {
  return json_text(ItemsReply{status_of(ok), items, message});
}

// Null `tokens` means failure, as in entry_reply; `message` then says why.
std::string token_reply(const RefreshedTokens* tokens, const OptText& message) {
  TokenReply reply{status_of(tokens != nullptr), "", std::nullopt, std::nullopt, message};
  if (tokens) {
    reply.access_token = tokens->access_token;
    reply.refresh_token = tokens->refresh_token;
    if (tokens->expires_in) {
      // The count is signed and the field is not: without the clamp a lifetime of -1 would be
      // written as 18446744073709551615.
      reply.expires_in_seconds = std::max<int64_t>(0, tokens->expires_in->count());
    }
  }
  return json_text(reply);
}

// ---- the route pattern ------------------------------------------------------------------------

// The outcome of one request on the pattern: the last call's result (or a refresh's error) and
// the tokens of the request's one refresh, when it made one that succeeded.
template <class T>
struct Outcome {
  Result<T> result;
  // Stays set when the call made after the refresh fails, so that add_reply_headers can still hand
  // the new tokens to the client.
  std::optional<RefreshedTokens> refreshed;
};

// The scope object has to live until emit returns, as it is what places the line under the
// request's span.
void log_in(const http::Request& req, base::log::Level level, std::string_view message) {
  base::log::SpanScope scope(req.span);
  base::log::emit(level, kTarget, message);
}

// True only for a 401 that came back as an API answer. An error without a BoxError, or of another
// kind, gives false and therefore does not set off a refresh in run_pattern.
bool is_unauthorized(const RouteError& e) {
  const bc::BoxError* box = e.box_error();
  return box && box->kind() == bc::BoxError::Kind::Api && box->status() == 401;
}

// expires_at minus now, saturated at the ends of the signed 64-bit range.
int64_t remaining(int64_t expires_at, int64_t now) {
  int64_t left = 0;
  if (__builtin_sub_overflow(expires_at, now, &left)) {
    // A subtraction overflows only when the operands differ in sign, so the sign of expires_at
    // tells the direction. The client chooses this value freely: the smallest int64_t minus a
    // present-day time saturates at the minimum and counts as expired instead of wrapping to a far
    // future.
    return expires_at < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return left;
}

// The Box state as one request uses it: its calls end, their connections closed, when its client
// leaves.
BoxState serving(const BoxState& state, const http::Request& req) {
  // Works on a copy because the original is shared through StatePtr by all requests; setting
  // `client` there would tie other requests' calls to this client.
  BoxState served = state;
  served.client = req.client;
  return served;
}

// `call(token)` gives the awaitable of one attempt; it is called once, or twice after a 401.
template <class T, class Call>
asio::awaitable<Outcome<T>> run_pattern(const http::Request& req, const BoxState& state,
                                        const bc::BoxCredentials& creds, const Call& call) {
  Outcome<T> out;
  std::string token = creds.access_token;
  // Both the expiry and the refresh token must have been sent, otherwise the given access token is
  // tried first. With expires_at 1000 and now 701, 299 is left and the token is refreshed; at now
  // 700, 300 is left and it is not.
  if (creds.expires_at && creds.refresh_token &&
      remaining(*creds.expires_at, box_state::unix_now(state)) < kRefreshMargin) {
    log_in(req, base::log::Level::Debug,
           "Box access token close to expiry, proactively refreshing");
    const bc::BoxOAuthConfig config = creds.oauth_config(state.endpoints);
    auto fresh = co_await box_state::refresh_access_token(state, config, *creds.refresh_token);
    // The refresh's error becomes the request's result here, and `call` is not made at all.
    if (!fresh) {
      out.result = base::unexpected(std::move(fresh.error()));
      co_return out;
    }
    // Copied before the move on the next line empties `fresh`: the call needs the access token,
    // the reply headers need the whole set.
    token = fresh->access_token;
    out.refreshed = std::move(*fresh);
  }
  out.result = co_await call(token);
  // An unset `out.refreshed` is what limits a request to one refresh. A 401 on a token that was
  // just refreshed is returned as it is; without this test the same refresh token from the request
  // would be sent a second time.
  if (!out.result && !out.refreshed && creds.refresh_token && is_unauthorized(out.result.error())) {
    log_in(req, base::log::Level::Debug, "Box API returned 401, refreshing and retrying");
    const bc::BoxOAuthConfig config = creds.oauth_config(state.endpoints);
    auto fresh = co_await box_state::refresh_access_token(state, config, *creds.refresh_token);
    if (!fresh) {
      log_in(req, base::log::Level::Warn,
             "Box refresh_token failed after 401: " + fresh.error().text());
      // Replaces the 401, so the client is told why the refresh failed and not merely that the
      // token was refused.
      out.result = base::unexpected(std::move(fresh.error()));
      co_return out;
    }
    token = fresh->access_token;
    out.refreshed = std::move(*fresh);
    // This result is final, even if it is another 401.
    out.result = co_await call(token);
  }
  co_return out;
}

void add_token_headers(http::Response& res, const std::optional<RefreshedTokens>& refreshed) {
  if (!refreshed) return;
  std::optional<uint64_t> expires;
  // Clamped as in token_reply, because the header value is unsigned as well.
  if (refreshed->expires_in) expires = std::max<int64_t>(0, refreshed->expires_in->count());
  for (auto& h :
       insert_refreshed_token_headers(refreshed->access_token, refreshed->refresh_token, expires)) {
    res.headers.push_back(std::move(h));
  }
}

// The refreshed-token headers, and the Retry-After of a Box answer the request failed on, so
// that the client knows how long to wait.
template <class T>
void add_reply_headers(http::Response& res, const Outcome<T>& o) {
  // Has to stand before the early return: a request that succeeded after a refresh must hand back
  // its new tokens too.
  add_token_headers(res, o.refreshed);
  if (o.result) return;
  const bc::BoxError* box = o.result.error().box_error();
  // The kind is tested first because api_error() is dereferenced right below.
  if (box == nullptr || box->kind() != bc::BoxError::Kind::Api) return;
  if (auto secs = box->api_error()->retry_after_secs) {
    res.headers.push_back({"Retry-After", std::to_string(*secs)});
  }
}

// HTTP 200 with the reply form: `ok(value)` (`ok()` for none) on success, `fail(message)` on
// failure, and the refreshed-token headers either way.
template <class T, class Ok, class Fail>
http::Response reply(const Outcome<T>& o, std::string_view prefix, const Ok& ok, const Fail& fail) {
  std::string body;
  if (!o.result) {
    // `fail` receives the finished message, prefix included, so the routes' lambdas only have to
    // place it in their form.
    body = fail(std::string(prefix) + o.result.error().text());
  } else if constexpr (std::is_void_v<T>) {
    // A Result<void> has no value to pass on; the constexpr branch keeps `*o.result` from being
    // compiled for it.
    body = ok();
  } else {
    body = ok(*o.result);
  }
  http::Response res = json_ok(std::move(body));
  add_reply_headers(res, o);
  return res;
}

// The Authorization header plays no part on these routes, so a request may use it for something
// else without its value being taken for the Box token.
std::optional<bc::BoxCredentials> credentials_of(const http::Request& req) {
  return box_credentials_from_headers(req.headers, /*from_x_box_access_token=*/true);
}

// Plain text with a 401, while the token routes report missing client keys in their JSON form; see
// keys_of.
http::Response missing_credentials() {
  return http::Response::text(401, std::string(kMissingCredentials));
}
http::Response not_enabled() { return http::Response::text(500, std::string(kNotEnabled)); }

// An unknown name gives an empty string and no error, so `name` has to match the placeholder in
// add_routes: "file_id" for "/box/files/{file_id}".
std::string param(const http::Request& req, const char* name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

// ---- handlers ---------------------------------------------------------------------------------

// The application's keys, for the sign-in routes, which answer their refusals in the token form.
using Keys = std::pair<std::string, std::string>;

// Read holds either the value or a finished response. Missing keys produce the second, with HTTP
// 200 and status "error", and the calling route returns it in place of its input.
Read<Keys> keys_of(const http::Request& req) {
  auto keys = box_client_keys_from_headers(req.headers);
  if (!keys) {
    return json_ok(
        token_reply(nullptr, std::string("Missing X-Box-Client-Id / X-Box-Client-Secret headers")));
  }
  return std::move(*keys);
}

// Shared by both token routes. The tokens travel in the JSON body here, not in the x-box-new-*
// headers that the other routes use.
http::Response tokens_answer(const Result<RefreshedTokens>& tokens, std::string_view prefix) {
  if (!tokens) return json_ok(token_reply(nullptr, std::string(prefix) + tokens.error().text()));
  return json_ok(token_reply(&*tokens, std::nullopt));
}

// Runs at registration and returns the handler. The lambdas hold their own copies of the shared
// pointer, so the state lives as long as the handler; a null state is accepted here and refused
// request by request.
http::Handler get_access_token(StatePtr state) {
  return frame<Keys>(
      [state](http::Request& req) -> Read<Keys> {
        if (!state) return not_enabled();
        return keys_of(req);
      },
      no_check,
      [state](http::Request& req, Keys& keys) -> asio::awaitable<http::Response> {
        // The keys are moved out of the input, so nothing after this statement may read them.
        const bc::BoxOAuthConfig config = box_state::oauth_config_from_keys(
            state->endpoints, std::move(keys.first), std::move(keys.second));
        auto tokens = co_await box_state::get_access_token(*state, config, req.client);
        co_return tokens_answer(tokens, "Failed to get access token: ");
      });
}

// The Box part of the frame: the state present and the credentials given (after the input is
// read, before the route's own checks); the work is one attempt, or two after a 401.
template <class Input>
struct Credentialed {
  Input in;
  bc::BoxCredentials creds;
};

// `read(req)` gives the input or the framework's rejection, `check(req, input)` a 400 of the
// route's own, `call(state, token, input)` one attempt and `answer(outcome)` the reply.
template <class T, class Input, class ReadFn, class Check, class Call, class Answer>
http::Handler frame_route(StatePtr state, ReadFn read, Check check, Call call, Answer answer) {
  using In = Credentialed<Input>;
  return frame<In>(
      [state, read](http::Request& req) -> Read<In> {
        if (!state) return not_enabled();
        // Input comes before credentials: a request with a malformed body and no credentials gets
        // the rejection from `read`, not the 401. The route's own `check` runs later still, so it
        // can rely on both being there.
        Read<Input> input = read(req);
        if (auto* refused = std::get_if<http::Response>(&input)) return std::move(*refused);
        auto creds = credentials_of(req);
        if (!creds) return missing_credentials();
        return In{std::get<Input>(std::move(input)), std::move(*creds)};
      },
      [check](http::Request& req, In& in) { return check(req, in.in); },
      [state, call, answer](http::Request& req, In& in) -> asio::awaitable<http::Response> {
        const BoxState served = serving(*state, req);
        // Captures by reference, which holds because `served` and `in` outlast the co_await below.
        // `call` may run twice with the same input, so it must not move anything out of it.
        auto attempt = [&](const std::string& token) { return call(served, token, in.in); };
        auto outcome = co_await run_pattern<T>(req, served, in.creds, attempt);
        co_return answer(outcome);
      });
}

// The path's id and the client, which a listing is told of when it leaves.
struct PathInput {
  // Empty for routes whose path has no id, such as list_root_items and get_me.
  std::string id;
  std::shared_ptr<http::ClientWatch> client;
};

// A route without input beyond the path: `call(state, token, id)` is one attempt.
template <class T, class Call, class Ok, class Fail>
http::Handler simple_route(StatePtr state, const char* param_name, std::string_view prefix,
                           Call call, Ok ok, Fail fail) {
  // The handler keeps `prefix` and `param_name` as a view and a pointer, not as copies, so both
  // must outlive it; the callers pass string literals.
  return frame_route<T, PathInput>(
      state,
      [param_name](http::Request& req) -> Read<PathInput> {
        // A null `param_name` marks a path without an id.
        return PathInput{param_name ? param(req, param_name) : std::string(), req.client};
      },
      no_check,
      [call](const BoxState& s, const std::string& token, const PathInput& in) {
        // The lambda's own signature picks the branch at compile time: a route that wants the
        // client declares a fourth parameter, and one that does not leaves it out. Both forms have
        // to accept the id, even if they ignore it.
        if constexpr (std::is_invocable_v<const Call&, const BoxState&, const std::string&,
                                          const std::string&, std::shared_ptr<http::ClientWatch>>) {
          return call(s, token, in.id, in.client);
        } else {
          return call(s, token, in.id);
        }
      },
      [prefix, ok, fail](const Outcome<T>& o) { return reply(o, prefix, ok, fail); });
}
using Items = std::vector<bc::BoxMiniItemEntry>;

// Answer pairs for simple_route and `reply`: the first of a pair turns the call's value into its
// form, the second takes the error message with the route's prefix already in front.
auto items_ok = [](const Items& items) { return items_reply(true, items, std::nullopt); };
auto items_fail = [](std::string m) { return items_reply(false, {}, std::move(m)); };
auto entry_ok = [](const bc::BoxItemEntry& e) { return entry_reply(&e, std::nullopt); };
auto entry_fail = [](std::string m) { return entry_reply(nullptr, std::move(m)); };
auto status_ok = [] { return status_reply(true, std::nullopt); };
auto status_fail = [](std::string m) { return status_reply(false, std::move(m)); };

// The null name means that the id parameter arrives empty, and the lambda leaves it unnamed.
http::Handler list_root_items(StatePtr state) {
  return simple_route<Items>(
      state, nullptr, "Failed to list root items: ",
      [](const BoxState& s, const std::string& token, const std::string&,
         std::shared_ptr<http::ClientWatch> client) {
        return box_state::list_root_items(s, token, std::move(client));
      },
      items_ok, items_fail);
}

http::Handler list_folder_items(StatePtr state) {
  return simple_route<Items>(
      state, "folder_id", "Failed to list folder items: ",
      [](const BoxState& s, const std::string& token, const std::string& id,
         std::shared_ptr<http::ClientWatch> client) {
        return box_state::list_folder_items(s, token, id, std::move(client));
      },
      items_ok, items_fail);
}

// The whole input is the JSON body, so body_of serves directly as the reader; a body it refuses is
// answered before the credentials are looked at.
http::Handler search(StatePtr state) {
  return frame_route<bc::BoxSearchItemsPage, SearchRequest>(
      state, &body_of<SearchRequest>, no_check,
      [](const BoxState& s, const std::string& token, const SearchRequest& request) {
        return box_state::search_items(s, token, request.query, request.limit, request.offset);
      },
      [](const Outcome<bc::BoxSearchItemsPage>& o) {
        return reply(
            o, "Failed to search items: ",
            [](const bc::BoxSearchItemsPage& page) {
              return json_text(
                  SearchReply{"success", page.entries, page.total_count, std::nullopt});
            },
            [](std::string m) {
              return json_text(SearchReply{"error", {}, std::nullopt, std::move(m)});
            });
      });
}

// Uses the four-argument form of simple_route, as the two item listings do, so the client is
// passed on explicitly.
http::Handler list_file_versions(StatePtr state) {
  return simple_route<bc::BoxFileVersionHistory>(
      state, "file_id", "Failed to list file versions: ",
      [](const BoxState& s, const std::string& token, const std::string& id,
         std::shared_ptr<http::ClientWatch> client) {
        return box_state::list_file_versions(s, token, id, std::move(client));
      },
      [](const bc::BoxFileVersionHistory& h) {
        return json_text(VersionsReply{"success", h.entries, h.total_count, std::nullopt});
      },
      [](std::string m) {
        return json_text(VersionsReply{"error", {}, 0, std::move(m)});
      });
}

// With T as void, success carries no value, which is why status_ok takes no argument.
http::Handler delete_file(StatePtr state) {
  return simple_route<void>(
      state, "file_id", "Failed to delete file: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::delete_file(s, token, id);
      },
      status_ok, status_fail);
}

// The lambda has no client parameter, so it is called with three arguments. The call can still
// learn that the client has left through `s.client`, which `serving` has set.
http::Handler unlock_file(StatePtr state) {
  return simple_route<bc::BoxItemEntry>(
      state, "file_id", "Failed to unlock file: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::unlock_file(s, token, id);
      },
      entry_ok, entry_fail);
}

http::Handler remove_shared_link(StatePtr state) {
  return simple_route<bc::BoxItemEntry>(
      state, "file_id", "Failed to remove shared link: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::remove_shared_link(s, token, id);
      },
      entry_ok, entry_fail);
}

// Neither the path nor the call needs an id: the token alone says which user is meant.
http::Handler get_me(StatePtr state) {
  return simple_route<bc::BoxUser>(
      state, nullptr, "Failed to get current user: ",
      [](const BoxState& s, const std::string& token, const std::string&) {
        return box_state::get_me(s, token);
      },
      [](const bc::BoxUser& user) {
        return json_text(UserReply{"success", user, std::nullopt});
      },
      [](std::string m) {
        return json_text(UserReply{"error", std::nullopt, std::move(m)});
      });
}

// ---- the remaining handlers -------------------------------------------------------------------

http::Response bad_request(std::string text) { return http::Response::text(400, std::move(text)); }

// A returned response means refusal, and nullopt means that `out` has been filled. On refusal
// `out` keeps what it held before.
template <class T>
std::optional<http::Response> query_of(const http::Request& req, T& out) {
  auto q = api_types::read_query_or_reject<T>(req.query);
  if (!q) return to_response(q.error());
  out = std::move(*q);
  return std::nullopt;
}

// Joins the path's id to the parsed body, since frame_route carries a single Input value through
// reading, check and attempts.
template <class Body>
struct WithId {
  std::string id;
  Body body;
};

// `name` is the path placeholder, looked up by `param`. A refused body comes back as the response
// inside the same variant, so callers can return the result as it is or test it with get_if.
template <class Body>
Read<WithId<Body>> id_and_body(http::Request& req, const char* name) {
  std::string id = param(req, name);
  auto body = body_of<Body>(req);
  if (auto* refused = std::get_if<http::Response>(&body)) return std::move(*refused);
  return WithId<Body>{std::move(id), std::get<Body>(std::move(body))};
}

// Keeps an absent field apart from an empty one: nullopt stays nullopt, while "" becomes a view of
// length 0. The view points into `text`, which must therefore outlive the call it is passed to.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The returned lambda holds `prefix` as a view, so it has to be a literal or something else that
// outlives the handler.
template <class T>
auto entry_answer(std::string_view prefix) {
  return [prefix](const Outcome<T>& o) { return reply(o, prefix, entry_ok, entry_fail); };
}

struct RefreshInput {
  std::string refresh_token;
  Keys keys;
};

// The refresh is the request itself here, so there is no first attempt to repeat, and an access
// token is not asked for.
http::Handler refresh_access_token(StatePtr state) {
  return frame<RefreshInput>(
      [state](http::Request& req) -> Read<RefreshInput> {
        if (!state) return not_enabled();
        auto body = body_of<RefreshAccessTokenRequest>(req);
        if (auto* refused = std::get_if<http::Response>(&body)) return std::move(*refused);
        std::string refresh = std::get<RefreshAccessTokenRequest>(std::move(body)).refresh_token;
        // Answered in the token form before the client keys are read and without a call to Box.
        if (refresh.empty())
          return json_ok(token_reply(nullptr, std::string("refresh_token is empty")));
        auto keys = keys_of(req);
        if (auto* refused = std::get_if<http::Response>(&keys)) return std::move(*refused);
        return RefreshInput{std::move(refresh), std::get<Keys>(std::move(keys))};
      },
      no_check,
      [state](http::Request&, RefreshInput& in) -> asio::awaitable<http::Response> {
        const bc::BoxOAuthConfig config = box_state::oauth_config_from_keys(
            state->endpoints, std::move(in.keys.first), std::move(in.keys.second));
        auto tokens = co_await box_state::refresh_access_token(*state, config, in.refresh_token);
        co_return tokens_answer(tokens, "Failed to refresh access token: ");
      });
}

http::Handler get_file(StatePtr state) {
  return simple_route<bc::BoxItemEntry>(
      state, "file_id", "Failed to get file info: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::get_file(s, token, id);
      },
      entry_ok, entry_fail);
}

struct DownloadInput {
  std::string id;
  DownloadFileQuery query;
};

// The file goes to the client as Box sends it: nothing of it is held beyond one piece.
http::Handler download_file(StatePtr state) {
  using Source = std::shared_ptr<http::BodySource>;
  // An attempt only opens the download. The 401, the refresh and the second attempt are thus all
  // over before a response exists, and no byte of the file has to be taken back.
  return frame_route<Source, DownloadInput>(
      state,
      [](http::Request& req) -> Read<DownloadInput> {
        DownloadInput in{param(req, "file_id"), {}};
        if (auto refused = query_of(req, in.query)) return std::move(*refused);
        return in;
      },
      no_check,
      [](const BoxState& s, const std::string& token, const DownloadInput& in) {
        return in.query.version
                   ? box_state::open_download_file_version(s, token, in.id, *in.query.version)
                   : box_state::open_download_file(s, token, in.id);
      },
      [](const Outcome<Source>& o) {
        http::Response res;
        if (o.result) {
          // The empty string stands in for the body; the bytes come from `source`, set on the next
          // line.
          res = http::Response::bytes(200, "application/octet-stream", std::string());
          res.source = *o.result;
        } else {
          // The body of a success is the bare file, with no status field in it, so here the HTTP
          // status has to report the failure.
          res = http::Response::text(500, "Failed to download file: " + o.result.error().text());
        }
        // Also on the 500: the request may have spent the client's single-use refresh token.
        add_reply_headers(res, o);
        return res;
      });
}

// An exact, case-sensitive match: "Open" gives nullopt, which set_shared_link turns into a 400.
std::optional<bc::SharedLinkAccess> access_of(std::string_view text) {
  if (text == "open") return bc::SharedLinkAccess::Open;
  if (text == "company") return bc::SharedLinkAccess::Company;
  if (text == "collaborators") return bc::SharedLinkAccess::Collaborators;
  return std::nullopt;
}

// `settings` starts out empty and is filled by the route's check, ahead of the first attempt, so
// both attempts send the same settings.
struct SharedLinkInput {
  std::string id;
  SetSharedLinkRequest body;
  bc::SharedLinkSettings settings;
};

http::Handler set_shared_link(StatePtr state) {
  return frame_route<bc::BoxItemEntry, SharedLinkInput>(
      state,
      [](http::Request& req) -> Read<SharedLinkInput> {
        auto in = id_and_body<SetSharedLinkRequest>(req, "file_id");
        if (auto* refused = std::get_if<http::Response>(&in)) return std::move(*refused);
        auto& got = std::get<WithId<SetSharedLinkRequest>>(in);
        return SharedLinkInput{std::move(got.id), std::move(got.body), {}};
      },
      [](http::Request&, SharedLinkInput& in) -> std::optional<http::Response> {
        if (in.body.access) {
          // An unknown text leaves the setting unset. As this runs only when the field was sent,
          // the test below can tell an invalid access from one left out, which is no error.
          in.settings.access = access_of(*in.body.access);
          if (!in.settings.access) {
            return bad_request("Invalid shared link access: " + *in.body.access +
                               ". Expected one of: open, company, collaborators");
          }
        }
        in.settings.unshared_at = in.body.unshared_at;
        in.settings.password = in.body.password;
        in.settings.can_download = in.body.can_download;
        return std::nullopt;
      },
      [](const BoxState& s, const std::string& token, const SharedLinkInput& in) {
        return box_state::set_shared_link(s, token, in.id, in.settings);
      },
      entry_answer<bc::BoxItemEntry>("Failed to set shared link: "));
}

// Both the name and the parent come from the body, so no path id has to be joined to it.
http::Handler create_folder(StatePtr state) {
  return frame_route<bc::BoxItemEntry, CreateFolderRequest>(
      state, [](http::Request& req) { return body_of<CreateFolderRequest>(req); }, no_check,
      [](const BoxState& s, const std::string& token, const CreateFolderRequest& in) {
        return box_state::create_folder(s, token, in.name, in.parent_id);
      },
      entry_answer<bc::BoxItemEntry>("Failed to create folder: "));
}

// Each field the client left out reaches the call as nullopt, apart from one it sent empty.
http::Handler update_folder(StatePtr state) {
  using In = WithId<UpdateFolderRequest>;
  return frame_route<bc::BoxItemEntry, In>(
      state, [](http::Request& req) { return id_and_body<UpdateFolderRequest>(req, "folder_id"); },
      no_check,
      [](const BoxState& s, const std::string& token, const In& in) {
        return box_state::update_folder(s, token, in.id, view_of(in.body.name),
                                        view_of(in.body.parent_id));
      },
      entry_answer<bc::BoxItemEntry>("Failed to update folder: "));
}

struct DeleteFolderInput {
  std::string id;
  DeleteFolderQuery query;
};

// The only folder route here that reads its options from the query string; a query that cannot be
// read is refused before the credentials are checked.
http::Handler delete_folder(StatePtr state) {
  return frame_route<void, DeleteFolderInput>(
      state,
      [](http::Request& req) -> Read<DeleteFolderInput> {
        DeleteFolderInput in{param(req, "folder_id"), {}};
        if (auto refused = query_of(req, in.query)) return std::move(*refused);
        return in;
      },
      no_check,
      [](const BoxState& s, const std::string& token, const DeleteFolderInput& in) {
        return box_state::delete_folder(s, token, in.id, in.query.recursive);
      },
      [](const Outcome<void>& o) {
        return reply(o, "Failed to delete folder: ", status_ok, status_fail);
      });
}

// Built like update_folder, with the file's id from the path; the two views point into `in`, which
// frame_route keeps alive through both attempts.
http::Handler update_file(StatePtr state) {
  using In = WithId<UpdateFileRequest>;
  return frame_route<bc::BoxItemEntry, In>(
      state, [](http::Request& req) { return id_and_body<UpdateFileRequest>(req, "file_id"); },
      no_check,
      [](const BoxState& s, const std::string& token, const In& in) {
        return box_state::update_file(s, token, in.id, view_of(in.body.name),
                                      view_of(in.body.parent_id));
      },
      entry_answer<bc::BoxItemEntry>("Failed to update file: "));
}

// Takes a body where unlock_file, on the same path, takes none: the lock's expiry is optional and
// passed as a view, the download flag as it was read.
http::Handler lock_file(StatePtr state) {
  using In = WithId<LockFileRequest>;
  return frame_route<bc::BoxItemEntry, In>(
      state, [](http::Request& req) { return id_and_body<LockFileRequest>(req, "file_id"); },
      no_check,
      [](const BoxState& s, const std::string& token, const In& in) {
        return box_state::lock_file(s, token, in.id, view_of(in.body.expires_at),
                                    in.body.is_download_prevented);
      },
      entry_answer<bc::BoxItemEntry>("Failed to lock file: "));
}

// The callers use three statuses: "success", "conflict" and "error". `conflict` is given only with
// the second.
std::string preflight_reply(std::string_view status, std::string_view message,
                            const std::optional<BoxNameConflict>& conflict) {
  return json_text(PreflightReply{std::string(status), std::string(message), conflict});
}

// `allowed` sees only the value of a completed check and chooses between "success" and "conflict";
// a failed call goes straight to "error".
template <class T, class Allowed>
http::Response preflight_answer(const Outcome<T>& o, const Allowed& allowed) {
  http::Response res =
      o.result ? json_ok(allowed(*o.result))
               : json_ok(preflight_reply(
                     "error", "Preflight check failed: " + o.result.error().text(), std::nullopt));
  add_reply_headers(res, o);
  return res;
}

// A taken name is a normal result of the call, not an error: an empty Verdict means the upload may
// go ahead, and a filled one describes the file in the way.
http::Handler preflight_check(StatePtr state) {
  using Verdict = std::optional<bc::PreflightConflict>;
  return frame_route<Verdict, PreflightCheckRequest>(
      state, [](http::Request& req) { return body_of<PreflightCheckRequest>(req); }, no_check,
      [](const BoxState& s, const std::string& token, const PreflightCheckRequest& in) {
        return box_state::preflight_check(s, token, in.folder_id, in.file_name, in.file_size);
      },
      [](const Outcome<Verdict>& o) {
        return preflight_answer(o, [](const Verdict& v) {
          if (!v) return preflight_reply("success", "Upload is allowed", std::nullopt);
          // The code is a constant here, the same text that name_conflict_from_error falls back
          // on.
          return preflight_reply("conflict", "File name already exists in this folder",
                                 BoxNameConflict{v->id, v->sha1, "item_name_in_use"});
        });
      });
}

// The call yields no value, so preflight_answer, which dereferences the result, does not fit and
// the reply is built here. A conflict is not one of its outcomes.
http::Handler preflight_check_file_version(StatePtr state) {
  using In = WithId<PreflightCheckVersionRequest>;
  return frame_route<void, In>(
      state,
      [](http::Request& req) { return id_and_body<PreflightCheckVersionRequest>(req, "file_id"); },
      no_check,
      [](const BoxState& s, const std::string& token, const In& in) {
        return box_state::preflight_check_file_version(s, token, in.id, in.body.file_size);
      },
      [](const Outcome<void>& o) {
        http::Response res =
            json_ok(o.result ? preflight_reply("success", "Version upload is allowed", std::nullopt)
                             : preflight_reply("error",
                                               "Preflight check failed: " + o.result.error().text(),
                                               std::nullopt));
        add_reply_headers(res, o);
        return res;
      });
}

// An upload's target (folder or file id), name and decoded content, shared by both attempts.
// The base64 text stays in the request body until it is decoded there.
struct UploadInput {
  std::string target;
  std::string file_name;
  // Where the base64 text lies within req.body, as offset and size. It holds only while that body
  // is unchanged.
  TextSpan span;
  std::optional<std::string> base64;  // the text itself, when the body held escapes or non-ASCII
  // Null until decode_content has run, and it stays null when the content was already decoded on
  // arrival.
  bc::SharedBytes content;
};

// A backslash starts a JSON escape. Without one, and without bytes from 0x80 up, the characters
// between the quotes are the value itself and can be used where they lie.
bool plain_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\\' || c >= 0x80) return false;
  }
  return true;
}

// The upload payload with `content` left in the body. A text with escapes or non-ASCII bytes is
// read again by the full payload reader, which unescapes it and refuses what it must.
template <class Span, class Full, class Target>
Read<UploadInput> read_upload(http::Request& req, const Target& target_of) {
  auto head = body_of<Span>(req);
  if (auto* refused = std::get_if<http::Response>(&head)) return std::move(*refused);
  Span& got = std::get<Span>(head);
  // Braced initializers run from left to right, so target_of sees `got` before file_name is moved
  // out of it.
  UploadInput in{target_of(req, got), std::move(got.file_name), got.content, std::nullopt, nullptr};
  if (!plain_ascii(std::string_view(req.body).substr(in.span.offset, in.span.size))) {
    auto full = body_of<Full>(req);
    if (auto* refused = std::get_if<http::Response>(&full)) return std::move(*refused);
    in.base64 = std::move(std::get<Full>(full).content);
    // Swapping with a temporary gives the body's memory back, which clear() need not do. The
    // content now lives in `in.base64`, and `in.span` no longer refers to anything.
    std::string().swap(req.body);
  }
  return in;
}

// Decodes the content once, in the buffer that holds the text (the request body, cut down to
// the text), which then becomes the shared content without a copy.
std::optional<http::Response> decode_content(http::Request& req, UploadInput& in) {
  std::string text;
  // With `base64` set the request body is already empty, so this case has to be tested first.
  if (in.base64) {
    text = std::move(*in.base64);
  } else {
    text = std::move(req.body);
    // The tail is cut before the front, because the span counts from the start of the body. With
    // offset 20 and size 8, resize keeps 28 characters and erase then drops 20, which leaves the 8
    // of the text.
    text.resize(in.span.offset + in.span.size);
    text.erase(0, in.span.offset);
  }
  auto decoded = decode_base64_in_place(text);
  if (!decoded) return bad_request("Invalid base64 content: " + decoded.error());
  // Shared and const, so a second attempt sends the same bytes without decoding again.
  in.content = std::make_shared<const std::string>(std::move(text));
  return std::nullopt;
}

// A name conflict is reported as status "error" with `conflict` filled in; for other failures
// name_conflict_from_error gives nullopt and the message stands alone.
auto upload_answer(std::string_view prefix) {
  return [prefix](const Outcome<bc::BoxItemEntry>& o) {
    UploadReply body;
    if (o.result) {
      body = {"success", o.result->id, o.result->name, std::nullopt, std::nullopt};
    } else {
      body = {"error", std::nullopt, std::nullopt, std::string(prefix) + o.result.error().text(),
              name_conflict_from_error(o.result.error())};
    }
    http::Response res = json_ok(json_text(body));
    add_reply_headers(res, o);
    return res;
  };
}

// An upload read as it arrives (box_upload_body.hpp): the decoded content waits in a file that
// each attempt sends from; a body outside the plain case is read whole and decoded as before.
template <class Span, class Full, class Target, class Send>
http::Handler upload_route(StatePtr state, Target target_of, Send send, std::string_view prefix) {
  // Written out instead of going through frame_route because the body has to be taken from its
  // stream before anything can be parsed.
  return [state, target_of, send, prefix](http::Request& req) -> asio::awaitable<http::Response> {
    if (!state) co_return not_enabled();
    // A request made without the server (a test's) has its body whole already.
    SpooledUpload body;
    if (req.body_stream) {
      if (auto refused = co_await spool_upload(*req.body_stream, body))
        co_return std::move(*refused);
    }
    // True when the content was decoded while it arrived. The request body is then given the text
    // around it, where read_upload still finds the file name and target; otherwise the raw body is
    // restored and takes the path through decode_content.
    const bool decoded = !body.decoded.empty();
    if (decoded) {
      req.body = std::move(body.outside);
    } else if (req.body_stream) {
      auto whole = body.read_raw();
      // Without the raw bytes there is nothing to parse, so the request ends before Box is called.
      if (!whole) co_return http::Response::text(500, "cannot read the spooled upload body");
      req.body = std::move(*whole);
    }
    Read<UploadInput> input = read_upload<Span, Full>(req, target_of);
    if (auto* refused = std::get_if<http::Response>(&input)) co_return std::move(*refused);
    UploadInput in = std::get<UploadInput>(std::move(input));
    // The same order as in frame_route: an unreadable payload is reported ahead of missing
    // credentials, and these ahead of invalid base64.
    auto creds = credentials_of(req);
    if (!creds) co_return missing_credentials();
    if (!decoded) {
      if (std::optional<http::Response> bad = decode_content(req, in)) co_return std::move(*bad);
    }
    const BoxState served = serving(*state, req);
    // Both attempts read from `body` and `in` by reference, so these must stay unchanged until
    // run_pattern is done. `decoded` picks the content that was actually filled.
    auto attempt = [&](const std::string& token) {
      return decoded ? send(served, token, in.target, in.file_name, body.decoded)
                     : send(served, token, in.target, in.file_name, in.content);
    };
    auto outcome = co_await run_pattern<bc::BoxItemEntry>(req, served, *creds, attempt);
    co_return upload_answer(prefix)(outcome);
  };
}

// The call operator is a template because the content comes in two types, the upload decoded on
// arrival or the shared bytes; the type selects the upload_file overload.
struct SendUpload {
  template <class Content>
  auto operator()(const BoxState& s, const std::string& token, const std::string& folder,
                  const std::string& name, const Content& content) const {
    return box_state::upload_file(s, token, folder, name, content);
  }
};

// The counterpart for a new version: the third argument is the id of the file to replace, not of a
// folder.
struct SendVersion {
  template <class Content>
  auto operator()(const BoxState& s, const std::string& token, const std::string& file,
                  const std::string& name, const Content& content) const {
    return box_state::upload_file_version(s, token, file, name, content);
  }
};

// The target folder is part of the payload, so the lambda moves it out of `got`.
http::Handler upload_file(StatePtr state) {
  return upload_route<UploadFileSpan, UploadFileRequest>(
      state, [](http::Request&, UploadFileSpan& got) { return std::move(got.folder_id); },
      SendUpload{}, "Failed to upload file: ");
}

// The target is the file in the path, so the parsed payload is not needed to find it.
http::Handler upload_file_version(StatePtr state) {
  return upload_route<UploadFileVersionSpan, UploadFileVersionRequest>(
      state, [](http::Request& r, UploadFileVersionSpan&) { return param(r, "file_id"); },
      SendVersion{}, "Failed to upload file version: ");
}

}  // namespace

// Looks in the error's "context_info" for "conflicts" and tests the shape at each step, so an
// answer of another form gives nullopt and does not throw. For
// {"conflicts":[{"id":"12","sha1":"ab"}]} the result is id "12" with sha1 "ab".
std::optional<BoxNameConflict> name_conflict_from_error(const RouteError& error) {
  const bc::BoxError* box = error.box_error();
  if (!box) return std::nullopt;
  const bc::ApiError* api = box->api_error();
  if (!api) return std::nullopt;
  auto context = api->error.extra.find("context_info");
  if (context == api->error.extra.end()) return std::nullopt;
  const nlohmann::json& info = context->second.tree();
  if (!info.is_object()) return std::nullopt;
  auto conflicts = info.find("conflicts");
  if (conflicts == info.end()) return std::nullopt;
  const nlohmann::json* item = &*conflicts;
  // Accepts both an array, of which the first element counts, and a single object. The emptiness
  // test must come first, since indexing an empty const array is undefined.
  if (item->is_array()) {
    if (item->empty()) return std::nullopt;
    item = &(*item)[0];
  }
  if (!item->is_object()) return std::nullopt;
  auto id = item->find("id");
  // get<std::string>() throws on another type, so an id sent as the number 12 is treated as no
  // conflict.
  if (id == item->end() || !id->is_string()) return std::nullopt;
  BoxNameConflict conflict;
  conflict.existing_file_id = id->get<std::string>();
  // The hash is optional: when missing or not a string it is left out, and the conflict is still
  // reported.
  if (auto sha1 = item->find("sha1"); sha1 != item->end() && sha1->is_string()) {
    conflict.sha1 = sha1->get<std::string>();
  }
  // The code from the answer wins; the constant is used only when the answer has none.
  conflict.error_code = api->code.value_or("item_name_in_use");
  return conflict;
}

// `s` may be null: the routes are registered all the same and answer 500 with the "not enabled"
// text. Each factory takes the pointer by value, so the handlers do not depend on `app`
// afterwards.
void add_routes(http::Router& router, const AppState& app) {
  const StatePtr& s = app.box_state;
  // Every route is watched: the sign-in's listener closes, and a call to Box ends with its
  // connection, when the client leaves.
  const http::RouteOptions watched{.watch_disconnect = true};
  router.route("POST", "/box/get-access-token", get_access_token(s), watched);
  router.route("POST", "/box/refresh-access-token", refresh_access_token(s), watched);
  router.route("GET", "/box/list-root-items", list_root_items(s), watched);
  router.route("GET", "/box/list-folder-items/{folder_id}", list_folder_items(s), watched);
  router.route("GET", "/box/download-file/{file_id}", download_file(s), watched);
  // This path also fits the pattern "/box/upload/{file_id}" registered below for the same method,
  // with "preflight" as the id.
  router.route("POST", "/box/upload/preflight", preflight_check(s), watched);
  // The uploads read their bodies as they arrive.
  const http::RouteOptions streamed{.watch_disconnect = true, .stream_body = true};
  // Of the handlers here, only those made by upload_route read `req.body_stream`, so the streamed
  // option is kept to the two upload routes.
  router.route("POST", "/box/upload", upload_file(s), streamed);
  router.route("POST", "/box/upload/{file_id}/preflight", preflight_check_file_version(s), watched);
  router.route("POST", "/box/upload/{file_id}", upload_file_version(s), streamed);
  router.route("POST", "/box/search", search(s), watched);
  router.route("GET", "/box/list-file-versions/{file_id}", list_file_versions(s), watched);
  router.route("GET", "/box/files/{file_id}", get_file(s), watched);
  router.route("DELETE", "/box/files/{file_id}", delete_file(s), watched);
  router.route("PUT", "/box/files/{file_id}", update_file(s), watched);
  // Locking and unlocking share one path and differ in the method alone, as do setting and
  // removing the shared link.
  router.route("POST", "/box/files/{file_id}/lock", lock_file(s), watched);
  router.route("DELETE", "/box/files/{file_id}/lock", unlock_file(s), watched);
  router.route("PUT", "/box/files/{file_id}/shared-link", set_shared_link(s), watched);
  router.route("DELETE", "/box/files/{file_id}/shared-link", remove_shared_link(s), watched);
  router.route("POST", "/box/folders", create_folder(s), watched);
  router.route("DELETE", "/box/folders/{folder_id}", delete_folder(s), watched);
  router.route("PUT", "/box/folders/{folder_id}", update_folder(s), watched);
  router.route("GET", "/box/users/me", get_me(s), watched);
}

}  // namespace tavu_server::routes::box_integration
