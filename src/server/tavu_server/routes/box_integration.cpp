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
#include "server/tavu_server/routes/box_headers.hpp"
#include "server/tavu_server/routes/box_requests.hpp"
#include "server/tavu_server/routes/json_body.hpp"

namespace tavu_server::routes::box_integration {

namespace asio = boost::asio;
namespace bc = cloud::box_client;
using box_state::RefreshedTokens;
using box_state::Result;
using box_state::RouteError;
using StatePtr = std::shared_ptr<BoxState>;

namespace {

constexpr auto kTarget = "tavu_server::routes::box_integration";
constexpr std::string_view kNotEnabled = "box_integration called but box integration is not enabled";
constexpr int64_t kRefreshMargin = 300;

// ---- reply writers ----------------------------------------------------------------------------

// A JSON object written key after key, in the order the reply form gives.
class Obj {
 public:
  Obj& text(std::string_view key, std::string_view value) {
    name(key);
    base::json::append_string(out_, value);
    return *this;
  }
  Obj& maybe(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, std::string_view(*value)) : null(key);
  }
  Obj& number(std::string_view key, std::optional<uint64_t> value) {
    if (!value) return null(key);
    name(key);
    out_ += std::to_string(*value);
    return *this;
  }
  Obj& null(std::string_view key) {
    name(key);
    out_ += "null";
    return *this;
  }
  // `value` is JSON already.
  Obj& raw(std::string_view key, std::string_view value) {
    name(key);
    out_ += value;
    return *this;
  }
  std::string done() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void name(std::string_view key) {
    if (out_.size() > 1) out_.push_back(',');
    base::json::append_string(out_, key);
    out_.push_back(':');
  }
  std::string out_ = "{";
};

template <class T>
std::string record_json(const T& record) {
  std::string out;
  bc::write_record(out, record);
  return out;
}

template <class T>
std::string list_json(const std::vector<T>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out.push_back(',');
    bc::write_record(out, records[i]);
  }
  out.push_back(']');
  return out;
}

const char* status_of(bool ok) { return ok ? "success" : "error"; }

std::string status_reply(bool ok, const std::optional<std::string>& message) {
  return Obj().text("status", status_of(ok)).maybe("message", message).done();
}

std::string entry_reply(const bc::BoxItemEntry* entry, const std::optional<std::string>& message) {
  Obj o;
  o.text("status", status_of(entry != nullptr));
  if (entry) {
    o.raw("entry", record_json(*entry));
  } else {
    o.null("entry");
  }
  return std::move(o.maybe("message", message)).done();
}

std::string items_reply(bool ok, const std::vector<bc::BoxMiniItemEntry>& items,
                        const std::optional<std::string>& message) {
  return Obj()
      .text("status", status_of(ok))
      .raw("items", list_json(items))
      .maybe("message", message)
      .done();
}

std::string token_reply(const RefreshedTokens* tokens, const std::optional<std::string>& message) {
  Obj o;
  o.text("status", status_of(tokens != nullptr));
  if (tokens) {
    std::optional<uint64_t> expires;
    if (tokens->expires_in) expires = std::max<int64_t>(0, tokens->expires_in->count());
    o.text("access_token", tokens->access_token)
        .maybe("refresh_token", tokens->refresh_token)
        .number("expires_in_seconds", expires);
  } else {
    o.text("access_token", "").null("refresh_token").null("expires_in_seconds");
  }
  return std::move(o.maybe("message", message)).done();
}

// ---- the route pattern ------------------------------------------------------------------------

// The outcome of one request on the pattern: the last call's result (or a refresh's error) and
// the tokens of the request's one refresh, when it made one that succeeded.
template <class T>
struct Outcome {
  Result<T> result;
  std::optional<RefreshedTokens> refreshed;
};

void log_in(const http::Request& req, base::log::Level level, std::string_view message) {
  base::log::SpanScope scope(req.span);
  base::log::emit(level, kTarget, message);
}

bool is_unauthorized(const RouteError& e) {
  const bc::BoxError* box = e.box_error();
  return box && box->kind() == bc::BoxError::Kind::Api && box->status() == 401;
}

// expires_at minus now, saturated at the ends of the signed 64-bit range.
int64_t remaining(int64_t expires_at, int64_t now) {
  int64_t left = 0;
  if (__builtin_sub_overflow(expires_at, now, &left)) {
    return expires_at < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  return left;
}

// `call(token)` gives the awaitable of one attempt; it is called once, or twice after a 401.
template <class T, class Call>
asio::awaitable<Outcome<T>> run_pattern(const http::Request& req, const BoxState& state,
                                        const bc::BoxCredentials& creds, const Call& call) {
  Outcome<T> out;
  std::string token = creds.access_token;
  if (creds.expires_at && creds.refresh_token &&
      remaining(*creds.expires_at, box_state::unix_now(state)) < kRefreshMargin) {
    log_in(req, base::log::Level::Debug, "Box access token close to expiry, proactively refreshing");
    const bc::BoxOAuthConfig config = creds.oauth_config(state.endpoints);
    auto fresh = co_await box_state::refresh_access_token(state, config, *creds.refresh_token);
    if (!fresh) {
      out.result = base::unexpected(std::move(fresh.error()));
      co_return out;
    }
    token = fresh->access_token;
    out.refreshed = std::move(*fresh);
  }
  out.result = co_await call(token);
  if (!out.result && !out.refreshed && creds.refresh_token && is_unauthorized(out.result.error())) {
    log_in(req, base::log::Level::Debug, "Box API returned 401, refreshing and retrying");
    const bc::BoxOAuthConfig config = creds.oauth_config(state.endpoints);
    auto fresh = co_await box_state::refresh_access_token(state, config, *creds.refresh_token);
    if (!fresh) {
      log_in(req, base::log::Level::Warn,
             "Box refresh_token failed after 401: " + fresh.error().text());
      out.result = base::unexpected(std::move(fresh.error()));
      co_return out;
    }
    token = fresh->access_token;
    out.refreshed = std::move(*fresh);
    out.result = co_await call(token);
  }
  co_return out;
}

void add_token_headers(http::Response& res, const std::optional<RefreshedTokens>& refreshed) {
  if (!refreshed) return;
  std::optional<uint64_t> expires;
  if (refreshed->expires_in) expires = std::max<int64_t>(0, refreshed->expires_in->count());
  for (auto& h : insert_refreshed_token_headers(refreshed->access_token, refreshed->refresh_token,
                                                expires)) {
    res.headers.push_back(std::move(h));
  }
}

// HTTP 200 with the reply form: `ok(value)` (`ok()` for none) on success, `fail(message)` on
// failure, and the refreshed-token headers either way.
template <class T, class Ok, class Fail>
http::Response reply(const Outcome<T>& o, std::string_view prefix, const Ok& ok, const Fail& fail) {
  std::string body;
  if (!o.result) {
    body = fail(std::string(prefix) + o.result.error().text());
  } else if constexpr (std::is_void_v<T>) {
    body = ok();
  } else {
    body = ok(*o.result);
  }
  http::Response res = json_ok(std::move(body));
  add_token_headers(res, o.refreshed);
  return res;
}

std::optional<bc::BoxCredentials> credentials_of(const http::Request& req) {
  return box_credentials_from_headers(req.headers, /*from_x_box_access_token=*/true);
}

http::Response missing_credentials() { return http::Response::text(401, std::string(kMissingCredentials)); }
http::Response not_enabled() { return http::Response::text(500, std::string(kNotEnabled)); }

std::string param(const http::Request& req, const char* name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string() : it->second;
}

// ---- handlers ---------------------------------------------------------------------------------

http::Handler get_access_token(StatePtr state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    if (!state) co_return not_enabled();
    auto keys = box_client_keys_from_headers(req.headers);
    if (!keys) {
      co_return json_ok(
          token_reply(nullptr, std::string("Missing X-Box-Client-Id / X-Box-Client-Secret headers")));
    }
    const bc::BoxOAuthConfig config = box_state::oauth_config_from_keys(
        state->endpoints, std::move(keys->first), std::move(keys->second));
    auto tokens = co_await box_state::get_access_token(*state, config);
    if (!tokens) {
      co_return json_ok(token_reply(nullptr, "Failed to get access token: " + tokens.error().text()));
    }
    co_return json_ok(token_reply(&*tokens, std::nullopt));
  };
}

// A route without input beyond the path: `call(state, token, id)` is one attempt.
template <class T, class Call, class Ok, class Fail>
http::Handler simple_route(StatePtr state, const char* param_name, std::string_view prefix, Call call,
                           Ok ok, Fail fail) {
  return [state, param_name, prefix, call, ok, fail](
             http::Request& req) -> asio::awaitable<http::Response> {
    if (!state) co_return not_enabled();
    const std::string id = param_name ? param(req, param_name) : std::string();
    auto creds = credentials_of(req);
    if (!creds) co_return missing_credentials();
    auto attempt = [&](const std::string& token) { return call(*state, token, id); };
    auto outcome = co_await run_pattern<T>(req, *state, *creds, attempt);
    co_return reply(outcome, prefix, ok, fail);
  };
}

using Items = std::vector<bc::BoxMiniItemEntry>;

auto items_ok = [](const Items& items) { return items_reply(true, items, std::nullopt); };
auto items_fail = [](std::string m) { return items_reply(false, {}, std::move(m)); };
auto entry_ok = [](const bc::BoxItemEntry& e) { return entry_reply(&e, std::nullopt); };
auto entry_fail = [](std::string m) { return entry_reply(nullptr, std::move(m)); };
auto status_ok = [] { return status_reply(true, std::nullopt); };
auto status_fail = [](std::string m) { return status_reply(false, std::move(m)); };

http::Handler list_root_items(StatePtr state) {
  return simple_route<Items>(
      state, nullptr, "Failed to list root items: ",
      [](const BoxState& s, const std::string& token, const std::string&) {
        return box_state::list_root_items(s, token);
      },
      items_ok, items_fail);
}

http::Handler list_folder_items(StatePtr state) {
  return simple_route<Items>(
      state, "folder_id", "Failed to list folder items: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::list_folder_items(s, token, id);
      },
      items_ok, items_fail);
}

http::Handler search(StatePtr state) {
  return [state](http::Request& req) -> asio::awaitable<http::Response> {
    if (!state) co_return not_enabled();
    auto body = read_json_body<SearchRequest>(req);
    if (auto* refused = std::get_if<http::Response>(&body)) co_return std::move(*refused);
    const SearchRequest request = std::get<SearchRequest>(std::move(body));
    auto creds = credentials_of(req);
    if (!creds) co_return missing_credentials();
    auto attempt = [&](const std::string& token) {
      return box_state::search_items(*state, token, request.query, request.limit, request.offset);
    };
    auto outcome = co_await run_pattern<bc::BoxSearchItemsPage>(req, *state, *creds, attempt);
    co_return reply(
        outcome, "Failed to search items: ",
        [](const bc::BoxSearchItemsPage& page) {
          return Obj()
              .text("status", "success")
              .raw("items", list_json(page.entries))
              .number("total_count", page.total_count)
              .null("message")
              .done();
        },
        [](std::string m) {
          return Obj()
              .text("status", "error")
              .raw("items", "[]")
              .null("total_count")
              .text("message", m)
              .done();
        });
  };
}

http::Handler list_file_versions(StatePtr state) {
  return simple_route<bc::BoxFileVersionHistory>(
      state, "file_id", "Failed to list file versions: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::list_file_versions(s, token, id);
      },
      [](const bc::BoxFileVersionHistory& h) {
        return Obj()
            .text("status", "success")
            .raw("versions", list_json(h.entries))
            .number("total_count", h.total_count)
            .null("message")
            .done();
      },
      [](std::string m) {
        return Obj()
            .text("status", "error")
            .raw("versions", "[]")
            .number("total_count", 0)
            .text("message", m)
            .done();
      });
}

http::Handler delete_file(StatePtr state) {
  return simple_route<void>(
      state, "file_id", "Failed to delete file: ",
      [](const BoxState& s, const std::string& token, const std::string& id) {
        return box_state::delete_file(s, token, id);
      },
      status_ok, status_fail);
}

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

http::Handler get_me(StatePtr state) {
  return simple_route<bc::BoxUser>(
      state, nullptr, "Failed to get current user: ",
      [](const BoxState& s, const std::string& token, const std::string&) {
        return box_state::get_me(s, token);
      },
      [](const bc::BoxUser& user) {
        return Obj()
            .text("status", "success")
            .raw("user", record_json(user))
            .null("message")
            .done();
      },
      [](std::string m) {
        return Obj().text("status", "error").null("user").text("message", m).done();
      });
}

}  // namespace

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
  if (item->is_array()) {
    if (item->empty()) return std::nullopt;
    item = &(*item)[0];
  }
  if (!item->is_object()) return std::nullopt;
  auto id = item->find("id");
  if (id == item->end() || !id->is_string()) return std::nullopt;
  BoxNameConflict conflict;
  conflict.existing_file_id = id->get<std::string>();
  if (auto sha1 = item->find("sha1"); sha1 != item->end() && sha1->is_string()) {
    conflict.sha1 = sha1->get<std::string>();
  }
  conflict.error_code = api->code.value_or("item_name_in_use");
  return conflict;
}

void add_routes(http::Router& router, const AppState& app) {
  const StatePtr& s = app.box_state;
  router.route("POST", "/box/get-access-token", get_access_token(s));
  router.route("GET", "/box/list-root-items", list_root_items(s));
  router.route("GET", "/box/list-folder-items/{folder_id}", list_folder_items(s));
  router.route("POST", "/box/search", search(s));
  router.route("GET", "/box/list-file-versions/{file_id}", list_file_versions(s));
  router.route("DELETE", "/box/files/{file_id}", delete_file(s));
  router.route("DELETE", "/box/files/{file_id}/lock", unlock_file(s));
  router.route("DELETE", "/box/files/{file_id}/shared-link", remove_shared_link(s));
  router.route("GET", "/box/users/me", get_me(s));
}

}  // namespace tavu_server::routes::box_integration
