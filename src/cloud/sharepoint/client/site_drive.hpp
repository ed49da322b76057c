// The default document library (drive) of one SharePoint site: listings, folder changes,
// check-out and check-in, sharing links, downloads and uploads. Every request addresses the
// drive below the Graph base address; every id goes into the path as one segment. The handle is
// immutable: any number of operations may run on it at once. Arguments are borrowed until the
// operation completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/sharepoint/client/connection.hpp"
#include "cloud/sharepoint/model/collections.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"
#include "cloud/sharepoint/model/permissions.hpp"
#include "cloud/sharepoint/model/sites.hpp"
#include "http/client.hpp"

namespace sharepoint::client {

// What Graph does when the name of a new item is taken.
enum class ConflictBehavior { Fail, Replace, Rename };
std::string_view wire_text(ConflictBehavior behavior);  // "fail", "replace", "rename"
std::string_view log_name(ConflictBehavior behavior);   // "Fail", "Replace", "Rename"

// At least one member must be present; an empty text counts as present.
struct FileUpdate {
  std::optional<std::string> name;
  std::optional<std::string> parent_id;
};
struct FolderUpdate {
  std::optional<std::string> name;
  std::optional<std::string> parent_id;
};

enum class CheckInAs { Published, Minor };

enum class SharingLinkScope { Anonymous, Organization, Users };
enum class SharingLinkType { View, Edit };

struct SharingLinkOptions {
  std::optional<std::string> password;  // sent to Graph only, never logged
  std::optional<std::string> expiration_date_time;
  SharingLinkScope scope = SharingLinkScope::Anonymous;
  std::optional<SharingLinkType> link_type;  // none: a view link
};

// One page of a listing, with where the next one starts.
template <class T>
struct CollectionPage {
  std::vector<T> value;
  std::optional<NextLink> next_link;
  std::string context;  // Graph's @odata.context, empty when it sent none
};

struct UploadInProgress {
  std::vector<std::string> next_expected_ranges;  // as Graph sent them
};
struct UploadCompleted {
  DriveItem item;
};
using UploadChunkOutcome = std::variant<UploadInProgress, UploadCompleted>;

// The most a small upload carries.
inline constexpr uint64_t kSmallUploadLimit = 4'194'304;

// A download whose success answer has arrived; `length` when it gave one.
struct ContentDownload {
  http::Exchange exchange;
  std::optional<uint64_t> length;
};

class SiteDrive {
 public:
  template <class T>
  using Op = boost::asio::awaitable<Result<T>>;

  SiteDrive(Connection connection, std::string site_id);

  const std::string& site_id() const { return site_id_; }
  const Connection& connection() const { return connection_; }
  // The base without its trailing "/", "/sites/", the site id, "/drive/" and `relative`.
  Result<std::string> drive_url(std::string_view relative) const;

  Op<CollectionPage<DriveItem>> list_root_children(
      std::optional<uint64_t> top, std::optional<std::string_view> skip_token) const;
  Op<CollectionPage<DriveItem>> list_item_children(
      std::string_view item_id, std::optional<uint64_t> top,
      std::optional<std::string_view> skip_token) const;
  Op<CollectionPage<DriveItemVersion>> list_item_versions(
      std::string_view item_id, std::optional<uint64_t> top,
      std::optional<std::string_view> skip_token) const;
  Op<CollectionPage<DriveItem>> search_drive_items(
      std::string_view query, std::optional<uint64_t> top,
      std::optional<std::string_view> skip_token) const;

  // `parent_id` "root" (exactly) is the drive's root folder.
  Op<DriveItem> create_folder(std::string_view parent_id, std::string_view name,
                              ConflictBehavior conflict_behavior) const;
  Op<DriveItem> rename_or_move_file(std::string_view item_id, const FileUpdate& update) const;
  Op<DriveItem> rename_or_move_folder(std::string_view item_id, const FolderUpdate& update) const;
  Op<void> delete_file(std::string_view item_id) const;
  // Not recursive: refuses a folder that holds items (FolderNotEmpty), and deletes only the
  // folder it looked at (If-Match with its eTag).
  Op<void> delete_folder(std::string_view item_id, bool recursive) const;

  Op<void> checkout_file(std::string_view item_id) const;
  Op<void> checkin_file(std::string_view item_id, std::optional<std::string_view> comment,
                        std::optional<CheckInAs> check_in_as) const;
  Op<Permission> create_sharing_link(std::string_view item_id,
                                     const SharingLinkOptions& options) const;
  Op<void> delete_sharing_link(std::string_view item_id, std::string_view permission_id) const;

  // The whole body of the final answer, after Graph's redirect to its download address.
  Op<std::string> download_file(std::string_view item_id) const;
  // The same answers with their bodies left to be read as they arrive; a failure status is
  // read and returned as its error.
  Op<ContentDownload> open_download_file(std::string_view item_id) const;
  Op<ContentDownload> open_download_file_version(std::string_view item_id,
                                                 std::string_view version_id) const;
  Op<std::string> download_file_version(std::string_view item_id,
                                        std::string_view version_id) const;

  // `content` goes out as the body, as it is; at most kSmallUploadLimit bytes.
  Op<DriveItem> upload_small_file(std::string_view parent_id, std::string_view file_name,
                                  std::string_view content,
                                  ConflictBehavior conflict_behavior) const;
  Op<DriveItem> upload_file_version(std::string_view item_id, std::string_view content) const;
  Op<UploadSession> create_upload_session(std::string_view parent_id, std::string_view file_name,
                                          ConflictBehavior conflict_behavior) const;
  // Sends bytes range_start..range_end (inclusive) of a file of total_size bytes to the
  // session's address, without the access token: the address authorises by itself and is never
  // logged or put into an error text.
  Op<UploadChunkOutcome> upload_chunk(std::string_view upload_url, std::string_view chunk,
                                      uint64_t range_start, uint64_t range_end,
                                      uint64_t total_size) const;

 private:
  // The download answers, their events in `span`.
  Op<ContentDownload> open_file_content(std::string_view item_id,
                                        const base::log::Span& span) const;
  Op<ContentDownload> open_version_content(std::string_view item_id, std::string_view version_id,
                                           const base::log::Span& span) const;

  Connection connection_;
  std::string site_id_;
};

namespace site_drive {

// The `$top` and `$skiptoken` (or `$skipToken`) of a next-page link; none when it is no
// absolute address.
std::optional<NextLink> parse_next_link(std::string_view link);
Result<CollectionResponse<DriveItem>> parse_collection_bytes(uint16_t status, std::string_view body,
                                                             const DriveItem* = nullptr);
Result<CollectionResponse<DriveItemVersion>> parse_collection_bytes(uint16_t status,
                                                                    std::string_view body,
                                                                    const DriveItemVersion*);
SharePointError parse_error_response(uint16_t status, std::string_view body);

}  // namespace site_drive

}  // namespace sharepoint::client
