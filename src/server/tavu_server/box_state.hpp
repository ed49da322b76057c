// The Box operations of the /box routes: each builds a fresh Box client from the access token of
// its attempt, calls one client operation (two for the version listing) and hands back the result
// or the route layer's error, which carries the client's BoxError unchanged. Nothing is kept
// between calls. Include only from .cpp files: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/box_file.hpp"
#include "cloud/box_client/box_file_version.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/box_upload.hpp"
#include "cloud/box_client/client.hpp"
#include "cloud/box_client/current_version.hpp"
#include "cloud/box_client/oauth_config.hpp"
#include "http/message.hpp"
#include "server/tavu_server/app_state.hpp"

namespace tavu_server::box_state {

using cloud::box_client::BoxError;
using cloud::box_client::current_version_from_file;

// The error of a failed operation: the Box client's error, or (for faults outside the client)
// a text alone.
struct RouteError {
  std::optional<BoxError> box;
  std::string text_only;

  static RouteError of(BoxError e) { return RouteError{std::move(e), {}}; }
  std::string text() const { return box ? box->message() : text_only; }
  const BoxError* box_error() const { return box ? &*box : nullptr; }
};

template <class T>
using Result = base::expected<T, RouteError>;
template <class T>
using Op = boost::asio::awaitable<Result<T>>;

// The tokens of one exchange; `expires_in` only when the answer gave a lifetime.
struct RefreshedTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::chrono::seconds> expires_in;
};

// Exchanges the refresh token through the process's refresh gate, so that concurrent requests
// with one refresh token make one exchange and share its tokens.
Op<RefreshedTokens> refresh_access_token(const BoxState& state,
                                         const cloud::box_client::BoxOAuthConfig& config,
                                         const std::string& refresh_token);

// The loopback browser sign-in with these settings; it ends when `client` reports the client
// gone, and a newer sign-in replaces it while it waits.
Op<RefreshedTokens> get_access_token(const BoxState& state,
                                     const cloud::box_client::BoxOAuthConfig& config,
                                     std::shared_ptr<http::ClientWatch> client = nullptr);

// Whole Unix seconds now (0 before 1970).
int64_t unix_now(const BoxState& state);

// The listings stop following Box's pages when `client` reports the client gone.
Op<std::vector<cloud::box_client::BoxMiniItemEntry>> list_root_items(
    const BoxState& state, const std::string& token,
    std::shared_ptr<const http::ClientWatch> client = nullptr);
Op<std::vector<cloud::box_client::BoxMiniItemEntry>> list_folder_items(
    const BoxState& state, const std::string& token, std::string_view folder_id,
    std::shared_ptr<const http::ClientWatch> client = nullptr);
Op<cloud::box_client::SharedBytes> download_file(const BoxState& state, const std::string& token,
                                                 std::string_view file_id);
// The downloads as they arrive, for the route to pass on without holding the file.
Op<std::shared_ptr<http::BodySource>> open_download_file(const BoxState& state,
                                                         const std::string& token,
                                                         std::string_view file_id);
Op<std::shared_ptr<http::BodySource>> open_download_file_version(const BoxState& state,
                                                                 const std::string& token,
                                                                 std::string_view file_id,
                                                                 std::string_view version);
Op<std::optional<cloud::box_client::PreflightConflict>> preflight_check(const BoxState& state,
                                                                        const std::string& token,
                                                                        std::string_view folder_id,
                                                                        std::string_view file_name,
                                                                        uint64_t file_size);
Op<cloud::box_client::BoxItemEntry> upload_file(const BoxState& state, const std::string& token,
                                                std::string_view folder_id,
                                                std::string_view file_name,
                                                const cloud::box_client::SharedBytes& content);
// The same with the content read from a file as it is sent.
Op<cloud::box_client::BoxItemEntry> upload_file(const BoxState& state, const std::string& token,
                                                std::string_view folder_id,
                                                std::string_view file_name,
                                                const std::filesystem::path& content);
Op<cloud::box_client::BoxItemEntry> upload_file_version(const BoxState& state,
                                                        const std::string& token,
                                                        std::string_view file_id,
                                                        std::string_view file_name,
                                                        const std::filesystem::path& content);
Op<void> preflight_check_file_version(const BoxState& state, const std::string& token,
                                      std::string_view file_id, uint64_t file_size);
Op<cloud::box_client::BoxItemEntry> upload_file_version(
    const BoxState& state, const std::string& token, std::string_view file_id,
    std::string_view file_name, const cloud::box_client::SharedBytes& content);
// The earlier versions with the current one first when the file could be read.
Op<cloud::box_client::BoxFileVersionHistory> list_file_versions(
    const BoxState& state, const std::string& token, std::string_view file_id,
    std::shared_ptr<const http::ClientWatch> client = nullptr);
Op<cloud::box_client::SharedBytes> download_file_version(const BoxState& state,
                                                         const std::string& token,
                                                         std::string_view file_id,
                                                         std::string_view version);
Op<cloud::box_client::BoxItemEntry> get_file(const BoxState& state, const std::string& token,
                                             std::string_view file_id);
Op<void> delete_file(const BoxState& state, const std::string& token, std::string_view file_id);
Op<cloud::box_client::BoxItemEntry> update_file(const BoxState& state, const std::string& token,
                                                std::string_view file_id,
                                                std::optional<std::string_view> name,
                                                std::optional<std::string_view> parent_id);
Op<cloud::box_client::BoxItemEntry> lock_file(const BoxState& state, const std::string& token,
                                              std::string_view file_id,
                                              std::optional<std::string_view> expires_at,
                                              std::optional<bool> is_download_prevented);
Op<cloud::box_client::BoxItemEntry> unlock_file(const BoxState& state, const std::string& token,
                                                std::string_view file_id);
Op<cloud::box_client::BoxItemEntry> set_shared_link(
    const BoxState& state, const std::string& token, std::string_view file_id,
    const cloud::box_client::SharedLinkSettings& settings);
Op<cloud::box_client::BoxItemEntry> remove_shared_link(const BoxState& state,
                                                       const std::string& token,
                                                       std::string_view file_id);
Op<cloud::box_client::BoxItemEntry> create_folder(const BoxState& state, const std::string& token,
                                                  std::string_view name,
                                                  std::string_view parent_id);
Op<void> delete_folder(const BoxState& state, const std::string& token, std::string_view folder_id,
                       bool recursive);
Op<cloud::box_client::BoxItemEntry> update_folder(const BoxState& state, const std::string& token,
                                                  std::string_view folder_id,
                                                  std::optional<std::string_view> name,
                                                  std::optional<std::string_view> parent_id);
Op<cloud::box_client::BoxUser> get_me(const BoxState& state, const std::string& token);
// Scope "user_content"; only files and folders are kept, total_count as Box gave it.
Op<cloud::box_client::BoxSearchItemsPage> search_items(const BoxState& state,
                                                       const std::string& token,
                                                       const std::string& query,
                                                       std::optional<uint32_t> limit,
                                                       std::optional<uint32_t> offset);

// Drops every entry whose type is neither "file" nor "folder", keeping the order of the rest.
void keep_files_and_folders(cloud::box_client::BoxSearchItemsPage& page);

}  // namespace tavu_server::box_state
