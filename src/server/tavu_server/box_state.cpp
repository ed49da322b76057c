/*
 * Carries out the Box operations behind the server's routes, each as a coroutine. Most build a Box
 * client for the caller's access token, pick the part of the API they need, await one call and
 * turn a Box error into a RouteError; a version listing awaits two calls together. Token refresh
 * and sign-in work from OAuth settings instead of an access token. The coroutines keep state,
 * tokens, ids and paths as references or views, so the caller must keep these alive until the
 * awaited operation ends.
 */
#include "server/tavu_server/box_state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "base/log.hpp"
#include "cloud/box_client/box_folder.hpp"
#include "cloud/box_client/box_search.hpp"
#include "cloud/box_client/box_user.hpp"
#include "cloud/box_client/oauth.hpp"
#include "cloud/box_client/oauth_flow.hpp"
#include "cloud/box_client/refresh_gate.hpp"
#include "platform/platform.hpp"

namespace tavu_server::box_state {

namespace bc = cloud::box_client;

namespace {

constexpr auto kTarget = "tavu_server::box_state";
// Entries asked for in each page of a folder listing; with full pages, 250 items need three.
constexpr uint32_t kFolderPage = 100;

// Built anew for each operation, because the token belongs to one caller. The state's http pointer
// is dereferenced without a check, so it must be set.
bc::BoxClient client_for(const BoxState& state, const std::string& token) {
  return bc::BoxClient::new_with_access_token(*state.http, state.endpoints, token)
      .watched_by(state.client);
}

// Passes a value through or wraps the error. An expected of void has no value to move out, so that
// case is split off at compile time; without the split, operations such as delete_file would not
// compile.
template <class T>
Result<T> carried(base::expected<T, BoxError>&& r) {
  if (!r) return base::unexpected(RouteError::of(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Moves the strings out, so the source tokens must not be read afterwards.
RefreshedTokens refreshed_from(bc::BoxOAuthTokens&& tokens) {
  return RefreshedTokens{std::move(tokens.access_token), std::move(tokens.refresh_token),
                         tokens.expires_in};
}

}  // namespace

int64_t unix_now(const BoxState& state) {
  // A clock in the state takes the place of the system clock, so the time can be set from outside.
  const platform::Clock& clock = state.clock ? *state.clock : platform::system_clock();
  const auto since = clock.wall_now().time_since_epoch();
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Fractions are already cut, so 1.9 seconds count as 1. A time before the epoch becomes 0: -5
  // gives 0.
  return secs < 0 ? 0 : secs;
}

Op<RefreshedTokens> refresh_access_token(const BoxState& state, const bc::BoxOAuthConfig& config,
                                         const std::string& refresh_token) {
  // Called on a copy, so the caller's config stays as it was. Settings that give no client end the
  // operation before the gate is reached.
  auto client = bc::BoxOAuthConfig(config).oauth_client(*state.io);
  if (!client) co_return base::unexpected(RouteError::of(std::move(client.error())));
  // The refresh goes through the gate held by the state, which must be set. The OAuth client lives
  // in this coroutine's frame, so the reference to it stays good while the gate is awaited.
  auto tokens = co_await state.refresh_gate->refresh(*client, refresh_token);
  if (!tokens) co_return base::unexpected(RouteError::of(std::move(tokens.error())));
  co_return refreshed_from(std::move(*tokens));
}

Op<RefreshedTokens> get_access_token(const BoxState& state, const bc::BoxOAuthConfig& config,
                                     std::shared_ptr<http::ClientWatch> client) {
  // The watch moves into the flow, so a sign-in whose browser never returns properly can end when
  // its requester leaves.
  auto tokens = co_await bc::oauth::flow::run_local_oauth_flow_with_auto_webbrowser(
      *state.io, config, state.endpoints.browser_command, std::move(client));
  if (!tokens) co_return base::unexpected(RouteError::of(std::move(tokens.error())));
  co_return refreshed_from(std::move(*tokens));
}

Op<std::vector<bc::BoxMiniItemEntry>> list_root_items(
    const BoxState& state, const std::string& token,
    std::shared_ptr<const http::ClientWatch> client) {
  // The request's own watch is set after the one from client_for, so a listing of many pages can
  // stop when its client leaves.
  const bc::BoxFolder folder = client_for(state, token).watched_by(std::move(client)).folder();
  // The pages are gathered before anything is returned: a failure on a later page gives an error
  // and no partial list.
  co_return carried(co_await folder.list_all_root_items(kFolderPage));
}

Op<std::vector<bc::BoxMiniItemEntry>> list_folder_items(
    const BoxState& state, const std::string& token, std::string_view folder_id,
    std::shared_ptr<const http::ClientWatch> client) {
  const bc::BoxFolder folder = client_for(state, token).watched_by(std::move(client)).folder();
  co_return carried(co_await folder.list_all_items(folder_id, kFolderPage));
}

Op<bc::SharedBytes> download_file(const BoxState& state, const std::string& token,
                                  std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  // Returns the content as bytes once the download has ended; open_download_file hands over a
  // source to read from instead.
  co_return carried(co_await file.download_file(file_id));
}

Op<std::shared_ptr<http::BodySource>> open_download_file(const BoxState& state,
                                                         const std::string& token,
                                                         std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  // Only the opening is awaited here. A refusal at this point is still a RouteError, while the
  // body is left to the reader of the source.
  auto opened = co_await file.open_download(file_id);
  if (!opened) co_return base::unexpected(RouteError::of(std::move(opened.error())));
  // The exchange moves into the source; length is a separate member, so it can still be read here.
  co_return http::body_source(std::move(opened->exchange), opened->length);
}

Op<std::shared_ptr<http::BodySource>> open_download_file_version(const BoxState& state,
                                                                 const std::string& token,
                                                                 std::string_view file_id,
                                                                 std::string_view version) {
  const bc::BoxFileVersion versions = client_for(state, token).file_version();
  // The same two steps as open_download_file, through the version API. file_id and version are
  // both string views, so a swap would compile.
  auto opened = co_await versions.open_download_version(file_id, version);
  if (!opened) co_return base::unexpected(RouteError::of(std::move(opened.error())));
  co_return http::body_source(std::move(opened->exchange), opened->length);
}

Op<std::optional<bc::PreflightConflict>> preflight_check(const BoxState& state,
                                                         const std::string& token,
                                                         std::string_view folder_id,
                                                         std::string_view file_name,
                                                         uint64_t file_size) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  // A conflict is a successful result that holds a value, and an empty optional means that none
  // was reported; the error side is for failed calls.
  co_return carried(co_await upload.preflight_check(folder_id, file_name, file_size));
}

// Takes the content from memory, the next overload from a file. folder_id and file_name have the
// same type, so swapped arguments compile.
Op<bc::BoxItemEntry> upload_file(const BoxState& state, const std::string& token,
                                 std::string_view folder_id, std::string_view file_name,
                                 const bc::SharedBytes& content) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  co_return carried(co_await upload.upload_file(folder_id, file_name, content));
}

Op<bc::BoxItemEntry> upload_file(const BoxState& state, const std::string& token,
                                 std::string_view folder_id, std::string_view file_name,
                                 const std::filesystem::path& content) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  // content is a path here, so the file must stay in place until the upload has ended.
  co_return carried(co_await upload.upload_file(folder_id, file_name, content));
}

Op<bc::BoxItemEntry> upload_file_version(const BoxState& state, const std::string& token,
                                         std::string_view file_id, std::string_view file_name,
                                         const std::filesystem::path& content) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  co_return carried(co_await upload.upload_file_version(file_id, file_name, content));
}

Op<void> preflight_check_file_version(const BoxState& state, const std::string& token,
                                      std::string_view file_id, uint64_t file_size) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  // Success carries no value, so unlike preflight_check this has no separate way to report a
  // conflict.
  co_return carried(co_await upload.preflight_check_file_version(file_id, file_size));
}

Op<bc::BoxItemEntry> upload_file_version(const BoxState& state, const std::string& token,
                                         std::string_view file_id, std::string_view file_name,
                                         const bc::SharedBytes& content) {
  const bc::BoxUpload upload = client_for(state, token).upload();
  co_return carried(co_await upload.upload_file_version(file_id, file_name, content));
}

Op<bc::BoxFileVersionHistory> list_file_versions(const BoxState& state, const std::string& token,
                                                 std::string_view file_id,
                                                 std::shared_ptr<const http::ClientWatch> watch) {
  using namespace boost::asio::experimental::awaitable_operators;
  // One client, with the request's watch on it, serves both calls below.
  const bc::BoxClient client = client_for(state, token).watched_by(std::move(watch));
  const bc::BoxFileVersion versions = client.file_version();
  const bc::BoxFile file = client.file();
  // Both calls return their failures as values, so neither is cancelled by the other's end.
  auto [history, current] =
      co_await (versions.list_all_file_versions(file_id, std::nullopt) && file.get_file(file_id));
  // Without the history there is nothing to return, so its error wins whatever the file lookup
  // gave.
  if (!history) co_return base::unexpected(RouteError::of(std::move(history.error())));
  // The lookup only adds one entry, so its failure is logged and the history still goes out as a
  // success.
  if (!current) {
    base::log::warn(kTarget,
                    "list_file_versions: failed to fetch current file info; returning history "
                    "only (latest version will be missing from list)",
                    {{"error", current.error().message()}});
    co_return std::move(*history);
  }
  // The current version goes to the front and the count grows with it: two entries with a
  // total_count of 2 become three with a count of 3. If no entry can be made from the file, both
  // stay as they are.
  if (auto entry = current_version_from_file(*current)) {
    history->entries.insert(history->entries.begin(), std::move(*entry));
    history->total_count += 1;
  }
  co_return std::move(*history);
}

Op<bc::SharedBytes> download_file_version(const BoxState& state, const std::string& token,
                                          std::string_view file_id, std::string_view version) {
  const bc::BoxFileVersion versions = client_for(state, token).file_version();
  co_return carried(co_await versions.download_file_version(file_id, version));
}

Op<bc::BoxItemEntry> get_file(const BoxState& state, const std::string& token,
                              std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.get_file(file_id));
}

Op<void> delete_file(const BoxState& state, const std::string& token, std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.delete_file(file_id));
}

Op<bc::BoxItemEntry> update_file(const BoxState& state, const std::string& token,
                                 std::string_view file_id, std::optional<std::string_view> name,
                                 std::optional<std::string_view> parent_id) {
  const bc::BoxFile file = client_for(state, token).file();
  // name and parent_id are passed on as given, set or not. They share a type, so their order
  // matters and the compiler won't check it.
  co_return carried(co_await file.update_file(file_id, name, parent_id));
}

Op<bc::BoxItemEntry> lock_file(const BoxState& state, const std::string& token,
                               std::string_view file_id, std::optional<std::string_view> expires_at,
                               std::optional<bool> is_download_prevented) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.lock_file(file_id, expires_at, is_download_prevented));
}

Op<bc::BoxItemEntry> unlock_file(const BoxState& state, const std::string& token,
                                 std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.unlock_file(file_id));
}

Op<bc::BoxItemEntry> set_shared_link(const BoxState& state, const std::string& token,
                                     std::string_view file_id,
                                     const bc::SharedLinkSettings& settings) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.set_shared_link(file_id, settings));
}

Op<bc::BoxItemEntry> remove_shared_link(const BoxState& state, const std::string& token,
                                        std::string_view file_id) {
  const bc::BoxFile file = client_for(state, token).file();
  co_return carried(co_await file.remove_shared_link(file_id));
}

Op<bc::BoxItemEntry> create_folder(const BoxState& state, const std::string& token,
                                   std::string_view name, std::string_view parent_id) {
  const bc::BoxFolder folder = client_for(state, token).folder();
  // The name comes before the parent here, while upload_file takes the folder first; both are
  // string views, so a mix-up would compile.
  co_return carried(co_await folder.create_folder(name, parent_id));
}

Op<void> delete_folder(const BoxState& state, const std::string& token, std::string_view folder_id,
                       bool recursive) {
  const bc::BoxFolder folder = client_for(state, token).folder();
  co_return carried(co_await folder.delete_folder(folder_id, recursive));
}

Op<bc::BoxItemEntry> update_folder(const BoxState& state, const std::string& token,
                                   std::string_view folder_id, std::optional<std::string_view> name,
                                   std::optional<std::string_view> parent_id) {
  const bc::BoxFolder folder = client_for(state, token).folder();
  co_return carried(co_await folder.update_folder(folder_id, name, parent_id));
}

Op<bc::BoxUser> get_me(const BoxState& state, const std::string& token) {
  // Two types share one name: box_user::BoxUser makes the call, and bc::BoxUser is what it
  // returns.
  const bc::box_user::BoxUser user = client_for(state, token).user();
  co_return carried(co_await user.get_me());
}

void keep_files_and_folders(bc::BoxSearchItemsPage& page) {
  // Edits the page in place and keeps the order: file, web_link, folder becomes file, folder. The
  // page's other fields are not adjusted to the entries removed.
  std::erase_if(page.entries, [](const bc::BoxMiniItemEntry& e) {
    return e.type != "file" && e.type != "folder";
  });
}

Op<bc::BoxSearchItemsPage> search_items(const BoxState& state, const std::string& token,
                                        const std::string& query, std::optional<uint32_t> limit,
                                        std::optional<uint32_t> offset) {
  bc::BoxSearchRequest request;
  request.query = query;
  request.scope = "user_content";
  // limit and offset are passed on as given, set or not; no default is filled in here.
  request.limit = limit;
  request.offset = offset;
  const bc::BoxSearch search = client_for(state, token).search();
  auto page = co_await search.search_items(request);
  if (!page) co_return base::unexpected(RouteError::of(std::move(page.error())));
  // Runs after Box has cut the page, so a request with limit 10 may give 7 entries though more
  // results follow. A short page therefore doesn't mark the end, and offset counts Box's own
  // results, not the entries kept here.
  keep_files_and_folders(*page);
  co_return std::move(*page);
}

}  // namespace tavu_server::box_state
